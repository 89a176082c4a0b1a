#pragma once
// What the instance asks of its web site: the web server built with the
// instance, stopped by its destructor, and the listener set-up that the
// constructor runs on a thread of its own. The web-server subsystem
// implements it; until then the program runs with the stand-in of
// stand_in_web_server.h.
#include <cstdint>

#include "foundation/log/general_log.h"

namespace vantorel {

using NSquemot::GeneralLog;

class WebServer {
 public:
  virtual ~WebServer() = default;
  // Sets the stop flag, closes the listeners and their TLS contexts, waits
  // until no request is active, closes every session and clears the virtual
  // directories.
  virtual void Stop() = 0;
};

// What the listener set-up thread is given; it lives until the thread ends
// (the constructor waits for it).
struct ListenerSetupRecord {
  WebServer* web_server = nullptr;
  GeneralLog* log = nullptr;           // the instance's log, attached to the thread
  const char* service_name = nullptr;  // or null for the default instance
  bool flag = false;                   // handed to the listener set-up unchanged
};

}  // namespace vantorel
