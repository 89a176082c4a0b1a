// The plan grammar of the repeat and failsafe attributes and the next-run
// computation of both plans.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "scheduler/job_host.h"
#include "scheduler/model/job.h"
#include "scheduler/model/job_calendar.h"

namespace vantorel {
namespace {

// All plan times are counted in seconds, so the fixed units can be multiplied and added directly;
// weeks, months and years go through the local calendar instead.
constexpr int64_t kPlanMinute = 60;
constexpr int64_t kPlanHour = 3600;
constexpr int64_t kPlanDay = 86400;
// Interval products are 32-bit values: an N that makes one larger is refused.
constexpr uint64_t kPlanIntervalLimit = UINT32_MAX;

// An unsigned decimal number at the start of `text`: nothing when no digit
// starts it, false when it does not fit 64 bits.
bool PlanReadNumber(std::string_view text, std::optional<uint64_t>& number) {
  number.reset();
  // A missing number is no error: the caller gets true with `number` empty and picks its own
  // default. The digit test also leaves from_chars one way to fail here, a value above 64 bits.
  if (text.empty() || text.front() < '0' || text.front() > '9') return true;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc()) return false;
  number = value;
  return true;
}

// Days count from Sunday as 0, the numbering the bits of a day mask use. The -1 must be tested
// before the result is used as a shift.
int PlanWeekday(int64_t time) {
  std::tm local{};
  return BreakLocalTime(time, local) ? local.tm_wday : -1;
}

// Days from the weekday of `time` to the next day of `mask` (1 to 7), and
// whether that day lies later in the same Sunday-to-Saturday week.
bool PlanWeeklyStep(uint8_t mask, int weekday, int& days, bool& same_week) {
  // The seventh step reaches the starting weekday again, so a mask holding just that day is still
  // found. With Monday alone (mask 2) and a Friday (5), the walk passes 6 and 0 and stops at day 1
  // with 3 days; 1 is not above 5, so a new week has begun.
  for (int walked = 1; walked <= 7; ++walked) {
    const int day = (weekday + walked) % 7;
    if ((mask & (1U << day)) != 0) {
      days = walked;
      same_week = day > weekday;
      return true;
    }
  }
  return false;
}

}  // namespace

