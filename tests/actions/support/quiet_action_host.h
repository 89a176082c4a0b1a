#pragma once
// A host for the benchmarks and fuzz targets of the dispatcher: no MIME
// table, no web server, no mail and no users; every change it is asked for
// is refused or dropped, and so is every line of its log. A host keeps its registry and definitions and
// overrides what it does answer.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "actions/action_host.h"
#include "foundation/log/general_log.h"

namespace vantorel::test_support {

class QuietActionHost : public ActionHost {
 public:
  bool AddMimeType(std::unique_ptr<ServerDatabase>& /*main*/, NSquemot::GeneralLog& /*log*/, std::string_view /*type*/,
                   std::u16string_view /*extension*/, bool /*replace*/) override {
    return false;
  }
  bool DeleteMimeType(std::unique_ptr<ServerDatabase>& /*main*/, NSquemot::GeneralLog& /*log*/,
                      std::u16string_view /*extension*/) override {
    return false;
  }
  std::vector<MimeEntry> MimeEntries() const override { return {}; }
  bool LiveConnectionsDisabled() const override { return false; }
  void WakeMainService() override {}
  void RequestVirtualDirReload() override {}
  UserWebServer* ActionsWebServer() override { return nullptr; }
  UserMailSync* ActionsUserMailSync() override { return nullptr; }
  ActionMailSync* ActionsMailSync() override { return nullptr; }
  RunActionHook* ActionsRunActionHook() override { return nullptr; }
  NSquemot::GeneralLog& InstanceLog() override { return log_; }
  UserEntry* FindActionUser(int64_t /*user_key*/) override { return nullptr; }
  void RequestUserReload() override {}
  void ReloadUserMessages(int64_t /*user_key*/) override {}
  void SendUserMessage(UserEntry& /*recipient*/, const ChangeNotification& /*message*/,
                       std::unique_ptr<ServerDatabase>& /*main*/, NSquemot::GeneralLog& /*log*/) override {}

 private:
  class QuietLog final : public NSquemot::GeneralLog {
   public:
    uint32_t LogText(uint32_t /*id*/, const char* /*text*/) override { return 0; }
    uint32_t Flush() override { return 0; }
    size_t PendingCount() override { return 0; }
  };
  QuietLog log_;
};

}  // namespace vantorel::test_support
