#include "definitions/files/master_version.h"

#include <cstring>

#include "definitions/definition_context.h"
#include "foundation/text/utf.h"
#include "server_core/settings/server_settings.h"
#include "server_core/settings/settings_key_set.h"

namespace vantorel {
namespace {

// The value after `opening` (which ends in its opening quote) up to the
// closing quote: none when there is no closing quote, when it is empty or
// when it reaches the limit.
std::optional<std::string_view> QuotedValue(const char* opening_end) {
  const char* closing = std::strchr(opening_end, '"');
  if (closing == nullptr) return std::nullopt;
  const auto length = static_cast<std::size_t>(closing - opening_end);
  if (length == 0 || length >= kVersionValueLimit) return std::nullopt;
  return std::string_view(opening_end, length);
}

std::optional<std::string_view> AttributeValue(const char* from, const char* opening) {
  const char* found = std::strstr(from, opening);
  if (found == nullptr) return std::nullopt;
  return QuotedValue(found + std::strlen(opening));
}

}  // namespace

MasterVersion ReadMasterVersion(const char* text) {
  MasterVersion master;
  if (const char* root = std::strstr(text, "<dad ")) master.version = AttributeValue(root, " version=\"");
  const std::optional<std::string_view> folder_version = AttributeValue(text, "folder-version=\"");
  master.folder_version = folder_version && *folder_version == "true";
  return master;
}

void ApplyMasterVersion(DefinitionContext& context, const MasterVersion& master, ServerSettings& settings) {
  const bool stored_empty = !settings.folderversion || settings.folderversion->empty();
  if (master.version) {
    context.set_dad_version(NSquemot::ToUtf16(*master.version));
    if (stored_empty || master.folder_version) {
      settings.folderversion = context.dad_version();
      SettingsKeySet changed;
      (void)changed.Add("folderversion");
      // A failed rewrite leaves the settings marked as changed; the instance
      // goes on with the version in memory.
      (void)settings.Write(&changed);
    }
    return;
  }
  context.set_dad_version(std::u16string(kDefaultDadVersion));
  if (stored_empty) settings.folderversion = std::u16string(kDefaultDadVersion);
}

}  // namespace vantorel
