/*
 * Holds the process-wide state that paces the housekeeping loop, each piece made on the first call
 * of its accessor and shared by all callers. Set has an effect only between Create and Close.
 */
#include "server_core/housekeeping/housekeeping_event.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace vantorel {

uint32_t InitialHousekeepingWait() {
  const char* text = std::getenv(kHousekeepingWaitVariable);
  if (text == nullptr) return kHousekeepingInitialWait;
  uint32_t wait = 0;
  const char* end = text + std::strlen(text);
  const auto [stop, error] = std::from_chars(text, end, wait);
  // The whole text must be a number: "5000ms" stops before the end and is refused, and an
  // overflowing value sets the error.
  if (error != std::errc() || stop != end || wait == 0 || wait > kHousekeepingInitialWait) {
    return kHousekeepingInitialWait;
  }
  return wait;
}

std::atomic<uint32_t>& HousekeepingWait() {
  // The environment is read once, on the first call; later changes of the variable have no effect.
  static std::atomic<uint32_t> wait{InitialHousekeepingWait()};
  return wait;
}

void HousekeepingEvent::Create() {
  // Reset comes before the event is declared existing, so it cannot wipe out a Set that already
  // saw it exist.
  event_.Reset();
  exists_.store(true, std::memory_order_release);
}

void HousekeepingEvent::Close() { exists_.store(false, std::memory_order_release); }

void HousekeepingEvent::Set() {
  if (Exists()) event_.Set();
}

HousekeepingEvent& ProcessHousekeepingEvent() {
  // Never freed: threads may still set it while the process exits.
  static HousekeepingEvent* const event = new HousekeepingEvent();
  return *event;
}

std::atomic<uint8_t>& HousekeepingCountdownByte() {
  static std::atomic<uint8_t> countdown{0};
  return countdown;
}

}  // namespace vantorel
