// The stand-ins the program runs with until the subsystems behind the
// instance's seams exist.
#include <gtest/gtest.h>

#include <cstddef>

#include "filestores/store_manager.h"
#include "foundation/identity/request_context.h"
#include "foundation/text/utf.h"
#include "foundation/thread/thread_start.h"
#include "instance/instance_fakes.h"
#include "server/seams/instance_seams.h"
#include "server/seams/stand_in_job_scheduler.h"
#include "web/site/web_server.h"

namespace vantorel {
namespace {

// The built-in jobs' plan: an interval whose grid runs through the first
// next run.
TEST(PlannedJob, NextRunIsTheFirstPointOfThePlanAfterNow) {
  struct Case {
    const char* what;
    int64_t period;
    int64_t base;
    int64_t now;
    bool runs;
    int64_t next_run;
  };
  const Case cases[] = {
      {"base still to come", 3600, 10000, 9000, true, 10000},
      {"now on the base", 3600, 10000, 10000, true, 13600},
      {"now between two points", 3600, 10000, 17199, true, 17200},
      {"now on a later point", 3600, 10000, 17200, true, 20800},
      {"no period", 0, 10000, 10001, false, 10000},
      {"no base", 3600, kNoJobTime, 9000, false, kNoJobTime},
  };
  for (const Case& c : cases) {
    PlannedJob job("Plan");
    if (c.period != 0) job.plan = JobPlan{kPlanInterval, static_cast<uint64_t>(c.period)};
    job.next_run = c.base;
    EXPECT_EQ(job.ComputeNextRun(c.now), c.runs) << c.what;
    EXPECT_EQ(job.next_run, c.next_run) << c.what;
  }
}

TEST(StandInJobScheduler, FindsNoStoredJobAndKeepsTheBuiltInJobsInDueOrder) {
  StandInJobScheduler scheduler;
  ASSERT_TRUE(scheduler.LoadJobs());
  EXPECT_EQ(scheduler.JobCount(), 0u);

  // 23:16:40 of a day (UTC figures; the stand-in only keeps what it is given).
  const int64_t day = 1699920000;
  const int64_t now = day + 83800;
  const int64_t hour = day + 82800;
  struct Queued {
    BuiltInJob job;
    const char* name;
    int64_t period;
    int64_t base;
    int64_t id;
    int64_t next_run;
  };
  const Queued queued[] = {
      {BuiltInJob::kCollectStatistics, "Collect Statistics", 3600, hour, 1, hour + 3600},
      {BuiltInJob::kResyncIdentities, "Resync Identities", 86400, day + 7200, 2, day + 86400 + 7200},
      {BuiltInJob::kDeleteRegistrations, "Delete Registrations", 604800, day + 84600, 3, day + 84600},
      {BuiltInJob::kDeleteFiles, "Delete Files", 86400, day, 4, day + 86400},
  };
  auto unplanned = std::make_unique<PlannedJob>("Unplanned");
  scheduler.Insert(std::move(unplanned), 0);
  for (const Queued& q : queued) {
    std::unique_ptr<Job> job = scheduler.NewBuiltInJob(q.job);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(NSquemot::ToUtf8(job->name), q.name);
    EXPECT_EQ(job->id, 0);
    job->id = scheduler.NewJobId();
    job->plan = JobPlan{kPlanInterval, static_cast<uint64_t>(q.period)};
    job->next_run = q.base;
    EXPECT_TRUE(job->ComputeNextRun(now));
    scheduler.Insert(std::move(job), 0);
  }
  EXPECT_EQ(scheduler.JobCount(), 5u);
  EXPECT_EQ(scheduler.RunningJobCount(), 0u);

  // Due order; "Delete Files" is due with "Collect Statistics" and queued
  // after it; a job without a due time goes last.
  const std::vector<const Job*> jobs = scheduler.QueuedJobs();
  ASSERT_EQ(jobs.size(), 5u);
  const int order[] = {2, 0, 3, 1};
  for (size_t i = 0; i < 4; ++i) {
    const Queued& q = queued[order[i]];
    EXPECT_EQ(NSquemot::ToUtf8(jobs[i]->name), q.name);
    EXPECT_EQ(jobs[i]->id, q.id) << q.name;
    EXPECT_EQ(jobs[i]->plan, (JobPlan{kPlanInterval, static_cast<uint64_t>(q.period)})) << q.name;
    EXPECT_EQ(jobs[i]->DueTime(), q.next_run) << q.name;
  }
  EXPECT_EQ(NSquemot::ToUtf8(jobs[4]->name), "Unplanned");

  scheduler.Clear(false);
  EXPECT_EQ(scheduler.JobCount(), 0u);
  EXPECT_TRUE(scheduler.QueuedJobs().empty());
  EXPECT_EQ(scheduler.NewJobId(), 5u);
}

TEST(SeamStatistics, LoadAndFlushAnswerTrueAndLoadNothing) {
  test_support::UnusableInstance unusable;
  const std::unique_ptr<Statistics> made = StandInSeams().statistics(unusable.get());
  Statistics& statistics = *made;
  EXPECT_TRUE(statistics.Load());
  EXPECT_EQ(statistics.CurrentSlotIndex(), kNoStatisticsLoaded);
  EXPECT_FALSE(statistics.IsSlotInUse(0));
  EXPECT_TRUE(statistics.FlushAndClear());
  EXPECT_EQ(statistics.CurrentSlotIndex(), kNoStatisticsLoaded);
}

TEST(StandInSeams, BuildTheStandIns) {
  test_support::UnusableInstance unusable;
  const InstanceSeams seams = StandInSeams();
  EXPECT_NE(dynamic_cast<WebServer*>(seams.web_server(unusable.get()).get()), nullptr);
  EXPECT_NE(dynamic_cast<StandInJobScheduler*>(seams.job_scheduler(unusable.get()).get()), nullptr);
  EXPECT_NE(seams.statistics(unusable.get()), nullptr);
  EXPECT_NE(dynamic_cast<NumberedStoreManager*>(seams.store_manager(unusable.get()).get()), nullptr);
  EXPECT_EQ(seams.listener_setup_thread, &ListenerSetupThread);
}

}  // namespace
}  // namespace vantorel
