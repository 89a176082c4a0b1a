// Jobs on their own threads: what a run leaves behind, the failsafe and the
// congestion delay, deletion of queued and running jobs, a thread that does
// not start, the scan-files question and a Clear while threads end.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scheduler_world.h"
#include "server_core/settings/settings_flags.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

using test_support::JobGate;
using test_support::kSchedulerTestWait;
using test_support::ScriptedJob;
using test_support::ScriptedJobRecord;

class JobThreadTest : public test_support::SchedulerWorld {
 protected:
  // Runs the queue at `now` and waits until its job threads have ended.
  uint32_t RunAndWait(int64_t now) {
    const uint32_t wait = scheduler_.RunDueJobs(false, now);
    EXPECT_TRUE(scheduler_.WaitForJobThreads(kSchedulerTestWait));
    return wait;
  }
};

TEST_F(JobThreadTest, ARunUpdatesTheJobAndRequeuesIt) {
  struct Case {
    const char* name;
    bool answer;
    bool in_db;
    bool failsafe;
    bool relative;
    std::vector<uint8_t> rows;
    int64_t run_number;
    size_t counted;
    int64_t due;  // after a run of 120 s
  };
  const int64_t end = kStart + 120;
  const std::vector<Case> cases = {
      {"success in the table", true, true, false, true, {kJobLogSucceeded}, 2, 1, kStart + 3600},
      {"success", true, false, false, true, {}, 2, 0, kStart + 3600},
      {"failure in the table", false, true, false, true, {kJobLogFailed}, 1, 0, kStart + 3600},
      // A relative failsafe counts from the end of the failed run, an
      // absolute one from its own grid.
      {"failure, relative failsafe", false, true, true, true, {kJobLogFailed}, 1, 0, end + 600},
      {"failure, absolute failsafe", false, false, true, false, {}, 1, 0, kStart + 600},
  };
  for (const Case& c : cases) {
    auto record = std::make_shared<ScriptedJobRecord>();
    driver_.runs.clear();
    host_.now = kStart;
    const uint32_t wakes = host_.wakes.load();
    auto job = NewJob(3, kJobTypeImport, kStart, record);
    job->answer = c.answer;
    job->run_seconds = 120;
    job->plan = JobPlan{kPlanInterval, 3600};
    if (c.in_db) job->SetOptions(kJobInDb);
    if (c.failsafe) {
      job->failsafe = std::make_unique<FailsafePlan>();
      job->failsafe->plan = JobPlan{kPlanInterval, 600};
      job->failsafe->relative = c.relative ? 1 : 0;
      job->failsafe->next_run = c.relative ? kNoJobTime : kStart;
    }
    ScriptedJob* seen = job.get();
    scheduler_.Insert(std::move(job), false);
    // The job is on its thread: nothing is queued until it ends.
    EXPECT_EQ(RunAndWait(kStart), 0U) << c.name;
    ASSERT_EQ(scheduler_.JobCount(), 1U) << c.name;
    EXPECT_EQ(record->rows, c.rows) << c.name;
    EXPECT_EQ(seen->run_number, c.run_number) << c.name;
    EXPECT_EQ(Runs(u"{? = call prjobcount(?,?)}"), c.counted) << c.name;
    EXPECT_EQ((seen->State() & kJobLastFailed) != 0, !c.answer) << c.name;
    EXPECT_FALSE(seen->IsInProgress()) << c.name;
    EXPECT_EQ(seen->DueTime(), c.due) << c.name;
    // Back at the head of the empty queue, the main loop is woken.
    EXPECT_EQ(host_.wakes.load(), wakes + 2) << c.name;
    scheduler_.Clear(false);
  }
}

