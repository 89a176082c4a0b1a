// The common attributes of a job element as the job's construction reads
// them in Prague's zone on a set clock: the validity window and the plan
// grammar of the repeat and failsafe attributes, accepted and refused.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <cstdint>
#include <ctime>
#include <optional>
#include <vector>

#include "job_world.h"
#include "local_time_zone.h"

namespace vantorel {
namespace {

using test_support::FakeJobHost;
using test_support::JobElement;
using test_support::JobUser;
using test_support::LocalWallTime;
using test_support::RecordingJob;

constexpr const char* kGrammarZone = "Europe/Prague";
// Wednesday 2026-01-14 10:00:00 CET.
constexpr int64_t kGrammarNow = 1768381200;
// Plain seconds, added below only to local midnights in winter; across a clock change the sum
// would miss the wanted wall time by an hour.
constexpr int64_t kGrammarHour = 3600;
constexpr int64_t kGrammarDay = 86400;
constexpr int64_t kGrammarAdmin = 1;
constexpr int64_t kGrammarRepeater = 2;
constexpr int64_t kGrammarPlain = 3;

// The administrator holds no separate repeat right and the repeater is no administrator, so each
// of the two rights is seen to suffice alone. Runs before GrammarConstruct, which passes on only
// the user's id.
void GrammarUsers(FakeJobHost& host) {
  host.SetUsers({{kGrammarAdmin, u"admin", {kRightAdmin}},
                 {kGrammarRepeater, u"repeater", {kRightRequests, kRightRepeat}},
                 {kGrammarPlain, u"plain", {kRightRequests}}});
}

// A request job of `user` made by an actions request (id 0, next run -1).
void GrammarConstruct(RecordingJob& job, FakeJobHost& host, int64_t user,
                      const std::vector<std::pair<const char*, const char*>>& attributes) {
  QDomDocument document;
  JobArguments arguments;
  arguments.host = &host;
  arguments.type = kJobTypeRequest;
  arguments.user = user;
  job.ConstructFromXml(arguments, JobElement(document, attributes));
}

// Accepted texts are checked by first run and end, refused ones by IsInvalid alone. A missing
// attribute, an empty text, once and still all give a run now and no end, while a date without a
// time means local midnight, so from-2030-01-01 starts at 00:00 and to-2030-02-01 ends at 00:00 on
// that day.
TEST(JobValidityTest, TheGrammarGivesTheFirstRunAndTheEnd) {
  // The zone object comes first and lives to the end of the test, since LocalWallTime takes no
  // zone argument and the expected values below are Prague wall times.
  const NSquemot::LocalTimeZone zone(kGrammarZone);
  struct Case {
    const char* what;
    std::optional<const char*> validity;  // none: the attribute is absent
    int64_t now;
    bool valid;
    int64_t next_run;
    int64_t end_time;
  };
  const int64_t may_10 = 1715342400;  // 2024-05-10 14:00:00 CEST
  // The end of today is the next local midnight, not a fixed span. At 1774771200, 10:00 CEST on 29
  // March 2026, 14 hours remain and the end is 1774821600; at 23:00 CET the evening before, one
  // hour remains. A start at 02:30 on 29 March falls in the skipped hour and becomes 03:30 CEST,
  // 1774747800. Keywords ignore case but must match the whole text, which is why todays and once
  // more are refused.
  const Case cases[] = {
      {"no attribute", std::nullopt, kGrammarNow, true, kGrammarNow, kNoJobTime},
      {"an empty text", "", kGrammarNow, true, kGrammarNow, kNoJobTime},
      {"once", "once", kGrammarNow, true, kGrammarNow, kNoJobTime},
      {"still, upper case", "STILL", kGrammarNow, true, kGrammarNow, kNoJobTime},
      {"today", "today", may_10, true, may_10, 1715378400},
      {"today on the day the clocks go forward", "today", 1774771200, true, 1774771200, 1774821600},
      {"today on the day the clocks go back", "today", 1792918800, true, 1792918800, 1792969200},
      {"today on the eve of the spring change", "today", 1774735200, true, 1774735200, 1774738800},
      {"from and to with dates", "from-2030-01-01 to-2030-02-01", kGrammarNow, true, LocalWallTime(2030, 1, 1),
       LocalWallTime(2030, 2, 1)},
      {"from with a full time, to with a date", "from-2024-03-01 08:00:00 to-2024-06-30", kGrammarNow, true,
       LocalWallTime(2024, 3, 1, 8), LocalWallTime(2024, 6, 30)},
      {"from with an hour only", "from-2024-03-01 08", kGrammarNow, true, LocalWallTime(2024, 3, 1, 8), kNoJobTime},
      {"from with hour and minute, to likewise", "from-2024-03-01 08:15 to-2024-03-02 17:45", kGrammarNow, true,
       LocalWallTime(2024, 3, 1, 8, 15), LocalWallTime(2024, 3, 2, 17, 45)},
      {"a leap day", "from-2024-02-29 12:00:00", kGrammarNow, true, LocalWallTime(2024, 2, 29, 12), kNoJobTime},
      {"a time in the spring-forward gap", "from-2026-03-29 02:30", kGrammarNow, true, 1774747800, kNoJobTime},
      {"to alone", "to-2030-01-01", kGrammarNow, false, 0, 0},
      {"month 13", "from-2024-13-01", kGrammarNow, false, 0, 0},
      {"29 February of a common year", "from-2023-02-29", kGrammarNow, false, 0, 0},
      {"30 February", "from-2024-02-30", kGrammarNow, false, 0, 0},
      {"hour 24", "from-2024-03-01 24:00", kGrammarNow, false, 0, 0},
      {"minute 60", "from-2024-03-01 10:60", kGrammarNow, false, 0, 0},
      {"day 0", "from-2024-03-00", kGrammarNow, false, 0, 0},
      {"a year and month only", "from-2024-03", kGrammarNow, false, 0, 0},
      {"from without a date", "from-", kGrammarNow, false, 0, 0},
      {"an impossible end", "from-2024-03-01 to-2024-02-30", kGrammarNow, false, 0, 0},
      {"an end with year and month only", "from-2024-03-01 to-2024-06", kGrammarNow, false, 0, 0},
      {"an unknown word", "always", kGrammarNow, false, 0, 0},
      {"a keyword with more", "once more", kGrammarNow, false, 0, 0},
      {"a keyword's longer form", "todays", kGrammarNow, false, 0, 0},
      {"a plan word", "daily", kGrammarNow, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeJobHost host;
    GrammarUsers(host);
    // The clock is set before the job is constructed, since a job without a start date takes its
    // first run from host.now.
    host.now = c.now;
    RecordingJob job(host);
    std::vector<std::pair<const char*, const char*>> attributes;
    if (c.validity) attributes.emplace_back("validity", *c.validity);
    GrammarConstruct(job, host, kGrammarAdmin, attributes);
    ASSERT_EQ(job.IsInvalid(), !c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(job.next_run, c.next_run);
    EXPECT_EQ(job.end_time, c.end_time);
    EXPECT_EQ(job.plan.kind, kPlanNone);
  }
}

// One row for GrammarCheckPlan. When both texts are given, only the failsafe side is compared, and
// for a refused row nothing beyond IsInvalid, which is why such rows carry an empty plan and 0.
struct PlanCase {
  const char* what;
  const char* repeat;    // null: absent
  const char* failsafe;  // null: absent
  bool valid;
  JobPlan plan;          // the repeat plan, or the failsafe plan when only a failsafe is given
  int64_t next_run;      // that plan's first run
  // Stands before end_time, so a row that sets an end must write the flag out too, as the rows
  // with a valid to part do with 1; without a failsafe it is not compared.
  uint8_t relative = 1;  // the failsafe's flag
  int64_t end_time = kNoJobTime;
};

// Checks one case on a fresh job of `user`, with the validity `validity`.
void GrammarCheckPlan(const PlanCase& c, int64_t user, const char* validity = nullptr) {
  SCOPED_TRACE(c.what);
  FakeJobHost host;
  GrammarUsers(host);
  host.now = kGrammarNow;
  RecordingJob job(host);
  // Attributes are added only for non-null texts, so a row can tell a missing attribute from one
  // that is present but empty.
  std::vector<std::pair<const char*, const char*>> attributes;
  if (validity != nullptr) attributes.emplace_back("validity", validity);
  if (c.repeat != nullptr) attributes.emplace_back("repeat", c.repeat);
  if (c.failsafe != nullptr) attributes.emplace_back("failsafe", c.failsafe);
  GrammarConstruct(job, host, user, attributes);
  // A fatal failure leaves only this helper, so the caller's loop goes on with its next row.
  ASSERT_EQ(job.IsInvalid(), !c.valid);
  if (!c.valid) return;
  EXPECT_EQ(job.end_time, c.end_time);
  if (c.failsafe == nullptr) {
    EXPECT_EQ(job.failsafe, nullptr);
    EXPECT_EQ(job.plan, c.plan);
    EXPECT_EQ(job.next_run, c.next_run);
    EXPECT_EQ(job.IsRecurring(), c.plan.kind != kPlanNone);
    return;
  }
  const bool no_failsafe = std::string_view(c.failsafe).empty() || std::string_view(c.failsafe) == "none";
  if (no_failsafe) {
    EXPECT_EQ(job.failsafe, nullptr);
    return;
  }
  ASSERT_NE(job.failsafe, nullptr);
  EXPECT_EQ(job.failsafe->plan, c.plan);
  EXPECT_EQ(job.failsafe->next_run, c.next_run);
  EXPECT_EQ(job.failsafe->relative, c.relative);
  // Holds only with neither a repeat nor a validity text: a repeat would fill job.plan, and a
  // validity such as from-2026-01-21 moves the job's first run away from now.
  if (c.repeat == nullptr && validity == nullptr) {
    // The repeat plan stays untouched.
    EXPECT_EQ(job.plan.kind, kPlanNone);
    EXPECT_EQ(job.next_run, kGrammarNow);
  }
}

// With no validity attribute the first run is 10:00 on 14 January unless the repeat text moves it.
// The number in a plan is in seconds for an interval and a count for months, years and weeks. A
// missing N means 1, so each-minutes is 60 seconds. A from date without an hour keeps the clock's
// time of day, unlike in the validity attribute, where it means midnight.
TEST(JobPlanGrammarTest, RepeatPlans) {
  const NSquemot::LocalTimeZone zone(kGrammarZone);
  // Local midnight of the day the clock is set to; at replaces the time of day, so at-06:30 is
  // today plus 6 * 3600 + 1800 seconds. That lies before 10:00, and the row expects it to stay in
  // the past, although Wednesday is not in its Monday and Friday mask.
  const int64_t today = LocalWallTime(2026, 1, 14);
  // The limit of 4294967295 seconds applies after multiplying by the unit: 49710 * 86400 =
  // 4294944000 passes and 49711 * 86400 = 4295030400 is refused, where a product cut to 32 bits
  // would look valid. Mask bits run from Sunday 0x01 to Saturday 0x40, so Monday and Friday make
  // 0x02 + 0x20 = 0x22, and a weekly plan without named days takes Wednesday, 0x08. Day 45 of the
  // year is 31 + 14, which is 14 February, and keeps the clock's 10:00.
  const PlanCase cases[] = {
      {"hourly", "hourly", nullptr, true, {kPlanInterval, 3600}, kGrammarNow},
      {"daily, upper case", "DAILY", nullptr, true, {kPlanInterval, 86400}, kGrammarNow},
      {"weekly takes the weekday of the first run", "weekly", nullptr, true, JobPlan::Weekly(0x08, 1), kGrammarNow},
      {"monthly", "monthly", nullptr, true, {kPlanMonths, 1}, kGrammarNow},
      {"yearly", "yearly", nullptr, true, {kPlanYears, 1}, kGrammarNow},
      {"none", "none", nullptr, true, {}, kGrammarNow},
      {"an empty text", "", nullptr, true, {}, kGrammarNow},
      {"each 15 minutes", "each-15minutes", nullptr, true, {kPlanInterval, 900}, kGrammarNow},
      {"each minute without N", "each-minutes", nullptr, true, {kPlanInterval, 60}, kGrammarNow},
      {"each day without N", "each-days", nullptr, true, {kPlanInterval, 86400}, kGrammarNow},
      {"each 6 hours", "each-6hours", nullptr, true, {kPlanInterval, 21600}, kGrammarNow},
      {"each 30 seconds", "each-30seconds", nullptr, true, {kPlanInterval, 30}, kGrammarNow},
      {"two weeks, Monday and Friday, at 06:30", "each-2weeks-mo-fr at-06:30", nullptr, true, JobPlan::Weekly(0x22, 2),
       today + 6 * kGrammarHour + 1800},
      {"every day of a week named", "each-1weeks-su-mo-tu-we-th-fr-sa", nullptr, true, JobPlan::Weekly(0x7F, 1),
       kGrammarNow},
      {"weekend days", "each-1weeks-sa-su", nullptr, true, JobPlan::Weekly(0x41, 1), kGrammarNow},
      {"three weeks without days", "each-3weeks", nullptr, true, JobPlan::Weekly(0x08, 3), kGrammarNow},
      {"weeks come before days in the search", "each-1weeks-tu days", nullptr, true, JobPlan::Weekly(0x04, 1),
       kGrammarNow},
      {"months with a day of the month",
       "each-1months-15",
       nullptr,
       true,
       {kPlanMonths, 1},
       LocalWallTime(2026, 1, 15, 10)},
      {"months on the 31st", "each-2months-31", nullptr, true, {kPlanMonths, 2}, LocalWallTime(2026, 1, 31, 10)},
      {"months without a day", "each-2months", nullptr, true, {kPlanMonths, 2}, kGrammarNow},
      {"years with a day of the year beyond 31",
       "each-1years-45",
       nullptr,
       true,
       {kPlanYears, 1},
       LocalWallTime(2026, 2, 14, 10)},
      {"years on the last day of the year",
       "each-2years-365",
       nullptr,
       true,
       {kPlanYears, 2},
       LocalWallTime(2026, 12, 31, 10)},
      {"from with a date keeps the time of day",
       "from-2026-02-01 each-1days",
       nullptr,
       true,
       {kPlanInterval, 86400},
       LocalWallTime(2026, 2, 1, 10)},
      {"from with an hour",
       "from-2026-02-01 08 each-1days",
       nullptr,
       true,
       {kPlanInterval, 86400},
       LocalWallTime(2026, 2, 1, 8)},
      {"from with a full time",
       "from-2026-02-01 08:15:30 each-1days",
       nullptr,
       true,
       {kPlanInterval, 86400},
       LocalWallTime(2026, 2, 1, 8, 15, 30)},
      {"from, a day of the month and at",
       "from-2024-01-01 each-1months-1 at-02:00:00",
       nullptr,
       true,
       {kPlanMonths, 1},
       LocalWallTime(2024, 1, 1, 2)},
      {"at with seconds",
       "each-1days at-23:00:15",
       nullptr,
       true,
       {kPlanInterval, 86400},
       today + 23 * kGrammarHour + 15},
      {"at and to",
       "each-1days at-23:00 to-2026-12-31",
       nullptr,
       true,
       {kPlanInterval, 86400},
       today + 23 * kGrammarHour,
       1,
       LocalWallTime(2026, 12, 31)},
      {"to with a time",
       "each-1hours to-2026-02-01 12:30",
       nullptr,
       true,
       {kPlanInterval, 3600},
       kGrammarNow,
       1,
       LocalWallTime(2026, 2, 1, 12, 30)},
      {"days just under the 32-bit limit", "each-49710days", nullptr, true, {kPlanInterval, 4294944000}, kGrammarNow},
      {"hours just under the limit", "each-1193046hours", nullptr, true, {kPlanInterval, 4294965600}, kGrammarNow},
      {"minutes just under the limit", "each-71582788minutes", nullptr, true, {kPlanInterval, 4294967280}, kGrammarNow},
      {"seconds at the limit", "each-4294967295seconds", nullptr, true, {kPlanInterval, 4294967295}, kGrammarNow},
      {"days just over the limit", "each-49711days", nullptr, false, {}, 0},
      {"hours just over the limit", "each-1193047hours", nullptr, false, {}, 0},
      {"minutes just over the limit", "each-71582789minutes", nullptr, false, {}, 0},
      {"seconds over the limit", "each-4294967296seconds", nullptr, false, {}, 0},
      {"weeks over the limit", "each-4294967296weeks", nullptr, false, {}, 0},
      {"N beyond 64 bits", "each-99999999999999999999days", nullptr, false, {}, 0},
      {"N = 0", "each-0days", nullptr, false, {}, 0},
      {"N = 0 of months", "each-0months", nullptr, false, {}, 0},
      {"no each", "every-1days", nullptr, false, {}, 0},
      {"no unit", "each-5", nullptr, false, {}, 0},
      {"an unknown keyword", "fortnightly", nullptr, false, {}, 0},
      {"day 0 of the month", "each-1months-0", nullptr, false, {}, 0},
      {"day 32 of the month", "each-1months-32", nullptr, false, {}, 0},
      {"day 367 of the year", "each-1years-367", nullptr, false, {}, 0},
      {"an impossible from", "from-2026-02-30 each-1days", nullptr, false, {}, 0},
      {"a from without a day", "from-2026-02 each-1days", nullptr, false, {}, 0},
      {"an impossible to", "each-1days to-2026-13-01", nullptr, false, {}, 0},
      {"at with an hour only", "each-1days at-23", nullptr, false, {}, 0},
      {"at hour 24", "each-1days at-24:00", nullptr, false, {}, 0},
      {"at minute 60", "each-1days at-10:60", nullptr, false, {}, 0},
  };
  for (const PlanCase& c : cases) GrammarCheckPlan(c, kGrammarAdmin);
}

// The flag is 0 once the text ties the first run to a date, a time of day or, for weeks without
// named days, the weekday of now; otherwise it is 1. Named days do not clear it: each-2weeks-we
// gives 1 and each-2weeks gives 0, although both yield the same mask and first run here.
TEST(JobPlanGrammarTest, FailsafePlansAndTheirRelativeFlag) {
  const NSquemot::LocalTimeZone zone(kGrammarZone);
  const int64_t today = LocalWallTime(2026, 1, 14);
  // The to part of a failsafe is not evaluated: to-2026-13-45 has no valid month, yet the row is
  // accepted and the job keeps no end. A bad interval, in contrast, refuses the whole job and not
  // only its failsafe. Day 40 of the year is 31 + 9, so the run falls on 9 February.
  const PlanCase cases[] = {
      {"none", nullptr, "none", true, {}, 0},
      {"an empty text", nullptr, "", true, {}, 0},
      {"an interval stays relative", nullptr, "each-10minutes", true, {kPlanInterval, 600}, kGrammarNow, 1},
      {"daily stays relative", nullptr, "daily", true, {kPlanInterval, 86400}, kGrammarNow, 1},
      {"weekly is absolute", nullptr, "weekly", true, JobPlan::Weekly(0x08, 1), kGrammarNow, 0},
      {"weeks with named days stay relative", nullptr, "each-2weeks-we", true, JobPlan::Weekly(0x08, 2), kGrammarNow,
       1},
      {"weeks without days are absolute", nullptr, "each-2weeks", true, JobPlan::Weekly(0x08, 2), kGrammarNow, 0},
      {"months without a day stay relative", nullptr, "each-1months", true, {kPlanMonths, 1}, kGrammarNow, 1},
      {"a day of the month is absolute",
       nullptr,
       "each-1months-15",
       true,
       {kPlanMonths, 1},
       LocalWallTime(2026, 1, 15, 10),
       0},
      {"a day of the year is absolute",
       nullptr,
       "each-1years-40",
       true,
       {kPlanYears, 1},
       LocalWallTime(2026, 2, 9, 10),
       0},
      {"from is absolute",
       nullptr,
       "from-2026-03-01 each-1hours",
       true,
       {kPlanInterval, 3600},
       LocalWallTime(2026, 3, 1, 10),
       0},
      {"at is absolute", nullptr, "each-1days at-12:00", true, {kPlanInterval, 86400}, today + 12 * kGrammarHour, 0},
      {"to is ignored", nullptr, "each-10minutes to-2026-13-45", true, {kPlanInterval, 600}, kGrammarNow, 1},
      {"a refused failsafe", nullptr, "each-0minutes", false, {}, 0},
      {"beside a repeat plan",
       "hourly",
       "each-1days at-12:00",
       true,
       {kPlanInterval, 86400},
       today + 12 * kGrammarHour,
       0},
  };
  for (const PlanCase& c : cases) GrammarCheckPlan(c, kGrammarAdmin);
}

// A repeat plan needs the repeat right or the admin right; a failsafe plan
// needs none.
TEST(JobPlanGrammarTest, TheRightToRepeat) {
  const NSquemot::LocalTimeZone zone(kGrammarZone);
  struct Case {
    const char* what;
    int64_t user;
    PlanCase plan;
  };
  // A missing right refuses the whole job instead of dropping the plan. The text none asks for no
  // plan, so it passes without the right, and each-10minutes passes as a failsafe for the same
  // user who is refused each-2hours as a repeat.
  const Case cases[] = {
      {"daily without a right", kGrammarPlain, {"daily", "daily", nullptr, false, {}, 0}},
      {"a composite plan without a right", kGrammarPlain, {"each", "each-2hours", nullptr, false, {}, 0}},
      {"daily with the repeat right",
       kGrammarRepeater,
       {"daily", "daily", nullptr, true, {kPlanInterval, 86400}, kGrammarNow}},
      {"daily as administrator", kGrammarAdmin, {"daily", "daily", nullptr, true, {kPlanInterval, 86400}, kGrammarNow}},
      {"no plan without a right", kGrammarPlain, {"none", "none", nullptr, true, {}, kGrammarNow}},
      {"a failsafe without a right",
       kGrammarPlain,
       {"failsafe", nullptr, "each-10minutes", true, {kPlanInterval, 600}, kGrammarNow, 1}},
  };
  for (const Case& c : cases) GrammarCheckPlan(c.plan, c.user);
}

// A weekly plan whose future first run falls outside its days starts on the
// next of its days; the failsafe plan moves only its own first run.
TEST(JobPlanGrammarTest, AFutureWeeklyFirstRunMovesIntoTheMask) {
  const NSquemot::LocalTimeZone zone(kGrammarZone);
  // Both are local midnights, because the validity text gives only a date and the weekly shift
  // keeps the time of day.
  const int64_t wednesday = LocalWallTime(2026, 1, 21);
  const int64_t monday = LocalWallTime(2026, 1, 26);
  // The validity starts on Wednesday 21 January, in the week from Sunday 18 to Saturday 24. With N
  // = 2 that week counts as active and the next one is skipped, so Monday moves past the 26th to 2
  // February, 26 + 7 days. Thursday the 22nd is still in the active week and needs no skip, and
  // with N = 1 the plain next Monday is taken.
  const PlanCase cases[] = {
      {"Monday only, N = 1", "each-1weeks-mo", nullptr, true, JobPlan::Weekly(0x02, 1), monday},
      {"Monday only, N = 2", "each-2weeks-mo", nullptr, true, JobPlan::Weekly(0x02, 2), monday + 7 * kGrammarDay},
      {"Thursday of the same week", "each-2weeks-mo-th", nullptr, true, JobPlan::Weekly(0x12, 2),
       LocalWallTime(2026, 1, 22)},
      {"a day in the mask stays", "each-1weeks-we", nullptr, true, JobPlan::Weekly(0x08, 1), wednesday},
      {"the failsafe moves its own run", nullptr, "each-1weeks-mo", true, JobPlan::Weekly(0x02, 1), monday, 1},
  };
  for (const PlanCase& c : cases) {
    // The validity start lies after now, which is what makes the shift apply; a weekly first run
    // before now is left where it is, as the at-06:30 row of RepeatPlans shows.
    GrammarCheckPlan(c, kGrammarAdmin, "from-2026-01-21");
  }
  // Beside a repeat plan the job's own first run stays where its validity put it.
  FakeJobHost host;
  GrammarUsers(host);
  host.now = kGrammarNow;
  RecordingJob job(host);
  // The daily repeat and the weekly failsafe share one start, so a shift applied to the wrong run
  // would show. GrammarCheckPlan does not cover this, since it leaves the repeat side uncompared
  // when a failsafe is given.
  GrammarConstruct(job, host, kGrammarAdmin,
                   {{"validity", "from-2026-01-21"}, {"repeat", "each-1days"}, {"failsafe", "each-1weeks-mo"}});
  ASSERT_FALSE(job.IsInvalid());
  EXPECT_EQ(job.next_run, wednesday);
  ASSERT_NE(job.failsafe, nullptr);
  EXPECT_EQ(job.failsafe->next_run, monday);
}

}  // namespace
}  // namespace vantorel
