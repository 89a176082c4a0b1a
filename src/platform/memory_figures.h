#pragma once
// The memory figures of the machine and of this process, read from the
// kernel's text files (values there are in KiB; here they are bytes).
#include <cstdint>

namespace NSquemot {

inline constexpr const char* kSystemMemoryFile = "/proc/meminfo";
inline constexpr const char* kProcessStatusFile = "/proc/self/status";

struct SystemMemoryFigures {
  uint64_t total_physical = 0;      // MemTotal
  uint64_t available_physical = 0;  // MemAvailable
  uint64_t total_swap = 0;          // SwapTotal (0 without swap)
  uint64_t free_swap = 0;           // SwapFree
};

struct ProcessMemoryFigures {
  uint64_t working_set = 0;       // VmRSS
  uint64_t peak_working_set = 0;  // VmHWM
  uint64_t swap_use = 0;          // VmSwap (0 where the kernel leaves it out)
  uint64_t virtual_size = 0;      // VmSize: the address space in use (0 where left out)
};

// Reads a file of the form of /proc/meminfo. False when it cannot be read, or
// when the total or the available memory is missing, unreadable or the total
// is 0.
[[nodiscard]] bool ReadSystemMemoryFigures(const char* path, SystemMemoryFigures& figures);

// Reads a file of the form of /proc/self/status. False when it cannot be read
// or the resident or peak resident size is missing or unreadable.
[[nodiscard]] bool ReadProcessMemoryFigures(const char* path, ProcessMemoryFigures& figures);

}  // namespace NSquemot
