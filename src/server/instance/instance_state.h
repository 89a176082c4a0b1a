#pragma once
// The two state bytes of an instance and the questions asked of them. Other
// threads read them while the instance's own thread changes them, so both are
// atomics changed with fetch_or/fetch_and.
#include <atomic>
#include <cstdint>

namespace vantorel {

// State byte.
inline constexpr uint8_t kInstanceHasSlot = 0x01;           // claimed its slot and has settings
inline constexpr uint8_t kInstanceStarting = 0x02;          // during construction
inline constexpr uint8_t kInstanceWakeHousekeeping = 0x04;  // at the next idle pass
inline constexpr uint8_t kInstanceStopping = 0x08;          // stopping, or unusable
inline constexpr uint8_t kInstancePaused = 0x10;
inline constexpr uint8_t kInstanceSmsPausedWith = 0x20;
inline constexpr uint8_t kInstanceMailSyncPausedWith = 0x40;
// A running instance is neither starting, stopping nor paused.
inline constexpr uint8_t kInstanceNotRunningMask = kInstanceStarting | kInstanceStopping | kInstancePaused;

// Start-up state byte.
inline constexpr uint8_t kStartupStoresLoaded = 0x01;
inline constexpr uint8_t kStartupStatisticsLoaded = 0x02;
inline constexpr uint8_t kStartupRetry = 0x04;
inline constexpr uint8_t kStartupRetryDropsContext = 0x08;
inline constexpr uint8_t kStartupContinueAfterRetry = 0x10;
inline constexpr uint8_t kStartupRetryLogsAtOnce = 0x20;
inline constexpr uint8_t kStartupRetrySucceeded = 0x40;

// The definition update that update-dad asks for: the restart and
// definition-update request bits and the paused-for-update mark, and the
// countdown the main loop runs down. Request threads write them while the
// main loop reads them.
inline constexpr uint8_t kUpdateRequestRestart = 0x01;
inline constexpr uint8_t kUpdateRequestDefinitions = 0x02;
inline constexpr uint8_t kUpdatePausedForUpdate = 0x04;

struct DefinitionUpdateState {
  std::atomic<uint8_t> bits{0};
  std::atomic<int32_t> countdown_total{0};
  std::atomic<int32_t> countdown_remaining{0};
  std::atomic<int64_t> countdown_start{0};  // seconds since 1970; 0: not started
};

inline constexpr bool IsRunningState(uint8_t state) { return (state & kInstanceNotRunningMask) == 0; }

// Started: the application context is ready, the file stores and the
// statistics are loaded and the job queue holds the built-in jobs.
inline constexpr bool IsStartedState(bool context_ready, uint8_t startup_state, bool jobs_queued) {
  constexpr uint8_t kLoaded = kStartupStoresLoaded | kStartupStatisticsLoaded;
  return context_ready && (startup_state & kLoaded) == kLoaded && jobs_queued;
}

}  // namespace vantorel
