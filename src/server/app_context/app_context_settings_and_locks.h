#pragma once
// The instance behind the settings and lock handlers: its main database and
// its unicodedb setting.
#include "actions/locks/general_lock.h"
#include "actions/settings/settings_actions.h"

namespace vantorel {

class AppContext;

class AppContextSettingsAndLocks final : public SettingsHost, public LockHost {
 public:
  explicit AppContextSettingsAndLocks(AppContext& context) : context_(context) {}

  [[nodiscard]] bool OpenSettingsDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& log) override;
  bool SettingsInUnicode() const override;
  [[nodiscard]] bool OpenLockDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& log) override;

 private:
  AppContext& context_;
};

}  // namespace vantorel