// Parses one text into the repeat or the failsafe plan, reached through the references chosen at
// the top. A new failsafe plan copies `next_run`, so the repeat plan has to be parsed first if
// both are to start from the same run. False can come after the plan, the run or the end time was
// already changed; callers must not count on the old values.
bool Job::ParsePlan(std::string_view text, bool may_repeat, bool failsafe_plan) {
  const bool no_plan = text.empty() || text == "none";
  if (failsafe_plan) {
    if (no_plan) return true;
    if (!failsafe) failsafe = std::make_unique<FailsafePlan>(FailsafePlan{JobPlan{}, next_run, 1});
  }
  JobPlan& target_plan = failsafe_plan ? failsafe->plan : plan;
  int64_t& target_next = failsafe_plan ? failsafe->next_run : next_run;
  // The repeat plan has no such mark, so its writes go to a local and both plans can share the
  // branches below. The mark is cleared where the run gets tied to the calendar, as by from-, at-
  // or a day after months.
  uint8_t ignored_relative = 0;
  uint8_t& relative = failsafe_plan ? failsafe->relative : ignored_relative;
  // This comes before the test for a plan, so a job with neither a plan nor a start time becomes
  // due now.
  if (target_next == kNoJobTime) target_next = CurrentTime();
  if (!no_plan) {
    if (!failsafe_plan && !may_repeat) return false;
    // Moves the target run to other local fields.
    const auto move_local = [&target_next](auto&& change) {
      std::tm local{};
      if (!BreakLocalTime(target_next, local)) return false;
      change(local);
      const int64_t moved = MakeLocalTime(local);
      if (moved == -1) return false;
      // Assigned only once both conversions have worked, so a failed move leaves the run as it
      // was.
      target_next = moved;
      return true;
    };
    if (text == "hourly") {
      target_plan = {kPlanInterval, static_cast<uint64_t>(kPlanHour)};
    } else if (text == "daily") {
      target_plan = {kPlanInterval, static_cast<uint64_t>(kPlanDay)};
    } else if (text == "weekly") {
      const int weekday = PlanWeekday(target_next);
      if (weekday < 0) return false;
      target_plan = JobPlan::Weekly(static_cast<uint8_t>(1U << weekday), 1);
      relative = 0;
    } else if (text == "monthly") {
      target_plan = {kPlanMonths, 1};
    } else if (text == "yearly") {
      target_plan = {kPlanYears, 1};
    } else {
      // The markers may stand anywhere in the text, but they are applied in a fixed order: from-,
      // then the day of the unit, then at-. So at- has the last word on the time of day.
      if (const size_t from = text.find("from-"); from != std::string_view::npos) {
        const ScannedFields fields = ScanDateTime(text.substr(from + 5));
        if (!IsPossibleDateTime(fields)) return false;
        const bool moved = move_local([&fields](std::tm& local) {
          local.tm_year = fields.values[0] - 1900;
          local.tm_mon = fields.values[1] - 1;
          local.tm_mday = fields.values[2];
          // A date alone keeps the run's present time of day. Once an hour is given, missing
          // minutes and seconds become 0 rather than staying from the old run.
          if (fields.count > 3) {
            local.tm_hour = fields.values[3];
            local.tm_min = fields.count > 4 ? fields.values[4] : 0;
            local.tm_sec = fields.count > 5 ? fields.values[5] : 0;
          }
        });
        if (!moved) return false;
        relative = 0;
      }
      if (const size_t to = text.find("to-"); !failsafe_plan && to != std::string_view::npos) {
        // The end belongs to the whole job: only the repeat text sets it, but ComputePlanNextRun
        // holds the failsafe plan to it too.
        end_time = LocalTimeOfFields(ScanDateTime(text.substr(to + 3)));
        if (end_time == -1) return false;
      }
      const size_t each = text.find("each-");
      if (each == std::string_view::npos) return false;
      const std::string_view after = text.substr(each + 5);
      std::optional<uint64_t> count;
      // "each-days" has no number and means 1, while "each-0days" is refused.
      if (!PlanReadNumber(after, count) || (count && *count == 0)) return false;
      const uint64_t n = count.value_or(1);
      if (n > kPlanIntervalLimit) return false;
      // The number D after a unit and one more character, as in "months-15".
      const auto day_after = [after](size_t unit, size_t length, uint64_t limit, std::optional<uint64_t>& day) {
        // For "3months-15" the unit starts at 1 and is 6 long, so the number is read from position
        // 8. Text that ends there, or has no digit there, gives no day and is accepted.
        const size_t at = unit + length + 1;
        if (at >= after.size()) {
          day.reset();
          return true;
        }
        return PlanReadNumber(after.substr(at), day) && (!day || (*day >= 1 && *day <= limit));
      };
      const auto interval = [&target_plan, n](int64_t unit_seconds) {
        // Dividing the limit tests the product before it is formed: for days the largest N is
        // 4294967295 / 86400 = 49710, so "each-49711days" is refused.
        if (n > kPlanIntervalLimit / static_cast<uint64_t>(unit_seconds)) return false;
        target_plan = {kPlanInterval, n * static_cast<uint64_t>(unit_seconds)};
        return true;
      };
      if (const size_t weeks = after.find("weeks"); weeks != std::string_view::npos) {
        static constexpr std::string_view kDays[7] = {"-su", "-mo", "-tu", "-we", "-th", "-fr", "-sa"};
        const std::string_view named = after.substr(weeks + 5);
        unsigned mask = 0;
        // "weeks-mo-fr" sets bits 1 and 5, giving mask 34. The order of the names does not matter,
        // and a repeated name changes nothing.
        for (unsigned day = 0; day < 7; ++day) {
          if (named.find(kDays[day]) != std::string_view::npos) mask |= 1U << day;
        }
        if (mask == 0) {
          const int weekday = PlanWeekday(target_next);
          if (weekday < 0) return false;
          mask = 1U << weekday;
          relative = 0;
        }
        target_plan = JobPlan::Weekly(static_cast<uint8_t>(mask), static_cast<uint32_t>(n));
      } else if (after.find("days") != std::string_view::npos) {
        if (!interval(kPlanDay)) return false;
      } else if (const size_t months = after.find("months"); months != std::string_view::npos) {
        target_plan = {kPlanMonths, n};
        std::optional<uint64_t> day;
        if (!day_after(months, 6, 31, day)) return false;
        if (day) {
          if (!move_local([&day](std::tm& local) { local.tm_mday = static_cast<int>(*day); })) return false;
          relative = 0;
        }
      } else if (after.find("hours") != std::string_view::npos) {
        if (!interval(kPlanHour)) return false;
      } else if (after.find("minutes") != std::string_view::npos) {
        if (!interval(kPlanMinute)) return false;
      } else if (after.find("seconds") != std::string_view::npos) {
        if (!interval(1)) return false;
      } else if (const size_t years = after.find("years"); years != std::string_view::npos) {
        target_plan = {kPlanYears, n};
        std::optional<uint64_t> day;
        if (!day_after(years, 5, 366, day)) return false;
        if (day) {
          const bool moved = move_local([&day](std::tm& local) {
            // Day N of the year is written as the Nth of January and left to the normalisation: 60
            // becomes 29 February in a leap year and 1 March otherwise.
            local.tm_mon = 0;
            local.tm_mday = static_cast<int>(*day);
          });
          if (!moved) return false;
          relative = 0;
        }
      } else {
        return false;
      }
      if (const size_t at = text.find("at-"); at != std::string_view::npos) {
        const ScannedFields fields = ScanTimeOfDay(text.substr(at + 3));
        if (fields.count < 2 || !IsPossibleTimeOfDay(fields)) return false;
        const bool moved = move_local([&fields](std::tm& local) {
          local.tm_hour = fields.values[0];
          local.tm_min = fields.values[1];
          local.tm_sec = fields.count > 2 ? fields.values[2] : 0;
        });
        if (!moved) return false;
        relative = 0;
      }
      if (target_plan.kind == kPlanInterval && target_plan.value == 0) return false;
    }
  }
  // A weekly plan whose future first run falls outside its days starts on
  // the next of its days. The failsafe plan moves its own first run only.
  if (target_plan.kind == kPlanWeekly && target_next > CurrentTime()) {
    const int weekday = PlanWeekday(target_next);
    if (weekday >= 0 && (target_plan.DayMask() & (1U << weekday)) == 0) {
      // Passing the run as its own `now` gets past the early return for future runs and makes
      // exactly one step. If the step fails, the first run stays where it was.
      static_cast<void>(ComputePlanNextRun(target_plan, target_next, target_next));
    }
  }
  return true;
}

