#pragma once
// A scheduler on the fake host, with its shared main connection on the
// scripted driver (SQL Server texts), and a test job kind whose run answers
// as the test says or blocks until the test opens its gate.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/job_world.h"
#include "scheduler/job_scheduler.h"
#include "scripted_database_test.h"

namespace vantorel::test_support {

inline constexpr std::chrono::seconds kSchedulerTestWait{20};

// Opened once; every run waiting on it then goes on.
class JobGate {
 public:
  void Open() {
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  // Counts the run as waiting, then waits (bounded) until the gate opens.
  void Pass() {
    std::unique_lock<std::mutex> hold(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait_for(hold, kSchedulerTestWait, [this] { return open_; });
  }
  // Waits (bounded) until `count` runs wait at the gate.
  [[nodiscard]] bool WaitForWaiting(int count) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, kSchedulerTestWait, [&] { return waiting_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int waiting_ = 0;
};

// What a scripted job saw and did; shared with the test, outliving the job.
struct ScriptedJobRecord {
  std::mutex mutex;
  std::vector<uint8_t> rows;  // statuses of the job-log rows, in order
  int runs = 0;
  std::vector<int64_t> order;  // ids of the runs, in order
  int destroyed = 0;
};

class ScriptedJob final : public Job {
 public:
  ScriptedJob(FakeJobHost& job_host, JobScheduler& job_scheduler, std::shared_ptr<ScriptedJobRecord> job_record)
      : Job(&job_host, &job_scheduler, u"Scripted"), record(std::move(job_record)) {}
  ~ScriptedJob() override {
    const std::lock_guard<std::mutex> hold(record->mutex);
    ++record->destroyed;
  }
  [[nodiscard]] bool Execute() override {
    {
      const std::lock_guard<std::mutex> hold(record->mutex);
      ++record->runs;
      record->order.push_back(id);
    }
    if (gate != nullptr) gate->Pass();
    if (run_seconds != 0) static_cast<FakeJobHost*>(host)->now += run_seconds;
    return answer;
  }
  [[nodiscard]] bool LogRun(uint8_t status, std::optional<std::string_view> /*message*/,
                            std::optional<std::string_view> /*output*/) override {
    const std::lock_guard<std::mutex> hold(record->mutex);
    record->rows.push_back(status);
    return true;
  }

  std::shared_ptr<ScriptedJobRecord> record;
  bool answer = true;
  JobGate* gate = nullptr;
  int64_t run_seconds = 0;  // how far the run moves the host's clock
};

class SchedulerWorld : public ScriptedDatabaseTest {
 protected:
  void SetUp() override {
    ScriptedDatabaseTest::SetUp();
    host_.main_database = &db_;
    host_.now = kStart;
  }
  void TearDown() override {
    gate_.Open();
    EXPECT_TRUE(scheduler_.WaitForJobThreads(kSchedulerTestWait));
  }

  // A job of `type`, id `id`, due at `next_run`.
  std::unique_ptr<ScriptedJob> NewJob(int64_t id, int64_t type, int64_t next_run,
                                      const std::shared_ptr<ScriptedJobRecord>& record) {
    auto job = std::make_unique<ScriptedJob>(host_, scheduler_, record);
    job->id = id;
    job->type = type;
    job->user = 7;
    job->next_run = next_run;
    return job;
  }
  size_t Runs(const std::u16string& sql) {
    const auto found = driver_.runs.find(sql);
    return found == driver_.runs.end() ? 0 : found->second;
  }

  static constexpr int64_t kStart = 1773000000;  // a Sunday in March 2026, UTC
  FakeJobHost host_;
  JobGate gate_;
  JobScheduler scheduler_{host_};
};

}  // namespace vantorel::test_support
