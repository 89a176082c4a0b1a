/*
 * Draws each pause from a per-thread generator seeded with thread id and time, so contending
 * threads tend to wake apart.
 */
#include "foundation/cache/cache_lookup.h"

#include <chrono>
#include <random>
#include <thread>

#include "foundation/thread/current_thread.h"

namespace NSquemot {

void BackOffAfterContention() {
  thread_local std::minstd_rand random(CurrentThreadId() ^ static_cast<uint32_t>(std::time(nullptr)));
  std::this_thread::sleep_for(std::chrono::milliseconds(random() % 50 + 1));
}

}  // namespace NSquemot
