/*
 * Makes the memory status record on the first call and hands out that same one afterwards.
 */
#include "server_core/housekeeping/process_memory_status.h"

namespace vantorel {

ProcessMemoryStatus& ProcessMemoryStatusRecord() {
  static ProcessMemoryStatus status;
  return status;
}

}  // namespace vantorel
