#pragma once
// The web site the program runs with until the web-server subsystem exists:
// it listens nowhere, so its listener set-up has nothing to do.
#include <atomic>
#include <cstdint>

#include "server/seams/web_server.h"

namespace vantorel {

class StandInWebServer final : public WebServer {
 public:
  void Stop() override { stopped_.store(true); }
  bool IsStopped() const { return stopped_.load(); }

 private:
  std::atomic<bool> stopped_{false};
};

// The listener set-up thread's routine (argument: a ListenerSetupRecord);
// ends at once with 0.
uint32_t StandInListenerSetupThread(void* record);

}  // namespace vantorel