// Under congestion (more running jobs than twice the helper threads) a job
// is planned up to 4 s per running job later; otherwise as its plan says.
TEST_F(JobThreadTest, TheCongestionDelay) {
  struct Case {
    const char* name;
    bool flag;
    uint16_t helpers;
    bool delayed;
  };
  const std::vector<Case> cases = {
      {"on, congested", true, 0, true},
      {"on, helpers enough", true, 1, false},
      {"off", false, 0, false},
  };
  for (const Case& c : cases) {
    host_.MutableSettings().SetFlag(flag::cron_congestion_delay, c.flag);
    host_.MutableSettings().helper_thread_count = c.helpers;
    auto record = std::make_shared<ScriptedJobRecord>();
    auto job = NewJob(3, kJobTypeExport, kStart, record);
    job->plan = JobPlan{kPlanInterval, 1};
    ScriptedJob* seen = job.get();
    scheduler_.Insert(std::move(job), false);
    int64_t now = kStart;
    int later = 0;
    for (int run = 0; run < 24; ++run) {
      host_.now = now;
      RunAndWait(now);
      const int64_t step = seen->next_run - now;
      EXPECT_GE(step, 1) << c.name;
      EXPECT_LE(step, c.delayed ? 4 : 1) << c.name;
      if (step > 1) ++later;
      now = seen->next_run;
    }
    EXPECT_EQ(later > 0, c.delayed) << c.name;
    EXPECT_EQ(record->runs, 24) << c.name;
    scheduler_.Clear(false);
  }
}

TEST_F(JobThreadTest, DeleteJobByUserTypeAndPlace) {
  host_.SetUsers({{7, u"author", {}},
                  {20, u"admin", {kRightAdmin}},
                  {21, u"importer", {kRightImport}},
                  {22, u"manager", {kRightManage}},
                  {23, u"nobody", {}}});
  struct Case {
    const char* name;
    int64_t user;  // 0: an internal caller
    int64_t type;
    bool running;
    bool deleted;
  };
  const std::vector<Case> cases = {
      {"internal", 0, kJobTypeManage, false, true},
      {"the author", 7, kJobTypeManage, false, true},
      {"manage right, manage job", 22, kJobTypeManage, false, false},
      {"manage right, scan files", 22, kJobTypeScanFiles, false, true},
      {"manage right, service", 22, kJobTypeService, false, true},
      {"manage right, optimize files", 22, kJobTypeOptimizeFiles, false, false},
      {"manage right, store", 22, kJobTypeStore, false, false},
      {"import right, import", 21, kJobTypeImport, false, true},
      {"import right, export", 21, kJobTypeExport, false, false},
      {"admin, forced import", 20, kJobTypeForceImport, false, true},
      {"no right", 23, kJobTypeImport, false, false},
      {"running, import right", 21, kJobTypeImport, true, true},
      {"running, the author", 7, kJobTypeRequest, true, true},
      {"running, no right", 23, kJobTypeImport, true, false},
  };
  for (const Case& c : cases) {
    auto record = std::make_shared<ScriptedJobRecord>();
    driver_.runs.clear();
    JobGate gate;
    auto job = NewJob(9, c.type, c.running ? kStart : kStart + 1000, record);
    job->plan = JobPlan{kPlanInterval, 3600};
    job->SetState(kJobHasRow);
    job->gate = &gate;
    scheduler_.Insert(std::move(job), false);
    if (c.running) {
      EXPECT_EQ(scheduler_.RunDueJobs(false, kStart), 0U) << c.name;
      ASSERT_TRUE(gate.WaitForWaiting(1)) << c.name;
    }
    const UserEntry* user = c.user != 0 ? host_.users->FindUserByKey(c.user) : nullptr;
    ASSERT_TRUE(c.user == 0 || user != nullptr) << c.name;
    EXPECT_FALSE(scheduler_.DeleteJob(10, user, nullptr)) << c.name;
    EXPECT_EQ(scheduler_.DeleteJob(9, user, nullptr), c.deleted) << c.name;
    EXPECT_EQ(Runs(u"{? = call prdeljob(?)}"), c.deleted ? 1U : 0U) << c.name;
    gate.Open();
    ASSERT_TRUE(scheduler_.WaitForJobThreads(kSchedulerTestWait)) << c.name;
    // A deleted job goes, a running one after its run; the others stay.
    EXPECT_EQ(scheduler_.JobCount(), c.deleted ? 0U : 1U) << c.name;
    EXPECT_EQ(record->destroyed, c.deleted ? 1 : 0) << c.name;
    EXPECT_EQ(record->runs, c.running ? 1 : 0) << c.name;
    scheduler_.Clear(false);
  }
}

