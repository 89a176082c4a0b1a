// Storing the settings back into the instance configuration file.
#include <string>

#include "platform/file_replacement.h"
#include "server_core/settings/server_settings.h"
#include "server_core/settings/settings_messages.h"
#include "server_core/settings/settings_rewrite.h"

namespace vantorel {

bool ServerSettings::Write(const SettingsKeySet* changed_keys) {
  // Leaves report_failure at its default, so a failure on this path is logged.
  return Write(changed_keys, NSquemot::SystemFileReplaceCalls());
}

bool ServerSettings::Write(const SettingsKeySet* changed_keys, const NSquemot::FileReplaceCalls& calls,
                           bool report_failure) {
  NSquemot::GeneralLog* owner_log = log();
  // Silences failures only; the success message below goes through owner_log regardless.
  NSquemot::GeneralLog* failure_log = report_failure ? owner_log : nullptr;
  NSquemot::FileReplacement replacement(config_file, calls);
  if (!replacement.Open()) {
    // `changed` stays set: the next save pass tries again.
    if (failure_log != nullptr) failure_log->LogText(kMsgConfigFileWriteFailed, nullptr);
    return false;
  }
  // Cleared before the settings are turned into text, so a change flagged by another thread during
  // the write stays marked. Clearing after Commit would lose it.
  changed.store(false);
  std::string old_text;
  int error = replacement.ReadOriginal(old_text);
  // The new text is built from the old one, so a failed read skips Commit and its error is the one
  // reported.
  if (error == 0) error = replacement.Commit(RewriteSettingsText(*this, old_text, changed_keys));
  if (error != 0) {
    changed.store(true);
    if (failure_log != nullptr) failure_log->LogInt32(kMsgConfigFileWriteFailed, error);
    return false;
  }
  if (owner_log != nullptr) owner_log->LogText(kMsgConfigFileWritten, nullptr);
  return true;
}

}  // namespace vantorel
