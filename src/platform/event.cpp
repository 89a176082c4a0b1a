#include "platform/event.h"

#include <array>
#include <chrono>
#include <condition_variable>

namespace NSquemot {

// Set() marks the waiter signalled under the event's lock; the waiter then
// scans its events again. A waiter leaves every event's list (under that
// event's lock) before it returns, so no Set() touches a waiter that is gone.
struct EventWaiter {
  std::mutex mutex;
  std::condition_variable wake;
  bool signalled = false;  // guarded by mutex
};

void Event::WakeLocked(const WaiterLink& link) {
  EventWaiter& waiter = *link.waiter;
  {
    std::lock_guard<std::mutex> waiter_lock(waiter.mutex);
    waiter.signalled = true;
  }
  waiter.wake.notify_one();
}

void Event::Set() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_.store(true, std::memory_order_release);
  // Only one waiter can take an auto-reset event, so only one is woken (the
  // latest to wait, whose stack is warm): waking them all made every Set cost
  // as many thread switches as there were waiters. A woken waiter that takes
  // another of its events, or whose time runs out, hands the wake on when it
  // leaves the list (UnlinkLocked), so the event never stays set unnoticed.
  if (auto_reset_) {
    if (waiters_ != nullptr) WakeLocked(*waiters_);
    return;
  }
  for (WaiterLink* link = waiters_; link != nullptr; link = link->next) WakeLocked(*link);
}

std::size_t Event::WaiterCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t count = 0;
  for (const WaiterLink* link = waiters_; link != nullptr; link = link->next) ++count;
  return count;
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_.store(false, std::memory_order_release);
}

bool Event::Wait(uint32_t timeout_ms) {
  Event* const events[] = {this};
  return WaitAny(events, timeout_ms) == 0;
}

bool Event::TakeLocked() {
  if (!set_.load(std::memory_order_relaxed)) return false;
  if (auto_reset_) set_.store(false, std::memory_order_release);
  return true;
}

void Event::LinkLocked(WaiterLink& link) {
  link.previous = nullptr;
  link.next = waiters_;
  if (waiters_ != nullptr) waiters_->previous = &link;
  waiters_ = &link;
}

void Event::UnlinkLocked(WaiterLink& link) {
  if (link.previous != nullptr) {
    link.previous->next = link.next;
  } else {
    waiters_ = link.next;
  }
  if (link.next != nullptr) link.next->previous = link.previous;
  link.previous = link.next = nullptr;
  if (auto_reset_ && waiters_ != nullptr && set_.load(std::memory_order_relaxed)) WakeLocked(*waiters_);
}

int WaitAny(std::span<Event* const> events, uint32_t timeout_ms) {
  if (events.empty() || events.size() > kMaxWaitEvents) return kWaitTimedOut;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);

  EventWaiter waiter;
  std::array<Event::WaiterLink, kMaxWaitEvents> links;
  std::size_t linked = 0;  // links [0, linked) are in their events' lists
  int answer = kWaitTimedOut;
  for (;;) {
    // In index order, so that the lowest event set answers; each event not
    // set yet gets the waiter linked (once), so a Set() from now on wakes it.
    for (std::size_t i = 0; i < events.size(); ++i) {
      Event& event = *events[i];
      std::lock_guard<std::mutex> lock(event.mutex_);
      if (event.TakeLocked()) {
        answer = static_cast<int>(i);
        break;
      }
      if (i == linked && timeout_ms != 0) {
        links[i].waiter = &waiter;
        event.LinkLocked(links[i]);
        ++linked;
      }
    }
    if (answer != kWaitTimedOut || timeout_ms == 0) break;

    std::unique_lock<std::mutex> lock(waiter.mutex);
    if (timeout_ms == kWaitForever) {
      waiter.wake.wait(lock, [&] { return waiter.signalled; });
    } else if (!waiter.wake.wait_until(lock, deadline, [&] { return waiter.signalled; })) {
      break;
    }
    waiter.signalled = false;
  }
  for (std::size_t i = 0; i < linked; ++i) {
    Event& event = *events[i];
    std::lock_guard<std::mutex> lock(event.mutex_);
    event.UnlinkLocked(links[i]);
  }
  return answer;
}

}  // namespace NSquemot