// A thread that does not start leaves the job queued, not in progress, a
// minute later, and says so in the instance log.
TEST_F(JobThreadTest, AJobWhoseThreadDoesNotStartComesBackAMinuteLater) {
  auto record = std::make_shared<ScriptedJobRecord>();
  auto job = NewJob(5, kJobTypeImport, kStart, record);
  ScriptedJob* seen = job.get();
  scheduler_.Insert(std::move(job), false);
  host_.refuse_threads = true;
  EXPECT_EQ(scheduler_.RunDueJobs(false, kStart + 2), 60000U);
  EXPECT_EQ(record->runs, 0);
  EXPECT_FALSE(seen->IsInProgress());
  EXPECT_EQ(seen->next_run, kStart + 62);
  EXPECT_EQ(scheduler_.RunningJobCount(), 0U);
  EXPECT_EQ(host_.instance_log.Lines(), (std::vector<test_support::JobLoggedLine>{{1000992, "5"}}));

  host_.refuse_threads = false;
  EXPECT_EQ(RunAndWait(kStart + 62), 0U);
  EXPECT_EQ(record->runs, 1);
  EXPECT_EQ(record->destroyed, 1);  // no plan: it goes after its run
}

TEST_F(JobThreadTest, ScanFilesRunsWhileItsJobExecutes) {
  auto record = std::make_shared<ScriptedJobRecord>();
  EXPECT_FALSE(scheduler_.IsScanFilesRunning());
  for (const int64_t type : {kJobTypeImport, kJobTypeScanFiles}) {
    JobGate gate;
    auto job = NewJob(type, type, kStart, record);
    job->gate = &gate;
    scheduler_.Insert(std::move(job), false);
    EXPECT_EQ(scheduler_.RunDueJobs(false, kStart), 0U);
    ASSERT_TRUE(gate.WaitForWaiting(1));
    EXPECT_EQ(scheduler_.IsScanFilesRunning(), type == kJobTypeScanFiles);
    EXPECT_EQ(scheduler_.RunningJobCount(), 1U);
    gate.Open();
    ASSERT_TRUE(scheduler_.WaitForJobThreads(kSchedulerTestWait));
    EXPECT_FALSE(scheduler_.IsScanFilesRunning());
  }
}

// 64 jobs on threads that end while Clear waits for them: nothing deadlocks,
// each job is destroyed once, and only the rows of deleted jobs go.
TEST_F(JobThreadTest, ClearWhileJobThreadsEnd) {
  constexpr int kJobs = 64;
  constexpr int kDeleted = 8;
  std::vector<std::shared_ptr<ScriptedJobRecord>> records;
  for (int i = 0; i < kJobs; ++i) {
    records.push_back(std::make_shared<ScriptedJobRecord>());
    auto job = NewJob(100 + i, kJobTypeImport, kStart, records.back());
    job->plan = JobPlan{kPlanInterval, 60};
    job->SetState(kJobHasRow);
    job->SetOptions(kJobInDb);
    job->gate = &gate_;
    scheduler_.Insert(std::move(job), false);
  }
  // A few stay queued.
  for (int i = 0; i < 4; ++i) {
    records.push_back(std::make_shared<ScriptedJobRecord>());
    auto job = NewJob(200 + i, kJobTypeImport, kStart + 3600, records.back());
    job->SetState(kJobHasRow);
    scheduler_.Insert(std::move(job), false);
  }
  EXPECT_EQ(scheduler_.RunDueJobs(false, kStart), 3600000U);
  ASSERT_TRUE(gate_.WaitForWaiting(kJobs));
  for (int i = 0; i < kDeleted; ++i) EXPECT_TRUE(scheduler_.DeleteJob(100 + i, nullptr, nullptr));
  ASSERT_EQ(Runs(u"{? = call prdeljob(?)}"), static_cast<size_t>(kDeleted));

  std::thread clearing([this] { scheduler_.Clear(false); });
  gate_.Open();
  clearing.join();
  EXPECT_EQ(scheduler_.JobCount(), 0U);
  EXPECT_EQ(scheduler_.RunningJobCount(), 0U);
  for (const auto& record : records) EXPECT_EQ(record->destroyed, 1);
  EXPECT_EQ(Runs(u"{? = call prdeljob(?)}"), static_cast<size_t>(kDeleted));
}

}  // namespace
}  // namespace vantorel
