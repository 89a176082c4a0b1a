#pragma once
// Writing changed settings again after a failed write (a full disk): the keys
// to append stay until a write succeeds, and the failure is logged at most
// once per report interval instead of on every retry.
#include <cstdint>

#include "platform/file_replacement.h"
#include "server_core/settings/server_settings.h"
#include "server_core/settings/settings_key_set.h"

namespace vantorel {

// Seconds between two logged failures of the same settings.
inline constexpr int64_t kSettingsWriteReportSeconds = 60;

class SettingsWriteRetry {
 public:
  // When `settings` changed: writes them with `changed_keys` and clears the
  // keys once the file is written. `now` is in seconds of any steady clock.
  // True when nothing was to write or the write succeeded.
  [[nodiscard]] bool WriteIfChanged(ServerSettings& settings, SettingsKeySet& changed_keys, int64_t now,
                                    const NSquemot::FileReplaceCalls& calls);

 private:
  bool reported_ = false;
  int64_t last_report_ = 0;
};

}  // namespace vantorel
