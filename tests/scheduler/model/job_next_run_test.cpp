// The next run of each plan kind in Prague's zone: the interval grid,
// calendar steps across month ends, leap years and both clock changes,
// weekly walks over day masks, the end of validity, the failsafe plan's
// share of the due time, and the run before the next one.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <memory>

#include "job_world.h"
#include "local_time_zone.h"

namespace vantorel {
namespace {

using test_support::FakeJobHost;
using test_support::LocalWallTime;
using test_support::RecordingJob;

constexpr const char* kNextRunZone = "Europe/Prague";
constexpr int64_t kNextRunHour = 3600;

// One call of ComputeNextRun: the job's state before it, the clock, and the expected return value
// and next run. The field expected is compared even when runs is false, so such rows also show
// that the stored time stays as it was.
struct NextRunCase {
  const char* what;
  JobPlan plan;
  int64_t next_run;  // before
  int64_t now;
  bool runs;
  int64_t expected;  // the next run after
  bool from_end = false;
  int64_t end_time = kNoJobTime;
};

void NextRunCheck(const NextRunCase& c) {
  SCOPED_TRACE(c.what);
  FakeJobHost host;
  host.now = c.now;
  RecordingJob job(host);
  job.plan = c.plan;
  job.next_run = c.next_run;
  job.end_time = c.end_time;
  if (c.from_end) job.SetOptions(kJobFromEnd);
  // 0 takes the host's clock.
  EXPECT_EQ(job.ComputeNextRun(0), c.runs);
  EXPECT_EQ(job.next_run, c.expected);
}

// The next run is the first grid point strictly after now, counted from the old next run: 10:00
// hourly at 12:30 gives 13:00, and a 7-second grid at 100 seconds gives 15 * 7 = 105. kJobFromEnd
// counts from now instead and gives 13:30. A run exactly on the grid moves a full interval, while
// one second before 10:00 nothing moves.
TEST(JobNextRunTest, IntervalGrid) {
  const NSquemot::LocalTimeZone zone(kNextRunZone);
  const int64_t ten = LocalWallTime(2026, 1, 14, 10);
  const JobPlan hourly{kPlanInterval, 3600};
  const NextRunCase cases[] = {
      {"the next point of the grid", hourly, ten, ten + 2 * kNextRunHour + 1800, true, ten + 3 * kNextRunHour},
      {"from the end of the run", hourly, ten, ten + 2 * kNextRunHour + 1800, true, ten + 3 * kNextRunHour + 1800,
       true},
      {"a run exactly on the grid moves a whole interval", hourly, ten, ten + 2 * kNextRunHour, true,
       ten + 3 * kNextRunHour},
      {"due right now", hourly, ten, ten, true, ten + kNextRunHour},
      {"still to come", hourly, ten, ten - 1, true, ten},
      {"a 7-second grid", {kPlanInterval, 7}, ten, ten + 100, true, ten + 105},
      {"no plan", {}, ten, ten + 1, false, ten},
      {"no next run", hourly, kNoJobTime, ten, false, kNoJobTime},
  };
  for (const NextRunCase& c : cases) NextRunCheck(c);
}

// A step adds to the month or year and lets a day that does not exist run over: 31 February 2026
// is three days past the 28th, so 3 March, and in 2024 it is 2 March. The next step starts from
// the stored run, so the 31 is lost and 3 April follows. A plan that is behind steps until it
// passes now: from 15 January at 20 June it lands on 15 July.
TEST(JobNextRunTest, CalendarPlansAcrossMonthEndsAndLeapYears) {
  const NSquemot::LocalTimeZone zone(kNextRunZone);
  const NextRunCase cases[] = {
      {"31 January plus a month in a common year",
       {kPlanMonths, 1},
       LocalWallTime(2026, 1, 31, 10),
       LocalWallTime(2026, 2, 1),
       true,
       LocalWallTime(2026, 3, 3, 10)},
      {"and the day then stays 3",
       {kPlanMonths, 1},
       LocalWallTime(2026, 3, 3, 10),
       LocalWallTime(2026, 3, 4),
       true,
       LocalWallTime(2026, 4, 3, 10)},
      {"31 January plus a month in a leap year",
       {kPlanMonths, 1},
       LocalWallTime(2024, 1, 31, 10),
       LocalWallTime(2024, 2, 1),
       true,
       LocalWallTime(2024, 3, 2, 10)},
      {"two months over the year's end",
       {kPlanMonths, 2},
       LocalWallTime(2026, 12, 15, 8),
       LocalWallTime(2026, 12, 20),
       true,
       LocalWallTime(2027, 2, 15, 8)},
      {"several steps behind",
       {kPlanMonths, 1},
       LocalWallTime(2026, 1, 15, 8),
       LocalWallTime(2026, 6, 20),
       true,
       LocalWallTime(2026, 7, 15, 8)},
      {"a month keeps the local time into summer time",
       {kPlanMonths, 1},
       LocalWallTime(2026, 3, 15, 10),
       LocalWallTime(2026, 3, 15, 10),
       true,
       LocalWallTime(2026, 4, 15, 10)},
      {"a leap day plus a year",
       {kPlanYears, 1},
       LocalWallTime(2024, 2, 29, 6),
       LocalWallTime(2024, 3, 1),
       true,
       LocalWallTime(2025, 3, 1, 6)},
      {"four years from a leap day",
       {kPlanYears, 4},
       LocalWallTime(2024, 2, 29, 6),
       LocalWallTime(2024, 3, 1),
       true,
       LocalWallTime(2028, 2, 29, 6)},
      {"a day of the year beyond 31",
       {kPlanYears, 1},
       LocalWallTime(2026, 2, 14, 10),
       LocalWallTime(2026, 2, 15),
       true,
       LocalWallTime(2027, 2, 14, 10)},
  };
  for (const NextRunCase& c : cases) NextRunCheck(c);
}

// Weeks run from Sunday to Saturday. Masked days left in the current run's week come first; after
// the last one, N - 1 weeks are skipped and the first masked day is taken. For 0x22 with N = 2,
// Monday the 12th gives Friday the 16th, which gives Monday the 26th. Sunday opens the week, so in
// the weekend mask Saturday the 17th gives Sunday the 25th, but Sunday the 18th gives Saturday the
// 24th.
TEST(JobNextRunTest, WeeklyWalksOverDayMasks) {
  const NSquemot::LocalTimeZone zone(kNextRunZone);
  // 2026-01-11 is a Sunday.
  const auto day = [](int d) { return LocalWallTime(2026, 1, d, 10); };
  // In the last row the 14th is a Wednesday outside the Monday mask, yet it stays because it is
  // not yet due; the shift into the mask belongs to construction, not to this step.
  const NextRunCase cases[] = {
      {"Monday only, N = 1", JobPlan::Weekly(0x02, 1), day(12), day(12), true, day(19)},
      {"Monday only, N = 2", JobPlan::Weekly(0x02, 2), day(12), day(12), true, day(26)},
      {"Monday only, N = 3", JobPlan::Weekly(0x02, 3), day(12), day(12), true, LocalWallTime(2026, 2, 2, 10)},
      {"Monday and Friday, N = 2, from Monday", JobPlan::Weekly(0x22, 2), day(12), day(12), true, day(16)},
      {"Monday and Friday, N = 2, from Friday", JobPlan::Weekly(0x22, 2), day(16), day(16), true, day(26)},
      {"Monday and Friday, N = 1, from Friday", JobPlan::Weekly(0x22, 1), day(16), day(16), true, day(19)},
      {"Monday and Friday, N = 3, from Friday", JobPlan::Weekly(0x22, 3), day(16), day(16), true,
       LocalWallTime(2026, 2, 2, 10)},
      {"Sunday only, N = 2", JobPlan::Weekly(0x01, 2), day(11), day(11), true, day(25)},
      {"the weekend, N = 2, from Saturday", JobPlan::Weekly(0x41, 2), day(17), day(17), true, day(25)},
      {"the weekend, N = 2, from Sunday", JobPlan::Weekly(0x41, 2), day(18), day(18), true, day(24)},
      {"every day, N = 2, midweek", JobPlan::Weekly(0x7F, 2), day(14), day(14), true, day(15)},
      {"every day, N = 2, from Saturday", JobPlan::Weekly(0x7F, 2), day(17), day(17), true, day(25)},
      {"every day, N = 3, from Saturday", JobPlan::Weekly(0x7F, 3), day(17), day(17), true,
       LocalWallTime(2026, 2, 1, 10)},
      {"weeks behind", JobPlan::Weekly(0x08, 1), day(14), LocalWallTime(2026, 2, 5), true,
       LocalWallTime(2026, 2, 11, 10)},
      {"a future first run outside the mask stays until due", JobPlan::Weekly(0x02, 1), day(14), day(13), true,
       day(14)},
  };
  for (const NextRunCase& c : cases) NextRunCheck(c);
}

TEST(JobNextRunTest, TheEndOfValidity) {
  const NSquemot::LocalTimeZone zone(kNextRunZone);
  const int64_t ten = LocalWallTime(2026, 1, 14, 10);
  const int64_t end = ten + 2 * kNextRunHour + 900;
  const JobPlan hourly{kPlanInterval, 3600};
  // A run that would pass the end is stored as end + 1 and still reported as true: at 12:00 the
  // next point is 13:00, past the end at 12:15, so 12:15:01 is stored. The following call at that
  // moment returns false and leaves the value. If the clock is already past the end, the result is
  // false at once and the old next run stays.
  const NextRunCase cases[] = {
      {"a run before the end", hourly, ten, ten + 1, true, ten + kNextRunHour, false, end},
      {"a run past the end gives end + 1", hourly, ten, ten + 2 * kNextRunHour, true, end + 1, false, end},
      {"then no further run", hourly, end + 1, end + 1, false, end + 1, false, end},
      {"a calendar step past the end", {kPlanMonths, 1}, ten, ten, true, end + 1, false, end},
      {"now after the end", hourly, ten, end + 10, false, ten, false, end},
  };
  for (const NextRunCase& c : cases) NextRunCheck(c);
}

// A plan of every weekday steps in local days and keeps its time of day on
// the days the clocks change; interval plans, "daily" among them, count
// plain seconds.
TEST(JobNextRunTest, ClockChanges) {
  const NSquemot::LocalTimeZone zone(kNextRunZone);
  const JobPlan every_day = JobPlan::Weekly(0x7F, 1);
  // Daily as an interval drifts on the wall clock: 10:00 CET on 28 March becomes 11:00 CEST on the
  // 29th, and 10:00 CEST on 24 October becomes 09:00 CET. Across the autumn change the hourly step
  // lands on the first of the two 02:30s, still in summer time.
  const NextRunCase cases[] = {
      // 2026-03-28 10:00 CET to 2026-03-29 10:00 CEST: 23 hours.
      {"every day into summer time", every_day, 1774688400, 1774688400, true, 1774771200},
      // 2026-10-24 10:00 CEST to 2026-10-25 10:00 CET: 25 hours.
      {"every day into winter time", every_day, 1792828800, 1792828800, true, 1792918800},
      // 2026-03-28 02:30 CET: the next 02:30 does not exist and is taken as 03:30 CEST.
      {"every day into the gap", every_day, 1774661400, 1774661400, true, 1774747800},
      {"hourly across the spring change", {kPlanInterval, 3600}, 1774744200, 1774744200, true, 1774747800},
      {"hourly across the autumn change", {kPlanInterval, 3600}, 1792884600, 1792884600, true, 1792888200},
      {"daily into summer time", {kPlanInterval, 86400}, 1774688400, 1774688400, true, 1774774800},
      {"daily into winter time", {kPlanInterval, 86400}, 1792828800, 1792828800, true, 1792915200},
  };
  for (const NextRunCase& c : cases) NextRunCheck(c);
}

TEST(JobNextRunTest, TheFailsafePlanCountsWhileTheLastRunFailed) {
  const NSquemot::LocalTimeZone zone(kNextRunZone);
  const int64_t ten = LocalWallTime(2026, 1, 14, 10);
  struct Case {
    const char* what;
    bool with_failsafe;
    int64_t failsafe_next;
    bool failed;
    int64_t due;
  };
  // The due time is the earlier of the two runs, but the failsafe takes part only after a failure
  // and only if it has a run. With the job at 10:00 and a failsafe at 09:50 the result is 09:50
  // after a failure and 10:00 after a success.
  const Case due_cases[] = {
      {"no failsafe", false, 0, true, ten},
      {"a failsafe while the last run succeeded", true, ten - 600, false, ten},
      {"a failsafe that comes first after a failure", true, ten - 600, true, ten - 600},
      {"a failsafe that comes later after a failure", true, ten + 600, true, ten},
      {"a failsafe without a run", true, kNoJobTime, true, ten},
  };
  for (const Case& c : due_cases) {
    SCOPED_TRACE(c.what);
    FakeJobHost host;
    RecordingJob job(host);
    job.next_run = ten;
    if (c.with_failsafe) job.failsafe = std::make_unique<FailsafePlan>(FailsafePlan{{}, c.failsafe_next, 1});
    if (c.failed) job.SetState(kJobLastFailed);
    EXPECT_EQ(job.DueTime(), c.due);
  }

  // After a failure both plans move on; a one-time job runs on by its
  // failsafe plan alone.
  FakeJobHost host;
  // At 10:01 both plans are due; each moves on its own grid, to 11:00 and 10:10, and not to 10:11
  // as counting from now would give.
  host.now = ten + 60;
  RecordingJob job(host);
  job.next_run = ten;
  job.plan = {kPlanInterval, 3600};
  job.failsafe = std::make_unique<FailsafePlan>(FailsafePlan{{kPlanInterval, 600}, ten, 1});
  job.SetState(kJobLastFailed);
  EXPECT_TRUE(job.ComputeNextRun(0));
  EXPECT_EQ(job.next_run, ten + 3600);
  EXPECT_EQ(job.failsafe->next_run, ten + 600);
  EXPECT_EQ(job.DueTime(), ten + 600);

  // With no repeat plan, the return value depends on the failsafe alone. It stands at 10:10 and
  // the clock at 10:11:40, so it steps to 10:20 and the call returns true.
  job.plan = {};
  job.next_run = ten;
  host.now = ten + 700;
  EXPECT_TRUE(job.ComputeNextRun(0));
  EXPECT_EQ(job.failsafe->next_run, ten + 1200);

  // Once a run succeeded the failsafe plan rests and the one-time job ends.
  job.ClearState(kJobLastFailed);
  // By now 10:20 is long past, yet with the flag cleared the failsafe does not step, and DueTime
  // falls back to the job's own 10:00.
  host.now = ten + 7200;
  EXPECT_FALSE(job.ComputeNextRun(0));
  EXPECT_EQ(job.failsafe->next_run, ten + 1200);
  EXPECT_EQ(job.DueTime(), ten);
}

TEST(JobNextRunTest, PreviousRunOfEachPlanKind) {
  const NSquemot::LocalTimeZone zone(kNextRunZone);
  struct Case {
    const char* what;
    JobPlan plan;
    int64_t next_run;
    int64_t previous;
  };
  const int64_t ten = LocalWallTime(2026, 1, 14, 10);
  // A job without a plan gets a previous run 60 seconds before the next. With mask 0x22 and N = 2,
  // Monday the 26th is the first masked day of its week, so the walk crosses the skipped week to
  // Friday the 16th, which itself goes back only to Monday the 12th. Months keep the local time:
  // 10:00 CEST on 15 April gives 10:00 CET on 15 March.
  const Case cases[] = {
      {"no plan", {}, ten, ten - 60},
      {"an interval", {kPlanInterval, 5400}, ten, ten - 5400},
      {"two years", {kPlanYears, 2}, LocalWallTime(2028, 2, 14, 10), LocalWallTime(2026, 2, 14, 10)},
      {"a month back into winter time",
       {kPlanMonths, 1},
       LocalWallTime(2026, 4, 15, 10),
       LocalWallTime(2026, 3, 15, 10)},
      {"three months over the year's end",
       {kPlanMonths, 3},
       LocalWallTime(2026, 2, 1, 8),
       LocalWallTime(2025, 11, 1, 8)},
      {"a one-day mask gives N weeks", JobPlan::Weekly(0x02, 3), LocalWallTime(2026, 2, 2, 10),
       LocalWallTime(2026, 1, 12, 10)},
      {"a one-day mask, N = 1", JobPlan::Weekly(0x08, 1), ten, LocalWallTime(2026, 1, 7, 10)},
      {"Friday back to Monday in the same week", JobPlan::Weekly(0x22, 2), LocalWallTime(2026, 1, 16, 10),
       LocalWallTime(2026, 1, 12, 10)},
      {"Monday back over the cycle to Friday", JobPlan::Weekly(0x22, 2), LocalWallTime(2026, 1, 26, 10),
       LocalWallTime(2026, 1, 16, 10)},
      {"a weekly step back over the spring change", JobPlan::Weekly(0x01, 1), LocalWallTime(2026, 4, 5, 10),
       LocalWallTime(2026, 3, 29, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeJobHost host;
    RecordingJob job(host);
    job.plan = c.plan;
    job.next_run = c.next_run;
    EXPECT_EQ(job.PreviousRun(), c.previous);
  }
}

}  // namespace
}  // namespace vantorel
