#pragma once
// The web site the program runs with until the web-server subsystem exists:
// it listens nowhere, so its listener set-up has nothing to do, it serves no
// request, holds no page or login token, and has no virtual directories to
// read. It holds the instance's session table, which its stop, the pause and
// the idle passes close and expire.
#include <atomic>
#include <cstdint>

#include "users/sessions/web_session_table.h"
#include "web/instance_web_site.h"

namespace vantorel {

class StandInWebServer final : public InstanceWebSite {
 public:
  // Without a log the sessions log nothing.
  explicit StandInWebServer(GeneralLog* log = nullptr, WebSessionSettings settings = {}) : sessions_(log, settings) {}
  void Stop() override {
    stopped_.store(true);
    sessions_.CloseAllSessions();
  }
  bool IsStopped() const { return stopped_.load(); }

  void UpdateCountdown(int64_t /*now*/) override {}
  uint32_t RequestsInProgress() override { return 0; }
  uint32_t BusyConnections() override { return 0; }
  void SetPaused(bool /*paused*/) override {}
  void SetReloading(bool /*reloading*/) override {}
  void NotifyLiveClients(uint32_t /*what*/) override {}
  void CloseAllSessions() override { sessions_.CloseAllSessions(); }
  void ExpireSessions() override { (void)sessions_.ExpireSessions(); }
  uint64_t PurgePageCache(int64_t /*cut_off*/) override { return 0; }
  void ClearPageCache() override {}
  bool WantsVirtualDirectoryReload() override { return false; }
  [[nodiscard]] bool ReloadVirtualDirectories(ServerDatabase& /*main*/, ServerDatabase& /*archive*/) override {
    return true;
  }
  [[nodiscard]] bool WalkLoginTokens(const std::function<bool(const LoginTokenView&)>& /*visit*/) override {
    return true;
  }

  UserWebServer* UsersSeam() override { return &users_seam_; }

  WebSessionTable& sessions() { return sessions_; }

 private:
  std::atomic<bool> stopped_{false};
  WebSessionTable sessions_;
  SessionTableWebServer users_seam_{sessions_};
};

// The listener set-up thread's routine (argument: a ListenerSetupRecord);
// ends at once with 0.
uint32_t StandInListenerSetupThread(void* record);

}  // namespace vantorel
