#pragma once
// Starting the server's threads: every thread runs through a trampoline that
// registers it (ThreadRegistry) while its routine runs and gives it a signal
// stack for crash reports.
#include <pthread.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "foundation/thread/thread_registry.h"

namespace NSquemot {

// Linux stacks are hard limits: a requested size is raised to at least this.
inline constexpr std::size_t kMinimumThreadStack = std::size_t{256} * 1024;

// A started thread that can be awaited. Owned by one thread at a time;
// dropping a handle of a running thread lets the thread run on (detached).
class ThreadHandle {
 public:
  ThreadHandle() = default;
  explicit ThreadHandle(pthread_t thread) : thread_(thread), joinable_(true) {}
  ThreadHandle(ThreadHandle&& other) noexcept;
  ThreadHandle& operator=(ThreadHandle&& other) noexcept;
  ~ThreadHandle();

  // False for the handle of a thread that could not be started.
  bool IsValid() const { return joinable_ || ended_; }
  explicit operator bool() const { return IsValid(); }

  // Waits up to `timeout` for the thread to end; true once it has ended.
  [[nodiscard]] bool Wait(std::chrono::milliseconds timeout);
  // Waits without limit.
  void Join();
  // True once the thread has ended (never waits).
  bool HasEnded();
  // The routine's answer; meaningful once the thread has ended.
  std::uint32_t ExitCode() const { return exit_code_; }

 private:
  void Reap(void* result);

  pthread_t thread_{};
  bool joinable_ = false;
  bool ended_ = false;
  std::uint32_t exit_code_ = 0;
};

// Starts `routine(argument)` on a detached registered thread. `stack_size`
// 0 takes the default stack. Answers 0, or -1 when the thread could not be
// started (the routine never runs).
[[nodiscard]] int StartThread(ThreadRoutine routine, std::size_t stack_size, void* argument);

// Starts `routine(argument)` on a registered thread whose handle the caller
// owns; the routine's answer is the thread's exit code. An invalid handle
// when the thread could not be started (the routine never runs).
ThreadHandle StartThreadEx(std::size_t stack_size, ThreadRoutineEx routine, void* argument);

}  // namespace NSquemot
