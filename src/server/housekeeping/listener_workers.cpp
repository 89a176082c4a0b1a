/*
 * Creates the process's maintenance object on the first call and returns that same object
 * afterwards.
 */
#include "server/housekeeping/listener_workers.h"

#include "server_core/housekeeping/housekeeping_event.h"

namespace vantorel {

HttpMaintenance& ProcessPoolAgingMaintenance() {
  static PoolAgingMaintenance maintenance(ProcessHttpClientPool(), HousekeepingWait());
  return maintenance;
}

}  // namespace vantorel
