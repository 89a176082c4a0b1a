// The cases of a job's schedule that are easiest to get wrong, each built
// from its job element and followed through its next runs in Prague's zone.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <cstdint>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include "job_world.h"
#include "local_time_zone.h"

namespace vantorel {
namespace {

using test_support::FakeJobHost;
using test_support::JobElement;
using test_support::LocalWallTime;
using test_support::RecordingJob;

// Builds jobs from XML attributes with ConstructFromXml and checks whether each is valid, when it
// first runs and when its validity ends. A valid job is then taken through its steps:
// ComputeNextRun is called on the same object with a given time, so a step starts from the next
// run that the step before it left. Users and clock come from a fake host made anew for each case.
struct EdgeStep {
  int64_t now;   // the time the next run is computed at
  bool runs;     // what the computation answers
  int64_t next;  // the next run after it
};

struct EdgeCase {
  const char* what;
  int64_t user;  // 1 administrator, 2 without the repeat right
  std::optional<int64_t> impersonator;
  std::vector<std::pair<const char*, const char*>> attributes;
  int64_t now;  // the clock at construction
  bool valid;
  int64_t next_run = kNoJobTime;  // after construction, when valid
  int64_t end_time = kNoJobTime;
  std::vector<EdgeStep> steps = {};
};

TEST(JobEdgeCasesTest, SchedulesFromTheirJobElements) {
  // Created before the first LocalWallTime call, because the expected times are wall times in
  // Prague.
  const NSquemot::LocalTimeZone zone("Europe/Prague");
  const int64_t now = LocalWallTime(2026, 1, 14, 10);
  // The same second as now, under the name that the hourly cases count from: ten + 9000 is 12:30,
  // ten + 10800 is 13:00 and ten + 12600 is 13:30.
  const int64_t ten = LocalWallTime(2026, 1, 14, 10);
  // An hourly job from 10:00 computed at 12:30 stays on its grid and runs at 13:00; counted from
  // the run's end it runs at 13:30. A month after 31 January is 31 February, which rolls over to 3
  // March, and the 3rd is kept from then on, at 10:00 local time even across the change to summer
  // time. With each-2weeks-mo-fr, Monday 19 January leads to Friday the 23rd of the same week,
  // then past a whole week to Monday 2 February.
  const EdgeCase cases[] = {
      {"daily without the repeat right", 2, std::nullopt, {{"repeat", "daily"}}, now, false},
      {"a failsafe of each-10minutes without the repeat right",
       2,
       std::nullopt,
       {{"failsafe", "each-10minutes"}},
       now,
       true,
       now},
      {"to- alone", 1, std::nullopt, {{"validity", "to-2030-01-01"}}, now, false},
      {"from- and to-",
       1,
       std::nullopt,
       {{"validity", "from-2030-01-01 to-2030-02-01"}},
       now,
       true,
       LocalWallTime(2030, 1, 1),
       LocalWallTime(2030, 2, 1)},
      {"today",
       1,
       std::nullopt,
       {{"validity", "today"}},
       LocalWallTime(2024, 5, 10, 14),
       true,
       LocalWallTime(2024, 5, 10, 14),
       LocalWallTime(2024, 5, 11)},
      {"each-0days", 1, std::nullopt, {{"repeat", "each-0days"}}, now, false},
      {"each-days",
       1,
       std::nullopt,
       {{"repeat", "each-days"}},
       now,
       true,
       now,
       kNoJobTime,
       {{now + 60, true, now + 86400}}},
      {"an hourly grid computed at 12:30",
       1,
       std::nullopt,
       {{"repeat", "hourly"}},
       ten,
       true,
       ten,
       kNoJobTime,
       {{ten + 9000, true, ten + 10800}}},
      {"the same counted from the run's end",
       1,
       std::nullopt,
       {{"repeat", "hourly"}, {"sched-from-end", "TRUE"}},
       ten,
       true,
       ten,
       kNoJobTime,
       {{ten + 9000, true, ten + 12600}}},
      {"each-1months from 31 January",
       1,
       std::nullopt,
       {{"validity", "from-2026-01-31 10:00:00"}, {"repeat", "each-1months"}},
       now,
       true,
       LocalWallTime(2026, 1, 31, 10),
       kNoJobTime,
       {{LocalWallTime(2026, 2, 1), true, LocalWallTime(2026, 3, 3, 10)},
        {LocalWallTime(2026, 3, 4), true, LocalWallTime(2026, 4, 3, 10)}}},
      {"each-2weeks-mo-fr from a Monday",
       1,
       std::nullopt,
       {{"validity", "from-2026-01-19 08:00"}, {"repeat", "each-2weeks-mo-fr"}},
       now,
       true,
       LocalWallTime(2026, 1, 19, 8),
       kNoJobTime,
       {{LocalWallTime(2026, 1, 19, 8), true, LocalWallTime(2026, 1, 23, 8)},
        {LocalWallTime(2026, 1, 23, 8), true, LocalWallTime(2026, 2, 2, 8)}}},
      {"a future Wednesday with only Monday in the mask",
       1,
       std::nullopt,
       {{"validity", "from-2026-01-21 08:00"}, {"repeat", "each-1weeks-mo"}},
       now,
       true,
       LocalWallTime(2026, 1, 26, 8)},
      {"a next run after the end",
       1,
       std::nullopt,
       {{"validity", "from-2026-01-14 10:00 to-2026-01-14 12:15"}, {"repeat", "hourly"}},
       now,
       true,
       ten,
       LocalWallTime(2026, 1, 14, 12, 15),
       {{ten + 7200, true, LocalWallTime(2026, 1, 14, 12, 15) + 1},
        {LocalWallTime(2026, 1, 14, 12, 15) + 1, false, LocalWallTime(2026, 1, 14, 12, 15) + 1}}},
      {"run-as from an impersonated request", 1, 1, {{"run-as", "1"}}, now, false},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeJobHost host;
    host.SetUsers({{1, u"admin", {kRightAdmin}}, {2, u"plain", {kRightRequests}}});
    // The clock is set before construction because the first run can depend on it: the "today"
    // case starts at 14:00, the time of the clock, and ends at the next midnight.
    host.now = c.now;
    RecordingJob job(host);
    QDomDocument document;
    JobArguments arguments;
    arguments.host = &host;
    arguments.type = kJobTypeRequest;
    arguments.user = c.user;
    arguments.impersonator = c.impersonator;
    job.ConstructFromXml(arguments, JobElement(document, c.attributes));
    ASSERT_EQ(job.IsInvalid(), !c.valid);
    // An invalid job has no schedule to compare, so its case leaves next_run, end_time and steps
    // at their defaults.
    if (!c.valid) continue;
    EXPECT_EQ(job.next_run, c.next_run);
    EXPECT_EQ(job.end_time, c.end_time);
    for (const EdgeStep& step : c.steps) {
      // False means that no run is left. With an end at 12:15, the step at 12:00 puts next_run at
      // 12:15:01, one second past the end; the step at that time answers false and leaves next_run
      // alone.
      EXPECT_EQ(job.ComputeNextRun(step.now), step.runs) << step.now;
      EXPECT_EQ(job.next_run, step.next) << step.now;
    }
  }

  // Ids the message table does not know never reach the instance log.
  FakeJobHost host;
  // The table is loaded but holds a different id, so the 0 answered below comes from the lookup
  // and not from an empty table.
  host.SetMessages({{2000001, "Známá zpráva"}});
  RecordingJob job(host);
  EXPECT_EQ(job.LogText(2999999, "x"), 0U);
  EXPECT_TRUE(host.instance_log.Lines().empty());
}

}  // namespace
}  // namespace vantorel
