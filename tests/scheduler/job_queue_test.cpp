// The queue and the run loop: order by due time, the wait the main loop is
// given, the wake, and every way RunDueJobs treats a due job.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "scheduler_world.h"

namespace vantorel {
namespace {

using test_support::ScriptedJob;
using test_support::ScriptedJobRecord;

class JobQueueTest : public test_support::SchedulerWorld {};

TEST_F(JobQueueTest, OrderWaitAndWake) {
  auto record = std::make_shared<ScriptedJobRecord>();
  // An empty queue: no wait.
  EXPECT_EQ(scheduler_.RunDueJobs(false, kStart), 0U);

  // Equal due times keep their order of insertion; a new head wakes the
  // main loop, a job behind it does not, nor does an insertion under the
  // caller's lock.
  struct Insertion {
    int64_t id;
    int64_t due;
    bool held;
    uint32_t wakes;
  };
  const std::vector<Insertion> insertions = {
      {1, kStart + 100, false, 1}, {2, kStart + 100, false, 1}, {3, kStart + 50, false, 2},
      {4, kStart + 50, false, 2},  {5, kStart + 10, true, 2},   {6, kStart + 300, false, 2},
  };
  for (const Insertion& insertion : insertions) {
    auto job = NewJob(insertion.id, kJobTypeInThread, insertion.due, record);
    job->plan = JobPlan{kPlanInterval, 1000};
    scheduler_.Insert(std::move(job), insertion.held);
    EXPECT_EQ(host_.wakes.load(), insertion.wakes) << insertion.id;
  }
  EXPECT_EQ(scheduler_.JobCount(), 6U);
  // The wait runs to the head's due time.
  EXPECT_EQ(scheduler_.RunDueJobs(false, kStart), 10000U);

  // A job whose last run failed is due by its earlier failsafe run, in the
  // order and in the wait.
  auto failed = NewJob(7, kJobTypeInThread, kStart + 200, record);
  failed->failsafe = std::make_unique<FailsafePlan>();
  failed->failsafe->next_run = kStart + 5;
  failed->SetState(kJobLastFailed);
  scheduler_.Insert(std::move(failed), false);
  EXPECT_EQ(host_.wakes.load(), 3U);
  EXPECT_EQ(scheduler_.RunDueJobs(false, kStart), 5000U);

  // A pass runs the six due jobs; 7, without a plan, goes; the others move
  // on by their plans behind 6, which is next.
  EXPECT_EQ(scheduler_.RunDueJobs(false, kStart + 150), 150000U);
  EXPECT_EQ(record->order, (std::vector<int64_t>{7, 5, 3, 4, 1, 2}));
  EXPECT_EQ(record->destroyed, 1);
  EXPECT_EQ(scheduler_.JobCount(), 6U);

  EXPECT_EQ(scheduler_.NewJobId(), 1);
  EXPECT_EQ(scheduler_.NewJobId(), 2);
}

// One due job per case, run by RunDueJobs (built-in jobs inline): what it
// logs, its run number and flags, and whether and when it is queued again.
TEST_F(JobQueueTest, EveryBranchOfADueJob) {
  constexpr int64_t kNow = kStart + 1000;
  constexpr int64_t kNone = -2;  // the job is gone
  struct Case {
    const char* name;
    bool paused = false;
    uint8_t state = 0;
    bool in_db = false;
    JobPlan plan = {};
    bool failsafe = false;
    bool relative = true;
    int64_t end_time = kNoJobTime;
    bool answer = true;
    int64_t type = kJobTypeInThread;
    // Expected.
    int runs = 0;
    std::vector<uint8_t> rows = {};
    int64_t run_number = 1;
    bool last_failed = false;
    int64_t due = kNone;
    size_t counted = 0;  // run-count updates
  };
  const JobPlan hourly{kPlanInterval, 3600};
  const std::vector<Case> cases = {
      {.name = "deleted", .state = kJobDeleted, .plan = hourly},
      {.name = "validity ended", .plan = hourly, .end_time = kNow - 1},
      {.name = "validity ends now", .plan = hourly, .end_time = kNow, .runs = 1, .run_number = 2, .due = kNow + 1},
      // Paused, not when-paused.
      {.name = "paused, plan",
       .paused = true,
       .in_db = true,
       .plan = hourly,
       .rows = {kJobLogSkipped},
       .due = kNow + 3600},
      {.name = "paused, plan, not in the table", .paused = true, .plan = hourly, .due = kNow + 3600},
      {.name = "paused, no plan", .paused = true, .in_db = true, .rows = {kJobLogSkipped}},
      {.name = "paused, failsafe",
       .paused = true,
       .plan = hourly,
       .failsafe = true,
       .rows = {},
       .last_failed = true,
       .due = kNow + 600},
      {.name = "paused, absolute failsafe",
       .paused = true,
       .plan = hourly,
       .failsafe = true,
       .relative = false,
       .last_failed = true,
       .due = kNow + 600},
      {.name = "paused, when-off",
       .paused = true,
       .state = kJobWhenOff,
       .in_db = true,
       .plan = hourly,
       .rows = {kJobLogSkipped},
       .last_failed = true,
       .due = kNow + 60},
      {.name = "paused, when-off without plan",
       .paused = true,
       .state = kJobWhenOff,
       .last_failed = true,
       .due = kNow + 60},
      {.name = "paused, when-paused",
       .paused = true,
       .state = kJobWhenPaused,
       .plan = hourly,
       .runs = 1,
       .run_number = 2,
       .due = kNow + 3600},
      // Built-in runs.
      {.name = "success in the table",
       .in_db = true,
       .plan = hourly,
       .runs = 1,
       .rows = {kJobLogSucceeded},
       .run_number = 2,
       .due = kNow + 3600,
       .counted = 1},
      {.name = "success", .plan = hourly, .runs = 1, .run_number = 2, .due = kNow + 3600},
      {.name = "success, last run", .runs = 1, .run_number = 2},
      {.name = "failure in the table",
       .in_db = true,
       .plan = hourly,
       .answer = false,
       .runs = 1,
       .rows = {kJobLogFailed},
       .last_failed = true,
       .due = kNow + 3600},
      {.name = "failure", .plan = hourly, .answer = false, .runs = 1, .last_failed = true, .due = kNow + 3600},
      {.name = "failure with failsafe",
       .plan = hourly,
       .failsafe = true,
       .answer = false,
       .runs = 1,
       .last_failed = true,
       .due = kNow + 600},
      {.name = "failure, last run", .answer = false, .runs = 1, .last_failed = true},
  };
  for (const Case& c : cases) {
    auto record = std::make_shared<ScriptedJobRecord>();
    driver_.runs.clear();
    auto job = NewJob(1, c.type, kNow, record);
    job->SetState(c.state);
    if (c.in_db) job->SetOptions(kJobInDb);
    job->plan = c.plan;
    job->end_time = c.end_time;
    job->answer = c.answer;
    if (c.failsafe) {
      // Every 10 minutes; the relative one counts from the due run.
      job->failsafe = std::make_unique<FailsafePlan>();
      job->failsafe->plan = JobPlan{kPlanInterval, 600};
      job->failsafe->relative = c.relative ? 1 : 0;
      job->failsafe->next_run = c.relative ? kNoJobTime : kNow;
    }
    ScriptedJob* seen = job.get();
    scheduler_.Insert(std::move(job), false);
    const uint32_t wait = scheduler_.RunDueJobs(c.paused, kNow);
    EXPECT_EQ(record->runs, c.runs) << c.name;
    EXPECT_EQ(record->rows, c.rows) << c.name;
    EXPECT_EQ(Runs(u"{? = call prjobcount(?,?)}"), c.counted) << c.name;
    if (c.due == kNone) {
      EXPECT_EQ(record->destroyed, 1) << c.name;
      EXPECT_EQ(wait, 0U) << c.name;
      continue;
    }
    ASSERT_EQ(record->destroyed, 0) << c.name;
    EXPECT_EQ(seen->run_number, c.run_number) << c.name;
    EXPECT_EQ((seen->State() & kJobLastFailed) != 0, c.last_failed) << c.name;
    EXPECT_FALSE(seen->IsInProgress()) << c.name;
    EXPECT_EQ(seen->DueTime(), c.due) << c.name;
    EXPECT_EQ(wait, static_cast<uint32_t>((c.due - kNow) * 1000)) << c.name;
    scheduler_.Clear(false);
  }
}

// A job whose row cannot be removed stays, deleted, and comes due a minute
// later; once the row goes, so does the job.
TEST_F(JobQueueTest, ADropWhoseDeletionFailsComesBackAMinuteLater) {
  auto record = std::make_shared<ScriptedJobRecord>();
  driver_.responses[u"{? = call prdeljob(?)}"] = {.code = SQL_ERROR, .diagnostics = {{u"08S01", 1, u"link down"}}};
  auto job = NewJob(4, kJobTypeInThread, kStart, record);
  job->SetState(kJobDeleted | kJobHasRow);
  scheduler_.Insert(std::move(job), false);
  EXPECT_EQ(scheduler_.RunDueJobs(false, kStart + 5), 60000U);
  EXPECT_EQ(record->runs, 0);
  EXPECT_EQ(scheduler_.JobCount(), 1U);
  EXPECT_EQ(scheduler_.RunDueJobs(false, kStart + 30), 35000U);  // not yet due

  driver_.responses.clear();
  EXPECT_EQ(scheduler_.RunDueJobs(false, kStart + 65), 0U);
  EXPECT_EQ(record->destroyed, 1);
  EXPECT_EQ(Runs(u"{? = call prdeljob(?)}"), 2U);
  EXPECT_EQ(record->runs, 0);
}

}  // namespace
}  // namespace vantorel
