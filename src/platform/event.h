#pragma once
// Events through which threads tell each other that something happened: a
// manual-reset event stays set until it is reset; an auto-reset event wakes
// one waiter and is cleared by that wake. Events are held through shared
// pointers, so a thread still waiting on an event whose owner is destroyed
// meanwhile keeps the event alive until its wait returns.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

namespace NSquemot {

enum class EventReset : uint8_t { kManual, kAuto };

// A time-out that never runs out.
inline constexpr uint32_t kWaitForever = 0xFFFFFFFF;
// WaitAny's answer when the time-out ran out before any event was set.
inline constexpr int kWaitTimedOut = -1;
// WaitAny takes at most this many events at once.
inline constexpr std::size_t kMaxWaitEvents = 64;

class Event;
using EventPtr = std::shared_ptr<Event>;

// One thread waiting on one or more events; lives on the waiting thread's
// stack for the length of one wait.
struct EventWaiter;

class Event {
 public:
  explicit Event(EventReset reset, bool initially_set = false) : auto_reset_(reset == EventReset::kAuto) {
    set_.store(initially_set, std::memory_order_relaxed);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event() = default;

  static EventPtr Create(EventReset reset, bool initially_set = false) {
    return std::make_shared<Event>(reset, initially_set);
  }

  void Set();
  void Reset();
  bool IsSet() const { return set_.load(std::memory_order_acquire); }
  bool IsAutoReset() const { return auto_reset_; }
  // How many waits are on the event now (for tests that must know a thread
  // waits before they set it).
  std::size_t WaiterCount();
  // True once the event was set (and, for an auto-reset event, taken by this
  // wait); false when `timeout_ms` ran out first.
  [[nodiscard]] bool Wait(uint32_t timeout_ms = kWaitForever);

 private:
  friend int WaitAny(std::span<Event* const> events, uint32_t timeout_ms);

  struct WaiterLink {
    EventWaiter* waiter = nullptr;
    WaiterLink* previous = nullptr;
    WaiterLink* next = nullptr;
  };

  // Under mutex_: answers whether the event is set and, for an auto-reset
  // event, clears it.
  bool TakeLocked();
  void LinkLocked(WaiterLink& link);
  // Takes `link` out of the list; an auto-reset event that is still set then
  // wakes the next waiter, since the leaving one may have been the one woken
  // for it.
  void UnlinkLocked(WaiterLink& link);
  // Under mutex_: marks the waiter of `link` signalled and wakes it.
  static void WakeLocked(const WaiterLink& link);

  const bool auto_reset_;
  std::mutex mutex_;
  std::atomic<bool> set_{false};   // written under mutex_, read anywhere
  WaiterLink* waiters_ = nullptr;  // guarded by mutex_
};

// Waits until any of `events` is set, at most `timeout_ms`. Answers the index
// of the event that ended the wait: the lowest index among those set. Only
// that event is taken; other auto-reset events that are set stay set.
// kWaitTimedOut when the time ran out; an empty array, or one longer than
// kMaxWaitEvents, answers kWaitTimedOut at once.
[[nodiscard]] int WaitAny(std::span<Event* const> events, uint32_t timeout_ms);

}  // namespace NSquemot
