// The scheduler under threads: eight threads insert and delete jobs while
// the main loop's passes start job threads that re-queue their jobs.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "model/job_world.h"
#include "scheduler/job_scheduler.h"

namespace vantorel {
namespace {

// Checks that each job is destroyed exactly once when insertion, deletion and runs overlap. The
// jobs add to shared counters when they are made, run and destroyed, and the counters are atomic
// because several threads do this at once. The test calls RunDueJobs on its own thread until the
// inserting threads are done, makes a few more passes and lets the scheduler go, after which the
// counts must balance.
struct SchedulerLoadCount {
  std::atomic<int> made{0};
  std::atomic<int> destroyed{0};
  std::atomic<int> runs{0};
};

class SchedulerLoadJob final : public Job {
 public:
  SchedulerLoadJob(test_support::FakeJobHost& job_host, JobScheduler& job_scheduler, SchedulerLoadCount& count)
      : Job(&job_host, &job_scheduler, u"Load"), count_(count) {
    count_.made.fetch_add(1);
  }
  ~SchedulerLoadJob() override { count_.destroyed.fetch_add(1); }
  [[nodiscard]] bool Execute() override {
    count_.runs.fetch_add(1);
    return true;
  }

 private:
  SchedulerLoadCount& count_;
};

TEST(JobSchedulerConcurrency, InsertsAndDeletionsBesideTheRunLoop) {
  constexpr int64_t kStart = 1773000000;
  constexpr int kThreads = 8;
  constexpr int kJobsPerThread = 40;
  test_support::FakeJobHost host;
  host.now = kStart;
  SchedulerLoadCount count;
  {
    JobScheduler scheduler(host);
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kJobsPerThread; ++i) {
          auto job = std::make_unique<SchedulerLoadJob>(host, scheduler, count);
          job->id = scheduler.NewJobId();
          // Even threads insert jobs that get a thread of their own, odd ones jobs that the pass
          // runs inline, so deletions meet both kinds.
          job->type = t % 2 == 0 ? kJobTypeImport : kJobTypeInThread;
          job->plan = JobPlan{kPlanInterval, 1};
          job->next_run = kStart + i % 5;
          // The id is copied before the move, since job must not be used once Insert has it.
          const int64_t id = job->id;
          scheduler.Insert(std::move(job), false);
          // Every other job is deleted again, queued or running.
          if (i % 2 == 1) static_cast<void>(scheduler.DeleteJob(id, nullptr, nullptr));
          static_cast<void>(scheduler.IsScanFilesRunning());
        }
        finished.fetch_add(1);
      });
    }
    int64_t now = kStart;
    while (finished.load() < kThreads) {
      static_cast<void>(scheduler.RunDueJobs(false, now));
      static_cast<void>(scheduler.Counters());
      ++now;
      host.now = now;
    }
    for (std::thread& thread : threads) thread.join();
    // Even if the loop above made no pass, now reaches kStart + 5 here, past the latest first due
    // time, kStart + 4.
    for (int pass = 0; pass < 5; ++pass) static_cast<void>(scheduler.RunDueJobs(false, ++now));
    EXPECT_TRUE(scheduler.WaitForJobThreads(std::chrono::seconds(20)));
  }
  EXPECT_EQ(count.made.load(), kThreads * kJobsPerThread);
  // This is checked outside the scheduler's scope because jobs that were not deleted repeat by
  // their plan and go only with the scheduler.
  EXPECT_EQ(count.destroyed.load(), count.made.load());
  EXPECT_GT(count.runs.load(), 0);
}

}  // namespace
}  // namespace vantorel