// Moves `time` on from a run that is due; false means the plan gives no further run. A `now` of 0
// stands for the current time.
bool Job::ComputePlanNextRun(const JobPlan& job_plan, int64_t& time, int64_t now) const {
  if (now == 0) now = CurrentTime();
  if (time == kNoJobTime) return false;
  if (end_time != kNoJobTime && now > end_time) return false;
  // A run still ahead is kept. One due exactly now counts as used and is moved on.
  if (time > now) return true;
  switch (job_plan.kind) {
    case kPlanInterval: {
      if (job_plan.value == 0 || job_plan.value > static_cast<uint64_t>(INT64_MAX / 2)) return false;
      const auto interval = static_cast<int64_t>(job_plan.value);
      // Missed runs are skipped without losing the grid: a run at 100 with interval 60 and now 250
      // gives 250 + 60 - 30 = 280, which is 100 + 3 * 60. Counted from the end it would be 310.
      time = (Options() & kJobFromEnd) != 0 ? now + interval : now + interval - (now - time) % interval;
      break;
    }
    case kPlanYears:
    case kPlanMonths:
    case kPlanWeekly: {
      const int64_t count = job_plan.Count();
      if (count == 0 || (job_plan.kind == kPlanWeekly && job_plan.DayMask() == 0)) return false;
      // Whole steps are taken from the old run, in local fields, so the cycle is kept however late
      // the call comes. Each pass must move the time forward or the function returns, which
      // guarantees that the loop ends.
      do {
        std::tm local{};
        if (!BreakLocalTime(time, local)) return false;
        if (job_plan.kind == kPlanYears) {
          if (count > INT_MAX - 8100 - local.tm_year) return false;
          local.tm_year += static_cast<int>(count);
        } else if (job_plan.kind == kPlanMonths) {
          if (count > INT_MAX - 12 - local.tm_mon) return false;
          local.tm_mon += static_cast<int>(count);
        } else {
          int days = 0;
          bool same_week = false;
          if (!PlanWeeklyStep(job_plan.DayMask(), local.tm_wday, days, same_week)) return false;
          // For Monday and Friday every 2 weeks, Monday to Friday is 4 days in the same week;
          // Friday to Monday is 3 days plus the one skipped week, 10 in all.
          const int64_t step = same_week ? days : days + 7 * (count - 1);
          if (step > INT_MAX - 31 - local.tm_mday) return false;
          local.tm_mday += static_cast<int>(step);
        }
        const int64_t stepped = MakeLocalTime(local);
        // A time the calendar cannot hold ends the plan.
        if (stepped == -1 || stepped <= time) return false;
        time = stepped;
      } while (time < now);
      break;
    }
    default:
      return false;
  }
  // A run beyond the end is set just past it and still answered with true. A later call whose
  // `now` is past the end then returns false.
  if (end_time != kNoJobTime && time > end_time) time = end_time + 1;
  return true;
}

