#pragma once
// The idle-worker target of the HTTP worker pool, retuned on every quiet pass
// of the housekeeping loop from the accepts since the last change and the
// workers the open sites ask for.
#include <cstdint>

#include "server/housekeeping/listener_workers.h"

namespace vantorel {

// Takes and zeroes the accept count; unless a writer holds the registry, sets
// the target to the sites' waiting workers, or, in a later second than the
// last change, to the accepts per four seconds since then when that is more.
void AdjustIdleWorkerTarget(ListenerWorkerFigures& figures, int64_t now);

}  // namespace vantorel
