#include "server_core/settings/settings_write_retry.h"

namespace vantorel {

bool SettingsWriteRetry::WriteIfChanged(ServerSettings& settings, SettingsKeySet& changed_keys, int64_t now,
                                        const NSquemot::FileReplaceCalls& calls) {
  if (!settings.changed.load(std::memory_order_acquire)) return true;
  const bool report = !reported_ || now - last_report_ >= kSettingsWriteReportSeconds;
  if (!settings.Write(&changed_keys, calls, report)) {
    // `changed` stays set and the keys stay: the next pass tries again.
    if (report) {
      reported_ = true;
      last_report_ = now;
    }
    return false;
  }
  changed_keys.Clear();
  reported_ = false;
  return true;
}

}  // namespace vantorel
