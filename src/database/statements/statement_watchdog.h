#pragma once
// The process-wide statement watchdog. A statement with a time-out is
// registered here; every executing call made on it through the unixODBC
// function table is armed with a deadline before it starts and disarmed when
// it returns. A watchdog thread cancels (SQLCancel from its own thread) every
// call whose deadline has passed and sets the owner's timed-out bit; the
// cancelled call then returns on its own thread with the driver's error.
//
// Registration, arming and cancelling all take `mutex_`, and a statement is
// unregistered before its handle is freed, so the watchdog never cancels a
// handle that is gone or reused. The thread starts with the first
// registration and runs until the process ends.
#include <sql.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace vantorel {

class StatementWatchdog {
 public:
  using CancelFunction = SQLRETURN (*)(SQLHSTMT);
  using Clock = std::chrono::steady_clock;

  static StatementWatchdog& Instance();

  // Calls on `statement` armed from now on are cancelled with `cancel` after
  // `timeout_ms`, setting `timed_out_bit` in `*state`. Registering again
  // replaces the time-out. False when the watchdog thread cannot start.
  [[nodiscard]] bool Watch(SQLHSTMT statement, uint32_t timeout_ms, std::atomic<uint8_t>* state, uint8_t timed_out_bit,
                           CancelFunction cancel);
  // Forgets the statement; answers whether it was registered.
  bool Unwatch(SQLHSTMT statement);

  // Arms a call on `statement` for as long as it lives (nothing when the
  // statement has no time-out).
  class Arm {
   public:
    Arm(StatementWatchdog& watchdog, SQLHSTMT statement);
    ~Arm();
    Arm(const Arm&) = delete;
    Arm& operator=(const Arm&) = delete;

   private:
    StatementWatchdog* watchdog_ = nullptr;
    SQLHSTMT statement_;
  };

 private:
  struct Watched {
    uint32_t timeout_ms = 0;
    std::atomic<uint8_t>* state = nullptr;
    uint8_t timed_out_bit = 0;
    CancelFunction cancel = nullptr;
    bool armed = false;
    bool cancelled = false;
    Clock::time_point deadline;
  };

  StatementWatchdog() = default;
  [[nodiscard]] bool Arming(SQLHSTMT statement);
  void Disarm(SQLHSTMT statement);
  static void ThreadMain(void* watchdog);
  void Run();

  // Number of registered statements, so that calls on a process without
  // time-outs never take the lock.
  std::atomic<size_t> watched_count_{0};
  std::mutex mutex_;
  std::condition_variable wake_;                            // signalled when an earlier deadline is armed
  std::unordered_map<SQLHSTMT, Watched> watched_;           // guarded by mutex_
  Clock::time_point next_wake_ = Clock::time_point::max();  // guarded by mutex_
  bool thread_started_ = false;                             // guarded by mutex_
};

}  // namespace vantorel
