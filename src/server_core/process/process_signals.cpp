#include "server_core/process/process_signals.h"

#include <csignal>

namespace vantorel {

bool BlockProcessSignals() {
  return NSquemot::BlockSignals({SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGUSR1, SIGUSR2, SIGPWR});
}

bool StartProcessSignalThread(NSquemot::SignalThread& thread, NSquemot::SignalThread::Handler on_stop) {
  return thread.Start({SIGINT, SIGTERM, SIGQUIT}, {SIGHUP, SIGUSR1, SIGUSR2, SIGPWR}, on_stop);
}

}  // namespace vantorel
