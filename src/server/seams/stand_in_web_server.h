#pragma once
// The web site the program runs with until the web-server subsystem exists:
// it listens nowhere, so its listener set-up has nothing to do, it serves no
// request, holds no session, page or login token, and has no virtual
// directories to read.
#include <atomic>
#include <cstdint>

#include "server/seams/web_server.h"

namespace vantorel {

class StandInWebServer final : public WebServer {
 public:
  void Stop() override { stopped_.store(true); }
  bool IsStopped() const { return stopped_.load(); }

  void UpdateCountdown(int64_t /*now*/) override {}
  uint32_t RequestsInProgress() override { return 0; }
  uint32_t BusyConnections() override { return 0; }
  void SetPaused(bool /*paused*/) override {}
  void SetReloading(bool /*reloading*/) override {}
  void NotifyLiveClients(uint32_t /*what*/) override {}
  void CloseAllSessions() override {}
  void ExpireSessions() override {}
  uint64_t PurgePageCache(int64_t /*cut_off*/) override { return 0; }
  void ClearPageCache() override {}
  bool WantsVirtualDirectoryReload() override { return false; }
  [[nodiscard]] bool ReloadVirtualDirectories(ServerDatabase& /*main*/, ServerDatabase& /*archive*/) override {
    return true;
  }
  [[nodiscard]] bool WalkLoginTokens(const std::function<bool(const LoginTokenView&)>& /*visit*/) override {
    return true;
  }

 private:
  std::atomic<bool> stopped_{false};
};

// The listener set-up thread's routine (argument: a ListenerSetupRecord);
// ends at once with 0.
uint32_t StandInListenerSetupThread(void* record);

}  // namespace vantorel
