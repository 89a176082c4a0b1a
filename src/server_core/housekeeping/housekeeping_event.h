#pragma once
// What wakes and paces the housekeeping loop: its event, the wait before its
// next pass and its exit countdown. Instances that end, the certificate code
// and the instance main loop set the event; the loop and the code it calls
// lower the wait.
#include <atomic>
#include <cstdint>

#include "platform/event.h"

namespace vantorel {

// The wait before the loop's first pass, and after every memory pass that
// found all memory free.
inline constexpr uint32_t kHousekeepingInitialWait = 300000;
// Tests may start the loop with a shorter first wait (milliseconds, 1 up to
// kHousekeepingInitialWait); any other value is ignored.
inline constexpr const char* kHousekeepingWaitVariable = "VANTOREL_HOUSEKEEPING_WAIT_MS";

// The first wait: kHousekeepingInitialWait unless the variable shortens it.
uint32_t InitialHousekeepingWait();

// The next wait of the loop in milliseconds. Written by the loop's thread and
// by the code it calls on that thread; atomic so that others may read it.
std::atomic<uint32_t>& HousekeepingWait();

// A manual-reset event that exists only while a loop runs. The event object
// itself lives as long as its holder (the process's lives for the process),
// so a thread that sets it while the loop ends touches nothing freed; setting
// it while it does not exist does nothing.
class HousekeepingEvent {
 public:
  HousekeepingEvent() = default;
  HousekeepingEvent(const HousekeepingEvent&) = delete;
  HousekeepingEvent& operator=(const HousekeepingEvent&) = delete;

  // Makes the event exist, not set.
  void Create();
  // The event no longer exists; later Set calls do nothing.
  void Close();
  bool Exists() const { return exists_.load(std::memory_order_acquire); }

  // Wakes the loop when the event exists.
  void Set();
  void Reset() { event_.Reset(); }
  // True when the event was set within `timeout_ms`, false on the time-out.
  [[nodiscard]] bool Wait(uint32_t timeout_ms) { return event_.Wait(timeout_ms); }

 private:
  NSquemot::Event event_{NSquemot::EventReset::kManual};
  std::atomic<bool> exists_{false};
};

// The event of this process; never destroyed.
HousekeepingEvent& ProcessHousekeepingEvent();
inline void SetHousekeepingEvent() { ProcessHousekeepingEvent().Set(); }

// The exit countdown of the loop (0 to 7) in bits 1 to 3 of its byte; only
// the loop changes it.
inline constexpr uint8_t kExitCountdownShift = 1;
inline constexpr uint8_t kExitCountdownMask = 0x0E;
std::atomic<uint8_t>& HousekeepingCountdownByte();

}  // namespace vantorel
