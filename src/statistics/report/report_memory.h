#pragma once
// The process memory block of the statistics report, mapped from what the
// housekeeping loop last read of the machine and of this process. Linux keeps
// no paged or non-paged pools and no peak of swap use: those figures are 0.
#include <cstdint>

#include "platform/memory_figures.h"

namespace vantorel {

class ProcessMemoryStatus;

struct ReportMemoryFigures {
  uint64_t total = 0;           // MemTotal
  uint64_t avail = 0;           // MemAvailable
  uint64_t avail_page = 0;      // SwapFree
  uint64_t total_virtual = 0;   // the address-space limit
  uint64_t avail_virtual = 0;   // that limit less VmSize
  uint64_t current = 0;         // VmRSS
  uint64_t peak = 0;            // VmHWM
  uint64_t paged = 0;           // no such pool
  uint64_t paged_peak = 0;      // no such pool
  uint64_t non_paged = 0;       // no such pool
  uint64_t non_paged_peak = 0;  // no such pool
  uint64_t pagefile = 0;        // VmSwap
  uint64_t pagefile_peak = 0;   // not kept
  bool operator==(const ReportMemoryFigures&) const = default;
};

// The address space a process has when nothing limits it: the user half of
// the 48-bit addresses of today's 64-bit processors.
inline constexpr uint64_t kUnlimitedAddressSpace = uint64_t{1} << 47;

// `address_space_limit` is the soft RLIMIT_AS, or kUnlimitedAddressSpace.
ReportMemoryFigures MapReportMemory(const NSquemot::SystemMemoryFigures& system,
                                    const NSquemot::ProcessMemoryFigures& process, uint64_t address_space_limit);

// The soft RLIMIT_AS of this process, or kUnlimitedAddressSpace when there is
// none (or it cannot be read).
uint64_t AddressSpaceLimit();

// The figures of `status`, read under its read hold, with this process's
// address-space limit.
ReportMemoryFigures ReadReportMemory(ProcessMemoryStatus& status);

}  // namespace vantorel
