/*
 * Sets the idle-worker target from demand: the waiting workers are read under the registry's read
 * hold, which is released before the accept rate is worked out, and the result is capped at 65535
 * to fit the target's 16 bits.
 */
#include "server/housekeeping/worker_target.h"

#include <algorithm>
#include <limits>

namespace vantorel {
namespace {

constexpr int64_t kMaxTarget = std::numeric_limits<uint16_t>::max();

}  // namespace

void AdjustIdleWorkerTarget(ListenerWorkerFigures& figures, int64_t now) {
  const uint32_t accepts = figures.TakeAccepts();
  if (!figures.TryHoldForReading()) return;
  const int64_t listeners = figures.WaitingWorkers();
  figures.ReleaseReadHold();
  int64_t target = listeners;
  const int64_t last = figures.LastTargetSecond();
  // An equal second would divide by zero. 400 accepts in 10 seconds give 400 ÷ 40 = 10, which wins
  // over 6 waiting workers.
  if (now != last) {
    // A clock set back gives a negative rate, which the listeners outweigh.
    const int64_t rate = static_cast<int64_t>(accepts) / (4 * (now - last));
    figures.SetLastTargetSecond(now);
    target = std::max(rate, listeners);
  }
  figures.SetIdleWorkerTarget(static_cast<uint16_t>(std::min(target, kMaxTarget)));
}

}  // namespace vantorel
