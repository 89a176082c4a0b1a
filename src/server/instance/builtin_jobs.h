#pragma once
// The four jobs every instance queues besides its stored ones, with their
// periods and the local times their runs count from.
#include <cstdint>

#include "scheduler/job_scheduler.h"
#include "server_core/settings/server_settings.h"

namespace vantorel {

// The start of the local hour of `now` and local midnight of its day, both
// seconds since the epoch.
int64_t StartOfLocalHour(int64_t now);
int64_t StartOfLocalDay(int64_t now);

// Queues "Collect Statistics" (hourly from the start of the current hour)
// and, when their periods are not 0, "Resync Identities", "Delete
// Registrations" and "Delete Files" (from local midnight plus their times),
// each with a new id and an interval plan of its period whose next run is
// the first point of that grid after `now`.
void QueueBuiltInJobs(JobScheduler& scheduler, const ServerSettings& settings, int64_t now);

}  // namespace vantorel
