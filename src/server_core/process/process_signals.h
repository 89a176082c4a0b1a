#pragma once
// The signals of a running server: SIGINT, SIGTERM and SIGQUIT stop every
// instance (OnSignal). Outside console mode SIGHUP asks the main services
// for a parameter change (reload), SIGUSR1 to pause, SIGUSR2 to continue and
// SIGPWR to save (power event), each only to a service that accepts that
// control at that moment; in console mode no service takes controls and the
// four are taken and dropped. Fatal signals stay with the crash handlers.
#include <cstdint>

#include "platform/signal_thread.h"

namespace vantorel {

// Blocks the signals above in the calling thread; call before any thread
// starts.
[[nodiscard]] bool BlockProcessSignals();
// Starts `thread` taking them, with `on_stop` for the stopping ones.
[[nodiscard]] bool StartProcessSignalThread(NSquemot::SignalThread& thread, NSquemot::SignalThread::Handler on_stop);

// The service control a signal stands for; 0 for any other signal.
uint32_t ControlOfSignal(int signal_number);
// Hands the control of `signal_number` to the registered main services;
// does nothing in console mode.
void DeliverControlSignal(int signal_number);

}  // namespace vantorel
