// The stand-ins the program runs with until the subsystems behind the
// instance's seams exist.
#include <gtest/gtest.h>

#include <cstddef>

#include "filestores/store_manager.h"
#include "foundation/identity/request_context.h"
#include "foundation/text/utf.h"
#include "foundation/thread/thread_start.h"
#include "instance/instance_fakes.h"
#include "scheduler/job_scheduler.h"
#include "server/seams/instance_seams.h"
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

// Without a main database no hour can be read: the load answers false, to be
// tried again at the next start-up pass, and leaves the ring on the clock's
// hours with nothing in them; a flush with nothing unsaved writes nothing.
TEST(SeamStatistics, ALoadWithoutADatabaseAnswersFalseAndFillsNothing) {
  test_support::UnusableInstance unusable;
  const std::unique_ptr<Statistics> made = StandInSeams().statistics(unusable.get());
  Statistics& statistics = *made;
  EXPECT_FALSE(statistics.Load());
  EXPECT_EQ(statistics.CurrentSlotIndex(), kStatisticsSlotCount - 1);
  EXPECT_FALSE(statistics.IsSlotInUse(0));
  EXPECT_NE(statistics.SlotAt(kStatisticsSlotCount - 1).key, 0);
  EXPECT_TRUE(statistics.FlushAndClear());
}

TEST(StandInSeams, BuildTheStandIns) {
  test_support::UnusableInstance unusable;
  const InstanceSeams seams = StandInSeams();
  EXPECT_NE(dynamic_cast<WebServer*>(seams.web_server(unusable.get()).get()), nullptr);
  EXPECT_NE(seams.job_scheduler(unusable.get()), nullptr);
  EXPECT_NE(seams.statistics(unusable.get()), nullptr);
  EXPECT_NE(dynamic_cast<NumberedStoreManager*>(seams.store_manager(unusable.get()).get()), nullptr);
  EXPECT_EQ(seams.listener_setup_thread, &ListenerSetupThread);
}

}  // namespace
}  // namespace vantorel
