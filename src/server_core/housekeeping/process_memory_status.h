#pragma once
// The last memory figures the housekeeping loop read, for the statistics
// report. The loop writes them under the write lock; readers take a read hold.
#include "foundation/sync/lock_words.h"
#include "platform/memory_figures.h"

namespace vantorel {

class ProcessMemoryStatus : public NSquemot::LockWords {
 public:
  ProcessMemoryStatus() = default;
  ~ProcessMemoryStatus() = default;
  ProcessMemoryStatus(const ProcessMemoryStatus&) = delete;
  ProcessMemoryStatus& operator=(const ProcessMemoryStatus&) = delete;

  NSquemot::SystemMemoryFigures system;    // guarded by the lock words
  NSquemot::ProcessMemoryFigures process;  // guarded by the lock words
};

// The status of this process.
ProcessMemoryStatus& ProcessMemoryStatusRecord();

}  // namespace vantorel
