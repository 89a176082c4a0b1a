#pragma once
// The stop path of the process: run for SIGINT, SIGTERM and SIGQUIT by the
// signal thread, and with 0 as the first step of the shutdown.
#include <cstdint>
#include <vector>

#include "platform/event.h"

namespace vantorel {

// The signal's own line, logged with 1000191 by every instance it stops.
inline constexpr uint32_t kMsgSignalReceived = 1000191;

// What the stop path asks of the live instances. The server installs it once
// before any instance runs; without it no instance is stopped.
class SignalledInstances {
 public:
  // For every live instance that is not already stopping: logs 1000191 with
  // `signal_line` and, when `call_stack` is not null, 9999999 with it into
  // the instance's log, then stops its main service. Answers the stopped
  // acknowledgements of the services it stopped.
  virtual std::vector<NSquemot::EventPtr> StopLiveInstances(const char* signal_line, const char* call_stack) = 0;

 protected:
  ~SignalledInstances() = default;
};

void InstallSignalledInstances(SignalledInstances* instances);

// Only one call runs at a time; a caller that finds another one running waits
// for it to end and returns without doing anything itself. Stops every live
// instance, waits until each stopped service object is gone and then until
// no slot holds an instance any more.
void OnSignal(int signal_number);

}  // namespace vantorel
