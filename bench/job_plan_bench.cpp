// The next run of a job against what one local-time round trip costs (one
// localtime_r and one mktime, measured in the same run): a monthly and a
// weekly step should cost at most 2 such pairs, an interval step at most a
// fifth of one. Each benchmark reports its cost in pairs as "pairs"; a real
// run of an optimised build fails the benchmark above its bound.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "scheduler/model/job.h"
#include "smoke.h"

namespace {

// The bounds hold for an optimised build without sanitizers: their
// instrumentation slows the job's code but not the C library's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPlanBenchInstrumented = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(undefined_behavior_sanitizer)
constexpr bool kPlanBenchInstrumented = true;
#else
constexpr bool kPlanBenchInstrumented = false;
#endif
#else
constexpr bool kPlanBenchInstrumented = false;
#endif
#ifdef NDEBUG
constexpr bool kPlanBenchOptimised = true;
#else
constexpr bool kPlanBenchOptimised = false;
#endif

// Wednesday 2026-01-14 10:00:00 CET.
constexpr int64_t kPlanBenchStart = 1768381200;

class PlanBenchJob final : public vantorel::Job {
 public:
  PlanBenchJob() : Job(nullptr, nullptr, u"Bench") {}
  [[nodiscard]] bool Execute() override { return true; }
};

void PlanBenchZone() {
  static const bool kSet = [] {
    setenv("TZ", "Europe/Prague", 1);
    tzset();
    return true;
  }();
  benchmark::DoNotOptimize(kSet);
}

// The calling thread's processor time in nanoseconds: the figures compare
// work done, which other programs on the same cores do not inflate.
double PlanBenchThreadNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// Nanoseconds of one localtime_r + mktime pair, measured once per run.
double PlanBenchPairNanoseconds() {
  static const double kPair = [] {
    PlanBenchZone();
    const int rounds = bench_support::Sized(2'000'000, 20'000);
    std::time_t time = static_cast<std::time_t>(kPlanBenchStart);
    const double start = PlanBenchThreadNanoseconds();
    for (int i = 0; i < rounds; ++i) {
      std::tm local{};
      localtime_r(&time, &local);
      local.tm_mon += 1;
      local.tm_isdst = -1;
      benchmark::DoNotOptimize(std::mktime(&local));
      time += 1;
    }
    return (PlanBenchThreadNanoseconds() - start) / rounds;
  }();
  return kPair;
}

// Runs `step` per iteration and reports its cost in pairs, failing a real
// run above `bound`.
template <typename Step>
void PlanBenchMeasure(benchmark::State& state, double bound, Step step) {
  const double pair = PlanBenchPairNanoseconds();
  const double start = PlanBenchThreadNanoseconds();
  for (auto _ : state) step();
  const double pairs = (PlanBenchThreadNanoseconds() - start) / static_cast<double>(state.iterations()) / pair;
  state.counters["pairs"] = pairs;
  state.counters["pair_ns"] = pair;
  // The short runs the library makes to size the real one say nothing.
  const bool measured = state.iterations() >= 10000;
  const bool checked = !bench_support::SmokeRun() && kPlanBenchOptimised && !kPlanBenchInstrumented;
  if (checked && measured && pairs > bound) {
    state.SkipWithError("slower than its bound in local-time pairs");
  }
}

void BM_LocalTimePair(benchmark::State& state) {
  PlanBenchZone();
  std::time_t time = static_cast<std::time_t>(kPlanBenchStart);
  for (auto _ : state) {
    std::tm local{};
    localtime_r(&time, &local);
    local.tm_mon += 1;
    local.tm_isdst = -1;
    benchmark::DoNotOptimize(std::mktime(&local));
  }
}
BENCHMARK(BM_LocalTimePair);

void PlanBenchOneStep(benchmark::State& state, const vantorel::JobPlan& plan, int64_t now, double bound) {
  PlanBenchZone();
  PlanBenchJob job;
  job.plan = plan;
  PlanBenchMeasure(state, bound, [&job, now] {
    job.next_run = kPlanBenchStart;
    benchmark::DoNotOptimize(job.ComputeNextRun(now));
    benchmark::DoNotOptimize(job.next_run);
  });
}

void BM_MonthlyNextRun(benchmark::State& state) {
  PlanBenchOneStep(state, {vantorel::kPlanMonths, 1}, kPlanBenchStart, 2.0);
}
BENCHMARK(BM_MonthlyNextRun);

void BM_WeeklyNextRun(benchmark::State& state) {
  PlanBenchOneStep(state, vantorel::JobPlan::Weekly(0x22, 2), kPlanBenchStart, 2.0);
}
BENCHMARK(BM_WeeklyNextRun);

void BM_IntervalNextRun(benchmark::State& state) {
  PlanBenchOneStep(state, {vantorel::kPlanInterval, 3600}, kPlanBenchStart + 9000, 0.2);
}
BENCHMARK(BM_IntervalNextRun);

}  // namespace
