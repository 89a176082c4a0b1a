#pragma once
// The one loop of the process that keeps what belongs to no single instance:
// it opens the core database at start and whenever the connection is lost,
// divides the memory budget among the live instances, retunes the HTTP worker
// pool, runs the certificate and outbound-connection maintenance, and decides
// when the process has no instance left to serve.
#include <atomic>
#include <cstdint>

#include "server/housekeeping/core_database_link.h"
#include "server/housekeeping/listener_workers.h"
#include "server_core/housekeeping/housekeeping_event.h"
#include "server_core/housekeeping/process_memory_status.h"
#include "server_core/instances/instance_table.h"
#include "statistics/instance_statistics.h"

namespace vantorel {

// What the loop works on: the process's own by default,
// fakes in tests.
struct HousekeepingContext {
  InstanceTable* instances;
  std::atomic<uint8_t>* flags;      // ProcessFlags
  std::atomic<uint8_t>* countdown;  // the exit countdown's byte
  HousekeepingEvent* event;
  std::atomic<uint32_t>* wait;  // HousekeepingWait
  ProcessMemoryStatus* memory_status;
  const char* system_memory_file;   // of the form of /proc/meminfo
  const char* process_status_file;  // of the form of /proc/self/status
  CoreDatabaseLink* core_database;
  InstanceStatisticsSource* statistics;
  ListenerWorkerFigures* workers;
  HttpMaintenance* http;
};

HousekeepingContext ProcessHousekeepingContext();

// Runs the loop until bit 1 of the context's flags is set (by the loop itself
// once no instance is left). Answers 0.
uint32_t RunHousekeepingLoop(const HousekeepingContext& context);

// The loop of this process as a thread routine (the argument is not used).
uint32_t HousekeepingLoop(void* argument);

// The console run's form: the loop on the calling thread.
uint32_t RunHousekeeping();

// The memory pass alone: reads the figures, sets the next wait and hands each
// live instance its budget. Figures that cannot be read leave everything as
// it was.
void RunMemoryPass(const HousekeepingContext& context);

}  // namespace vantorel
