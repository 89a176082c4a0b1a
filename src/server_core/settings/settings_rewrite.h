#pragma once
// The new text of an instance configuration file. The file stays as the
// administrator wrote it - comments, blank lines, order, unknown lines - and
// only the values of known keys are replaced by the current settings.
#include <string>
#include <string_view>

#include "server_core/settings/server_settings.h"
#include "server_core/settings/settings_key_set.h"

namespace vantorel {

// Every line whose key the table knows becomes the key as written, "= ", the
// current value and the line's comment, except a line whose value reading
// refused (ServerSettings::refused_lines), which stays as it is; the keys of
// `changed_keys` that no line names are appended as "key = value" in the
// table's order. `con_log` keeps a value that is neither true nor false (it
// follows the run mode), and is appended instead when it is in
// `changed_keys`. With no `changed_keys` nothing is appended.
std::string RewriteSettingsText(const ServerSettings& settings, std::string_view old_text,
                                const SettingsKeySet* changed_keys);

}  // namespace vantorel
