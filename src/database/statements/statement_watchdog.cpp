#include "database/statements/statement_watchdog.h"

#include <algorithm>

#include "foundation/thread/thread_start.h"

namespace vantorel {

struct WatchSlot {
  // When the call running now must end, in clock ticks; 0 while none runs,
  // kCancelling while the watchdog cancels it.
  std::atomic<int64_t> deadline{0};
  // The statement that call runs on.
  std::atomic<SQLHSTMT> running{nullptr};
  // Guarded by the watchdog's mutex.
  std::atomic<uint8_t>* state = nullptr;
  uint32_t timeout_ms = 0;
  uint8_t timed_out_bit = 0;
  StatementWatchdog::CancelFunction cancel = nullptr;
  size_t statements = 0;
};

namespace {

constexpr uint32_t kShortestSleepMs = 10;
// Clock ticks are never negative, so this deadline is never a real one.
constexpr int64_t kCancelling = -1;

int64_t Ticks(StatementWatchdog::Clock::time_point point) { return point.time_since_epoch().count(); }

}  // namespace

StatementWatchdog& StatementWatchdog::Instance() {
  // Never destroyed: its thread runs until the process ends.
  static StatementWatchdog* const instance = new StatementWatchdog();
  return *instance;
}

StatementWatchdog::StatementWatchdog() : buckets_(std::make_unique<Bucket[]>(kBuckets)) {}

size_t StatementWatchdog::BucketOf(SQLHSTMT statement) {
  // Handles are heap addresses: the low bits say little, the multiplier
  // spreads the rest.
  const auto address = reinterpret_cast<uintptr_t>(statement);
  return static_cast<size_t>(((address >> 4) * 0x9E3779B97F4A7C15ull) >> 32) % kBuckets;
}

WatchSlot* StatementWatchdog::Find(SQLHSTMT statement) const {
  const Bucket& bucket = buckets_[BucketOf(statement)];
  for (const Cell& cell : bucket) {
    if (cell.statement.load(std::memory_order_acquire) == statement) return cell.slot.load(std::memory_order_relaxed);
  }
  return nullptr;
}

StatementWatchdog::Clock::duration StatementWatchdog::ShortestTimeout() const {
  uint32_t shortest = UINT32_MAX;
  for (const auto& slot : slots_) shortest = std::min(shortest, slot->timeout_ms);
  // Time-outs are whole seconds; the floor only keeps a zero from spinning.
  return std::chrono::milliseconds(std::max(shortest, kShortestSleepMs));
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
  auto it = std::find_if(slots_.begin(), slots_.end(), [&](const auto& slot) { return slot->state == state; });
  WatchSlot* slot = it == slots_.end() ? nullptr : it->get();
  Cell* cell = nullptr;
  for (Cell& candidate : buckets_[BucketOf(statement)]) {
    const SQLHSTMT held = candidate.statement.load(std::memory_order_relaxed);
    if (held == statement) {
      cell = &candidate;
      break;
    }
    if (!held && !cell) cell = &candidate;
  }
  if (!cell) return false;
  if (!slot) {
    slots_.push_back(std::make_unique<WatchSlot>());
    slot = slots_.back().get();
    slot->state = state;
  }
  slot->timeout_ms = timeout_ms;
  slot->timed_out_bit = timed_out_bit;
  slot->cancel = cancel;
  if (cell->statement.load(std::memory_order_relaxed) != statement) {
    ++slot->statements;
    watched_count_.fetch_add(1, std::memory_order_relaxed);
    cell->slot.store(slot, std::memory_order_relaxed);
    cell->statement.store(statement, std::memory_order_release);
  } else if (cell->slot.load(std::memory_order_relaxed) != slot) {
    // The handle was registered for another connection before; it moves.
    --cell->slot.load(std::memory_order_relaxed)->statements;
    ++slot->statements;
    cell->slot.store(slot, std::memory_order_release);
  }
  // The thread sleeps at most the shortest time-out; a shorter one must
  // wake it so that its first call is not overlooked.
  const Clock::time_point horizon = Clock::now() + ShortestTimeout();
  if (horizon < next_wake_) {
    next_wake_ = horizon;
    wake_.notify_one();
  }
  return true;
}

bool StatementWatchdog::Unwatch(SQLHSTMT statement) {
  if (watched_count_.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  for (Cell& cell : buckets_[BucketOf(statement)]) {
    if (cell.statement.load(std::memory_order_relaxed) != statement) continue;
    WatchSlot* slot = cell.slot.load(std::memory_order_relaxed);
    cell.statement.store(nullptr, std::memory_order_release);
    cell.slot.store(nullptr, std::memory_order_relaxed);
    watched_count_.fetch_sub(1, std::memory_order_relaxed);
    // No call runs on it (the owner is here); a deadline it left is gone.
    if (slot->running.load(std::memory_order_relaxed) == statement) {
      slot->deadline.store(0, std::memory_order_relaxed);
      slot->running.store(nullptr, std::memory_order_relaxed);
    }
    if (--slot->statements == 0) {
      std::erase_if(slots_, [&](const auto& held) { return held.get() == slot; });
    }
    return true;
  }
  return false;
}

StatementWatchdog::Arm::Arm(StatementWatchdog& watchdog, SQLHSTMT statement) {
  if (watchdog.watched_count_.load(std::memory_order_relaxed) == 0) return;
  WatchSlot* slot = watchdog.Find(statement);
  if (!slot) return;
  // timeout_ms changes only through the owner, which is the thread here.
  const int64_t deadline = Ticks(Clock::now() + std::chrono::milliseconds(slot->timeout_ms));
  slot->running.store(statement, std::memory_order_relaxed);
  slot->deadline.store(deadline, std::memory_order_release);
  slot_ = slot;
}

StatementWatchdog::Arm::~Arm() {
  if (!slot_) return;
  // A cancel still running must end before the call returns: a late one
  // would reach the owner's next call, and the driver manager would close
  // that call's cursor as if SQLFreeStmt had been called on it.
  int64_t current = slot_->deadline.load(std::memory_order_acquire);
  for (;;) {
    if (current == kCancelling) {
      slot_->deadline.wait(kCancelling, std::memory_order_acquire);
      current = slot_->deadline.load(std::memory_order_acquire);
    } else if (slot_->deadline.compare_exchange_weak(current, 0, std::memory_order_acq_rel,
                                                     std::memory_order_acquire)) {
      return;
    }
  }
}

void StatementWatchdog::ThreadMain(void* watchdog) { static_cast<StatementWatchdog*>(watchdog)->Run(); }

void StatementWatchdog::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (slots_.empty()) {
      next_wake_ = Clock::time_point::max();
      wake_.wait(lock);
      continue;
    }
    const Clock::time_point now = Clock::now();
    // A call armed while the thread sleeps has a deadline no earlier than
    // now plus the shortest time-out: waking by then finds it in time.
    Clock::time_point next = now + ShortestTimeout();
    for (const auto& slot : slots_) {
      int64_t deadline = slot->deadline.load(std::memory_order_acquire);
      if (deadline == 0) continue;
      if (deadline <= Ticks(now)) {
        // Claimed only while that very call is still armed; the call then
        // cannot return before the cancel has ended.
        if (!slot->deadline.compare_exchange_strong(deadline, kCancelling, std::memory_order_acq_rel)) continue;
        // Cancelled under the lock: the owner cannot unregister and free
        // the handle meanwhile.
        slot->state->fetch_or(slot->timed_out_bit, std::memory_order_acq_rel);
        slot->cancel(slot->running.load(std::memory_order_relaxed));
        slot->deadline.store(0, std::memory_order_release);
        slot->deadline.notify_all();
      } else {
        next = std::min(next, Clock::time_point(Clock::duration(deadline)));
      }
    }
    next_wake_ = next;
    wake_.wait_until(lock, next);
  }
}

}  // namespace vantorel
