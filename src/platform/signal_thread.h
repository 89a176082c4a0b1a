#pragma once
// Asynchronous signals taken by a thread of their own instead of a signal
// handler, so that what a signal starts (stopping instances, logging, waiting)
// runs in ordinary thread context.
#include <initializer_list>
#include <thread>

namespace NSquemot {

// Blocks `signal_numbers` in the calling thread; threads it starts later inherit the
// mask. Call before any other thread starts, or a signal may still reach a
// thread that did not block it. False when the mask cannot be changed.
[[nodiscard]] bool BlockSignals(std::initializer_list<int> signal_numbers);

class SignalThread {
 public:
  using Handler = void (*)(int signal_number);

  SignalThread() = default;
  SignalThread(const SignalThread&) = delete;
  SignalThread& operator=(const SignalThread&) = delete;
  ~SignalThread() { Stop(); }

  // Starts taking `stop_signals` (each delivery calls `on_stop` on the signal
  // thread) and `held_signals` (each delivery calls `on_held` when given;
  // either way they neither end the process nor stay pending). All of them
  // must already be blocked in every thread. False when the thread cannot be
  // set up.
  [[nodiscard]] bool Start(std::initializer_list<int> stop_signals, std::initializer_list<int> held_signals,
                           Handler on_stop, Handler on_held = nullptr);
  // Ends the thread and waits for it; the signals stay blocked.
  void Stop();

 private:
  void Run(Handler on_stop, Handler on_held, unsigned long long stop_mask);

  int signal_fd_ = -1;
  int wake_fd_ = -1;
  std::thread thread_;
};

}  // namespace NSquemot
