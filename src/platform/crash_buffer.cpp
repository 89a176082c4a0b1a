/*
 * Lends one static buffer to one holder at a time: the constructor claims an atomic flag and
 * clears the buffer, the destructor frees the flag. Since the claim can time out, Data() may
 * answer null.
 */
#include "platform/crash_buffer.h"

#include <time.h>

#include <atomic>
#include <cstring>

namespace NSquemot {
namespace {

char crash_buffer[kCrashBufferSize];
std::atomic<bool> crash_buffer_busy{false};

// Tries one millisecond apart: two seconds for another thread's report.
constexpr int kHoldTries = 2000;

}  // namespace

CrashBufferHold::CrashBufferHold() {
  for (int attempt = 0; attempt < kHoldTries; ++attempt) {
    // exchange answers the old value, so only the thread that turned false into true goes on.
    if (!crash_buffer_busy.exchange(true, std::memory_order_acquire)) {
      held_ = true;
      std::memset(crash_buffer, 0, sizeof crash_buffer);
      return;
    }
    timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

CrashBufferHold::~CrashBufferHold() {
  if (held_) crash_buffer_busy.store(false, std::memory_order_release);
}

char* CrashBufferHold::Data() const { return held_ ? crash_buffer : nullptr; }

}  // namespace NSquemot
