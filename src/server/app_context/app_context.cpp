#include "server/app_context/app_context.h"

#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"

namespace vantorel {

AppContext::AppContext(ServerInstance* instance, ServerSettings& settings, NSquemot::GeneralLog& log,
                       std::u16string_view definition_directory, NSquemot::GeneralLog& load_log)
    : DefinitionContext(settings, log), instance_(instance) {
  // The answer is the definition-error bit, which the caller tests.
  (void)LoadDefinitions(load_log, definition_directory, settings);
}

void AppContext::FreeParseTimeData() {
  for (DocumentType* type : document_types()) {
    type->settings.reset();
    if (type->root_array) type->root_array->FreeRoleSettingsTree();
  }
  role_catalog().Clear();
}

}  // namespace vantorel
