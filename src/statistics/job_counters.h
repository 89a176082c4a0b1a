#pragma once
// The job scheduler's counters as the statistics read them: a level and
// running totals, added atomically where the jobs run.
#include <cstdint>

namespace vantorel {

struct JobCounters {
  uint64_t jobs = 0;  // scheduled jobs now
  uint64_t force_imports = 0;
  uint64_t imports = 0;
  uint64_t exports = 0;
  uint64_t actions = 0;
  uint64_t services = 0;
  uint64_t requests = 0;
  uint64_t files_word = 0;  // files tested in the low half, deleted in the high
};

}  // namespace vantorel
