#pragma once
// Instance services for tests: a log that records what it is given, an owner
// that hands it out, a service of a chosen kind, and a scope that sets the
// process's console mode.
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/log/general_log.h"
#include "server_core/process/process_flags.h"
#include "server_core/service/instance_service.h"

namespace vantorel::test_support {

class ControlLog : public NSquemot::GeneralLog {
 public:
  uint32_t LogText(uint32_t id, const char* text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.emplace_back(id, text != nullptr ? text : "");
    return 0;
  }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }

  std::vector<std::pair<uint32_t, std::string>> Entries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<uint32_t, std::string>> entries_;
};

class ControlLogOwner : public InstanceServiceOwner {
 public:
  NSquemot::GeneralLog& ServiceLog() override { return log; }
  ControlLog log;
};

class KindService : public InstanceService {
 public:
  KindService(InstanceServiceOwner& owner, const char* name, const char* kind)
      : InstanceService(
            owner, name,
            std::string(kind) == "main" ? NSquemot::ServiceRole::kInstanceMain : NSquemot::ServiceRole::kSubService),
        kind_(kind) {}
  ~KindService() override { LeaveControlRegistry(); }
  const char* KindWord() const override { return kind_; }

 private:
  const char* kind_;
};

// Sets or clears the console-mode bit for the scope's life.
class ConsoleModeScope {
 public:
  explicit ConsoleModeScope(bool console) : before_(IsProcessConsoleMode()) { Apply(console); }
  ~ConsoleModeScope() { Apply(before_); }
  ConsoleModeScope(const ConsoleModeScope&) = delete;
  ConsoleModeScope& operator=(const ConsoleModeScope&) = delete;

  static void Apply(bool console) {
    if (console) {
      ProcessFlags().fetch_or(kProcessConsoleMode);
    } else {
      ProcessFlags().fetch_and(static_cast<uint8_t>(~kProcessConsoleMode));
    }
  }

 private:
  bool before_;
};

}  // namespace vantorel::test_support
