#include "definitions/definition_context.h"
#include "definitions/files/definition_load_messages.h"

namespace vantorel {

bool DefinitionContext::LoadDefinitions(NSquemot::GeneralLog& log, std::u16string_view definition_directory,
                                        ServerSettings& /*settings*/) {
  std::u16string path(definition_directory);
  if (!path.empty() && path.back() != u'/') path.push_back(u'/');
  path.append(u"existing-roles.xrl");
  if (!LoadExistingRoles(path)) {
    ReportDefinitionError(log, kMsgRoleCountUnknown, path);
    return false;
  }
  // The role files follow in the next step.
  ReportDefinitionError(log, kMsgDefinitionFileUnreadable, path);
  return false;
}

}  // namespace vantorel
