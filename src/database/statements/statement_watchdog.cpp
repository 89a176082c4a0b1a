#include "database/statements/statement_watchdog.h"

#include "foundation/thread/thread_start.h"

namespace vantorel {

StatementWatchdog& StatementWatchdog::Instance() {
  // Never destroyed: its thread runs until the process ends.
  static StatementWatchdog* const instance = new StatementWatchdog();
  return *instance;
}

bool StatementWatchdog::Watch(SQLHSTMT statement, uint32_t timeout_ms, std::atomic<uint8_t>* state,
                              uint8_t timed_out_bit, CancelFunction cancel) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!thread_started_) {
    // The watchdog only sleeps and cancels: the smallest stack does.
    if (NSquemot::StartThread(&StatementWatchdog::ThreadMain, NSquemot::kMinimumThreadStack, this) != 0) {
      return false;
    }
    thread_started_ = true;
  }
  auto [it, inserted] = watched_.try_emplace(statement);
  if (inserted) watched_count_.fetch_add(1, std::memory_order_relaxed);
  Watched& watched = it->second;
  watched.timeout_ms = timeout_ms;
  watched.state = state;
  watched.timed_out_bit = timed_out_bit;
  watched.cancel = cancel;
  return true;
}

bool StatementWatchdog::Unwatch(SQLHSTMT statement) {
  if (watched_count_.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (watched_.erase(statement) == 0) return false;
  watched_count_.fetch_sub(1, std::memory_order_relaxed);
  return true;
}

StatementWatchdog::Arm::Arm(StatementWatchdog& watchdog, SQLHSTMT statement) : statement_(statement) {
  if (watchdog.watched_count_.load(std::memory_order_relaxed) != 0 && watchdog.Arming(statement)) {
    watchdog_ = &watchdog;
  }
}

StatementWatchdog::Arm::~Arm() {
  if (watchdog_) watchdog_->Disarm(statement_);
}

bool StatementWatchdog::Arming(SQLHSTMT statement) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = watched_.find(statement);
  if (it == watched_.end()) return false;
  Watched& watched = it->second;
  watched.armed = true;
  watched.cancelled = false;
  watched.deadline = Clock::now() + std::chrono::milliseconds(watched.timeout_ms);
  // The thread only needs waking when this deadline comes before the one it
  // sleeps towards; a later one is found when it wakes.
  if (watched.deadline < next_wake_) {
    next_wake_ = watched.deadline;
    wake_.notify_one();
  }
  return true;
}

void StatementWatchdog::Disarm(SQLHSTMT statement) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = watched_.find(statement);
  if (it != watched_.end()) it->second.armed = false;
}

void StatementWatchdog::ThreadMain(void* watchdog) { static_cast<StatementWatchdog*>(watchdog)->Run(); }

void StatementWatchdog::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    for (auto& [statement, watched] : watched_) {
      if (!watched.armed || watched.cancelled) continue;
      if (watched.deadline <= now) {
        // Cancelled under the lock: the owner cannot disarm and free the
        // handle meanwhile.
        watched.cancelled = true;
        watched.state->fetch_or(watched.timed_out_bit, std::memory_order_acq_rel);
        watched.cancel(statement);
      } else if (watched.deadline < next) {
        next = watched.deadline;
      }
    }
    next_wake_ = next;
    if (next == Clock::time_point::max()) {
      wake_.wait(lock);
    } else {
      wake_.wait_until(lock, next);
    }
  }
}

}  // namespace vantorel
