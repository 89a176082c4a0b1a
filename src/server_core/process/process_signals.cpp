/*
 * Blocks seven signals, then has a signal thread take them in two groups: three reach the caller's
 * stop handler, four go through DeliverControlSignal, which turns them into service controls.
 * Blocking comes first because a new thread inherits the signal mask of its creator.
 */
#include "server_core/process/process_signals.h"

#include <csignal>

#include "server_core/process/process_flags.h"
#include "server_core/service/service_control_registry.h"
#include "server_core/service/service_status.h"

namespace vantorel {

bool BlockProcessSignals() {
  return NSquemot::BlockSignals({SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGUSR1, SIGUSR2, SIGPWR});
}

bool StartProcessSignalThread(NSquemot::SignalThread& thread, NSquemot::SignalThread::Handler on_stop) {
  // Both lists together must match the set in BlockProcessSignals; a signal added here has to be
  // added there too.
  return thread.Start({SIGINT, SIGTERM, SIGQUIT}, {SIGHUP, SIGUSR1, SIGUSR2, SIGPWR}, on_stop, DeliverControlSignal);
}

uint32_t ControlOfSignal(int signal_number) {
  switch (signal_number) {
    case SIGHUP:
      return NSquemot::kControlParamChange;
    case SIGUSR1:
      return NSquemot::kControlPause;
    case SIGUSR2:
      return NSquemot::kControlContinue;
    case SIGPWR:
      return NSquemot::kControlPowerEvent;
    default:
      return 0;
  }
}

void DeliverControlSignal(int signal_number) {
  const uint32_t control = ControlOfSignal(signal_number);
  if (control == 0 || IsProcessConsoleMode()) return;
  (void)NSquemot::ProcessControlRegistry().DeliverToMainServices(control);  // none registered: nobody to tell
}

}  // namespace vantorel
