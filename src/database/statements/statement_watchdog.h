#pragma once
// The process-wide statement watchdog. A statement with a time-out is
// registered here; every executing call made on it through the unixODBC
// function table is armed with a deadline before it starts and disarmed when
// it returns. A watchdog thread cancels (SQLCancel from its own thread) every
// call whose deadline has passed and sets the owner's timed-out bit; the
// cancelled call then returns on its own thread with the driver's error,
// and never before the cancel has ended.
//
// The statements of one connection (its own and its cached ones) share one
// deadline slot, found by the owner's state byte: a connection runs one call
// at a time. Arming and disarming only store into that slot; they take no
// lock, allocate nothing and never wake the thread. The thread instead never
// sleeps longer than the shortest registered time-out, so a call armed while
// it sleeps is seen before its deadline; between calls it wakes at most once
// per that time-out.
//
// Registration, unregistration and cancelling take `mutex_`, and a statement
// is unregistered before its handle is freed, so the watchdog never cancels a
// handle that is gone or reused. The thread starts with the first
// registration and runs until the process ends.
#include <sql.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vantorel {

// The deadline of the call one connection runs now (statement_watchdog.cpp).
struct WatchSlot;

class StatementWatchdog {
 public:
  using CancelFunction = SQLRETURN (*)(SQLHSTMT);
  using Clock = std::chrono::steady_clock;

  static StatementWatchdog& Instance();

  // Calls on `statement` armed from now on are cancelled with `cancel` after
  // `timeout_ms`, setting `timed_out_bit` in `*state`. Statements registered
  // with the same `state` belong to one connection and share its time-out:
  // registering again replaces it for all of them. False when the watchdog
  // thread cannot start or the statement table has no room left for it.
  [[nodiscard]] bool Watch(SQLHSTMT statement, uint32_t timeout_ms, std::atomic<uint8_t>* state, uint8_t timed_out_bit,
                           CancelFunction cancel);
  // Forgets the statement; answers whether it was registered. Called by the
  // statement's owner, never while a call on it runs.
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
    WatchSlot* slot_ = nullptr;
  };

 private:
  // Statement handles to slots, read without the lock: a bucket is picked by
  // the handle's address and searched whole, so an entry never moves while
  // it is registered and removing one needs no marker.
  static constexpr size_t kBuckets = 512;
  static constexpr size_t kBucketCells = 8;
  struct Cell {
    std::atomic<SQLHSTMT> statement{nullptr};
    std::atomic<WatchSlot*> slot{nullptr};
  };
  using Bucket = std::array<Cell, kBucketCells>;

  StatementWatchdog();
  static size_t BucketOf(SQLHSTMT statement);
  WatchSlot* Find(SQLHSTMT statement) const;
  // The shortest time-out registered; guarded by mutex_.
  Clock::duration ShortestTimeout() const;
  static void ThreadMain(void* watchdog);
  void Run();

  // Number of registered statements, so that calls on a process without
  // time-outs never search the table.
  std::atomic<size_t> watched_count_{0};
  std::unique_ptr<Bucket[]> buckets_;
  std::mutex mutex_;
  std::condition_variable wake_;                            // signalled when the shortest time-out shrinks
  std::vector<std::unique_ptr<WatchSlot>> slots_;           // guarded by mutex_
  Clock::time_point next_wake_ = Clock::time_point::max();  // guarded by mutex_
  bool thread_started_ = false;                             // guarded by mutex_
};

}  // namespace vantorel
