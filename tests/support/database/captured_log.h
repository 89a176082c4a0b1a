#pragma once
// A log that keeps every line it is given, for checking what an operation
// reported.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/log/general_log.h"

namespace vantorel::test_support {

struct LoggedLine {
  uint32_t id;
  std::string text;  // UTF-8; empty when the message had no text
  bool operator==(const LoggedLine&) const = default;
};

class CapturedLog : public NSquemot::GeneralLog {
 public:
  uint32_t LogText(uint32_t id, const char* text) override;
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }

  std::vector<LoggedLine> lines() const;
  // Lines with this id.
  std::vector<std::string> Texts(uint32_t id) const;
  // Whether any line contains `needle`.
  bool Contains(const std::string& needle) const;

 private:
  mutable std::mutex mutex_;
  std::vector<LoggedLine> lines_;  // guarded by mutex_
};

// The log's lines, one "<id> <text>" each, for failure messages.
std::string Joined(const CapturedLog& log);

}  // namespace vantorel::test_support
