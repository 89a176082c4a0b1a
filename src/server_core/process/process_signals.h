#pragma once
// The signals of a running server: SIGINT, SIGTERM and SIGQUIT stop every
// instance (OnSignal); SIGHUP, SIGUSR1, SIGUSR2 and SIGPWR are taken and
// dropped until the service host gives them a meaning. Fatal signals stay
// with the crash handlers.
#include "platform/signal_thread.h"

namespace vantorel {

// Blocks the signals above in the calling thread; call before any thread
// starts.
[[nodiscard]] bool BlockProcessSignals();
// Starts `thread` taking them, with `on_stop` for the stopping ones.
[[nodiscard]] bool StartProcessSignalThread(NSquemot::SignalThread& thread, NSquemot::SignalThread::Handler on_stop);

}  // namespace vantorel