bool Job::ComputeNextRun(int64_t now) {
  if (now == 0) now = CurrentTime();
  if (failsafe && (State() & kJobLastFailed) != 0) {
    // Both results are stored before they are combined, because a direct || would skip moving the
    // failsafe run whenever the repeat plan had one.
    const bool repeat_runs = ComputePlanNextRun(plan, next_run, now);
    const bool failsafe_runs = ComputePlanNextRun(failsafe->plan, failsafe->next_run, now);
    return repeat_runs || failsafe_runs;
  }
  return ComputePlanNextRun(plan, next_run, now);
}

int64_t Job::DueTime() const {
  // The failsafe run counts only while the last run is marked as failed; then the earlier of the
  // two is due.
  if (failsafe && failsafe->next_run != kNoJobTime && (State() & kJobLastFailed) != 0) {
    return next_run == kNoJobTime ? failsafe->next_run : std::min(next_run, failsafe->next_run);
  }
  return next_run;
}

int64_t Job::PreviousRun() const {
  switch (plan.kind) {
    case kPlanNone:
      return next_run - kPlanMinute;
    case kPlanInterval:
      return next_run - static_cast<int64_t>(plan.value);
    default:
      break;
  }
  std::tm local{};
  if (!BreakLocalTime(next_run, local)) return next_run;
  const int count = static_cast<int>(std::min<uint32_t>(plan.Count(), INT_MAX / 8));
  if (plan.kind == kPlanYears) {
    local.tm_year -= std::min(count, 9999);
  } else if (plan.kind == kPlanMonths) {
    local.tm_mon -= std::min(count, 12 * 9999);
  } else {
    // Walking back from the day before; passing from Sunday back to
    // Saturday goes back the cycle's further weeks.
    const int weekday = local.tm_wday;
    int64_t back = 0;
    for (int walked = 1; walked <= 7; ++walked) {
      // This mirrors the forward step: for Monday and Friday every 2 weeks, going back from Monday
      // crosses Saturday at step 2, adds 7, and finds Friday at step 3, again 10 days.
      if (weekday - walked == -1) back += 7 * (int64_t{std::min(count, 53 * 9999)} - 1);
      const int day = (weekday - walked + 7) % 7;
      if ((plan.DayMask() & (1U << day)) != 0) {
        back += walked;
        break;
      }
    }
    local.tm_mday -= static_cast<int>(back);
  }
  const int64_t previous = MakeLocalTime(local);
  return previous == -1 ? next_run : previous;
}

}  // namespace vantorel
