/*
 * Builds the memory figures of the report from the last stored readings and the process's
 * address-space limit. The mapping itself only computes; the lock and the system call are left to
 * the functions around it.
 */
#include "statistics/report/report_memory.h"

#include <sys/resource.h>

#include "server_core/housekeeping/process_memory_status.h"

namespace vantorel {

ReportMemoryFigures MapReportMemory(const NSquemot::SystemMemoryFigures& system,
                                    const NSquemot::ProcessMemoryFigures& process, uint64_t address_space_limit) {
  ReportMemoryFigures figures;
  figures.total = system.total_physical;
  figures.avail = system.available_physical;
  figures.avail_page = system.free_swap;
  figures.total_virtual = address_space_limit;
  // A process past a limit lowered after it grew has nothing left, not a
  // wrapped-around figure.
  figures.avail_virtual = address_space_limit > process.virtual_size ? address_space_limit - process.virtual_size : 0;
  figures.current = process.working_set;
  figures.peak = process.peak_working_set;
  figures.pagefile = process.swap_use;
  return figures;
}

uint64_t AddressSpaceLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnlimitedAddressSpace;
  return static_cast<uint64_t>(limit.rlim_cur);
}

ReportMemoryFigures ReadReportMemory(ProcessMemoryStatus& status) {
  // Both sets are copied under one hold, so they belong together, and the lock is free again
  // before the limit is read.
  status.LockRead();
  const NSquemot::SystemMemoryFigures system = status.system;
  const NSquemot::ProcessMemoryFigures process = status.process;
  status.UnlockRead();
  return MapReportMemory(system, process, AddressSpaceLimit());
}

}  // namespace vantorel
