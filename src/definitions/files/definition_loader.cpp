// The load of a definition directory. The order matters: the master file of
// role 1 creates every type before any per-role file refers to it, role 1's
// role.dad builds the current-view children and fields before the files of
// higher roles are read, and the master's order of the users-register arrays
// fixes the users, add-role and OAuth areas.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "definitions/definition_context.h"
#include "definitions/files/closing_checks.h"
#include "definitions/files/definition_load_messages.h"
#include "definitions/files/lower_case_except_default.h"
#include "definitions/files/master_version.h"
#include "definitions/files/read_whole_file.h"
#include "foundation/text/text_replace.h"

namespace vantorel {
namespace {

constexpr std::string_view kDocumentOpening = "<document ";
constexpr std::string_view kDocumentClosing = "</document>";
constexpr std::size_t kRoleDigits = 7;

// The directory with one trailing separator.
std::u16string DirectoryWithSeparator(std::u16string_view directory) {
  std::u16string path(directory);
  if (!path.empty() && path.back() != u'/') path.push_back(u'/');
  return path;
}

// "R" and the role in seven digits, then a separator.
std::u16string RoleFolderName(uint16_t role) {
  const std::string digits = std::to_string(role);
  char16_t number[kRoleDigits + 1] = {};
  for (std::size_t i = 0; i < digits.size(); ++i) number[i] = static_cast<char16_t>(digits[i]);
  std::u16string name(u"R");
  name.append(NSquemot::PadLeftZerosW(kRoleDigits, number));
  name.push_back(u'/');
  return name;
}

}  // namespace

bool DefinitionContext::LoadDefinitions(NSquemot::GeneralLog& log, std::u16string_view definition_directory,
                                        ServerSettings& settings) {
  const std::u16string directory = DirectoryWithSeparator(definition_directory);
  const std::u16string roles_path = directory + u"existing-roles.xrl";
  if (!LoadExistingRoles(roles_path)) {
    ReportDefinitionError(log, kMsgRoleCountUnknown, roles_path);
    return false;
  }
  for (uint32_t role = 1; role <= role_count_; ++role) {
    const std::u16string folder = directory + RoleFolderName(static_cast<uint16_t>(role));
    if (!LoadDefinitionFile(log, folder + u"history.dad", true, static_cast<uint16_t>(role), settings)) return false;
    if (!CheckBuiltInTypesLoaded(*this, log)) return false;
    if (!LoadDefinitionFile(log, folder + u"role.dad", false, static_cast<uint16_t>(role), settings)) return false;
  }
  // The web-authentication check runs whatever the registration check found.
  const bool registrations = CheckRegistrationTables(*this, log);
  const bool profiles = CheckProfileTables(*this, log);
  return registrations && profiles && !HasDefinitionError();
}

bool DefinitionContext::LoadDefinitionFile(NSquemot::GeneralLog& log, const std::u16string& path, bool is_history_file,
                                           uint16_t role, ServerSettings& settings) {
  std::unique_ptr<char[]> text;
  if (ReadWholeFile(path, text) == 0) {
    ReportDefinitionError(log, kMsgDefinitionFileUnreadable, path);
    return false;
  }
  LowerCaseExceptDefault(text.get());
  if (is_history_file && role == 1) ApplyMasterVersion(*this, ReadMasterVersion(text.get()), settings);
  bool unterminated = false;
  char* cursor = text.get();
  while (char* opening = std::strstr(cursor, kDocumentOpening.data())) {
    char* closing = std::strstr(opening + kDocumentOpening.size(), kDocumentClosing.data());
    if (closing == nullptr) {
      unterminated = true;
      break;
    }
    if (!ParseDocumentType(log, opening, closing, is_history_file, role)) break;
    cursor = closing + kDocumentClosing.size();
  }
  text.reset();
  if (HasDefinitionError()) return false;
  if (unterminated) {
    ReportDefinitionError(log, kMsgDefinitionFileUnreadable, path);
    return false;
  }
  return true;
}

}  // namespace vantorel
