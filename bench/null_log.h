#pragma once
// A log that drops everything, for benchmarks whose code under test logs.
#include <cstddef>
#include <cstdint>

#include "foundation/log/general_log.h"

namespace bench_support {

class NullLog : public NSquemot::GeneralLog {
 public:
  uint32_t LogText(uint32_t /*id*/, const char* /*text*/) override { return 0; }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }
};

}  // namespace bench_support
