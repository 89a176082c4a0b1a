#pragma once
// A log that keeps what it is given, for tests of code that reports into a
// GeneralLog.
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/log/general_log.h"

namespace NSquemot::test_support {

class RecordingLog : public GeneralLog {
 public:
  uint32_t LogText(uint32_t id, const char* text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.emplace_back(id, text != nullptr ? text : "");
    return 0;
  }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }

  std::vector<std::pair<uint32_t, std::string>> Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<uint32_t, std::string>> messages_;
};

}  // namespace NSquemot::test_support
