#pragma once
// The four housekeeping jobs every instance runs in its service thread. Two
// raise a request bit that the instance's main loop serves in its next pass;
// Collect Statistics moves the hourly statistics on and Delete Files cleans
// the virtual directories that ask for it. What they touch of the instance
// they reach through BuiltInJobHost, which the composition root implements.
#include <chrono>
#include <cstdint>
#include <functional>
#include <shared_mutex>
#include <string_view>

#include "scheduler/job_scheduler.h"

namespace vantorel {

// A virtual directory whose old files Delete Files removes.
struct DeleteFilesDirectory {
  std::u16string_view path;
  uint8_t age_days = 0;  // 1 to 255
  bool recursive = false;
  bool remove_directories = false;
};

// The most steps Collect Statistics waits for a cache-trim pass to end.
inline constexpr uint32_t kTrimEndWaitSteps = 200;

class BuiltInJobHost {
 public:
  virtual ~BuiltInJobHost() = default;

  // Whether the application context runs a cache-trim pass that has not yet
  // reported its end; false without a context.
  virtual bool TrimPassRunning() = 0;
  // One step of the wait for that report (100 ms; tests shorten it).
  virtual std::chrono::milliseconds TrimWaitStep() const = 0;
  // Moves the instance's hourly statistics on to the next slot.
  virtual void NextStatisticsSlot() = 0;
  // The instance's start-up lock; null without an application context.
  virtual std::shared_mutex* StartupLock() = 0;
  // Sets the application context's request bit that `job` raises (resync
  // identities or purge registrations).
  virtual void RaiseRequest(BuiltInJob job) = 0;
  // Calls `visit` for every virtual directory with a delete age, under the
  // directory table's read hold.
  virtual void VisitDeleteFilesDirectories(const std::function<void(const DeleteFilesDirectory&)>& visit) = 0;
};

// The file-time cut-off (100-ns ticks since 1601) `age_days` days before
// `now` (seconds since 1970).
uint64_t DeleteFilesCutOff(int64_t now, uint8_t age_days);

// The built-in job `kind`, id 0, not yet queued; its run works on `work`
// (none: the run does nothing and succeeds).
std::unique_ptr<Job> MakeBuiltInJob(BuiltInJob kind, JobHost& host, JobScheduler& scheduler, BuiltInJobHost* work);

}  // namespace vantorel
