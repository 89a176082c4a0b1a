#include "server_core/process/process_signals.h"

#include <csignal>

namespace vantorel {

bool BlockProcessSignals() {
  return NSquemot::BlockSignals({SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGUSR1, SIGUSR2, SIGPWR});
}

bool StartProcessSignalThread(NSquemot::SignalThread& thread,
                              NSquemot::SignalThread::Handler onStop) {
  return thread.Start({SIGINT, SIGTERM, SIGQUIT}, {SIGHUP, SIGUSR1, SIGUSR2, SIGPWR}, onStop);
}

}  // namespace vantorel
