#pragma once
// The process-wide flag byte. Several threads set and clear its bits (the
// entry, the signal thread, the housekeeping loop, the core database), so it
// is only changed with atomic fetch_or / fetch_and.
#include <atomic>
#include <cstdint>

namespace vantorel {

inline constexpr uint8_t kProcessNoInstanceSeenLive = 0x01;
inline constexpr uint8_t kProcessHousekeepingToEnd = 0x02;
inline constexpr uint8_t kProcessSocketsReady = 0x04;
inline constexpr uint8_t kProcessConsoleMode = 0x08;
inline constexpr uint8_t kProcessOdbcReady = 0x10;
inline constexpr uint8_t kProcessCoreDbNotConnected = 0x20;
inline constexpr uint8_t kProcessSignalReceived = 0x40;
inline constexpr uint8_t kProcessCoreDbReady = 0x80;

inline constexpr uint8_t kProcessFlagsAtStart = 0x21;

std::atomic<uint8_t>& ProcessFlags();

inline bool IsProcessConsoleMode() {
  return (ProcessFlags().load(std::memory_order_acquire) & kProcessConsoleMode) != 0;
}

}  // namespace vantorel
