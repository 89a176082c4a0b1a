#pragma once
// What the scheduler's benchmarks run jobs against: a fixed clock, a
// settings file that is absent on purpose, the main connection the
// benchmark hands in, no users and no job threads; and a log that prints
// what the code under measurement reports. The bound a benchmark checks
// applies only to an optimised build without sanitizers.
#include <benchmark/benchmark.h>

#include <QDomDocument>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/log/general_log.h"
#include "scheduler/job_host.h"
#include "scheduler/model/job.h"
#include "server_core/settings/server_settings.h"

namespace bench_support {

// g++ has no __has_feature: its test stays inside a nested #if.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VANTOREL_JOB_BENCH_INSTRUMENTED 1
#endif
#endif
#if defined(NDEBUG) && !defined(VANTOREL_JOB_BENCH_INSTRUMENTED)
inline constexpr bool kJobBenchBoundApplies = true;
#else
inline constexpr bool kJobBenchBoundApplies = false;
#endif

// Prints each message with the benchmark's name, unless `quiet`.
class JobBenchLog final : public NSquemot::GeneralLog {
 public:
  explicit JobBenchLog(const char* program, bool quiet = false) : program_(program), quiet_(quiet) {}
  uint32_t LogText(uint32_t id, const char* text) override {
    if (!quiet_) std::fprintf(stderr, "%s: %u %s\n", program_, id, text != nullptr ? text : "");
    return id;
  }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }

 private:
  const char* program_;
  bool quiet_;
};

class JobBenchHost : public vantorel::JobHost {
 public:
  // The clock stands at `now_ms` (milliseconds since the epoch).
  JobBenchHost(const char* program, int64_t now_ms)
      : now_ms_(now_ms),
        log_(program),
        settings_log_(program, true),
        settings_(vantorel::SettingsSource{&settings_log_, "/nonexistent-vantorel-bench/", "absent", false}) {}
  int64_t Now() const override { return now_ms_ / 1000; }
  int64_t NowMilliseconds() const override { return now_ms_; }
  const vantorel::ServerSettings& Settings() const override { return settings_; }
  NSquemot::GeneralLog& InstanceLog() override { return log_; }
  std::shared_ptr<const NSquemot::LanguageTables> GetMessageTables() const override { return nullptr; }
  vantorel::UserManager* Users() override { return nullptr; }
  vantorel::Database* MainDatabase() override { return database; }
  std::unique_lock<std::recursive_timed_mutex> LockMainDatabase() override {
    return std::unique_lock<std::recursive_timed_mutex>(mutex_);
  }
  [[nodiscard]] bool OpenMainDatabase(std::unique_ptr<vantorel::ServerDatabase>& /*slot*/) override { return false; }
  void WakeMainLoop() override {}
  [[nodiscard]] bool StartJobThread(NSquemot::ThreadRoutineEx /*routine*/, void* /*argument*/) override {
    return false;
  }

  vantorel::ServerSettings& settings() { return settings_; }

  vantorel::Database* database = nullptr;

 private:
  int64_t now_ms_;
  JobBenchLog log_;
  JobBenchLog settings_log_;
  vantorel::ServerSettings settings_;
  std::recursive_timed_mutex mutex_;
};

// The job of kind `Kind` made from the element text `element`, with id 1,
// as the job factory makes a stored job; null, with the benchmark skipped,
// when the element does not parse or the job is invalid.
template <typename Kind>
std::unique_ptr<Kind> MakeBenchJob(benchmark::State& state, vantorel::JobHost& host, const std::string& element,
                                   int64_t user, std::u16string name, int64_t type) {
  QDomDocument document;
  if (!document.setContent(QString::fromStdString(element))) {
    state.SkipWithError("the job element does not parse");
    return nullptr;
  }
  vantorel::JobArguments arguments;
  arguments.host = &host;
  arguments.element = document.documentElement();
  arguments.user = user;
  arguments.id = 1;
  arguments.name = std::move(name);
  arguments.type = type;
  auto job = std::make_unique<Kind>(arguments);
  if (job->IsInvalid()) {
    state.SkipWithError("the job is invalid");
    return nullptr;
  }
  return job;
}

}  // namespace bench_support
