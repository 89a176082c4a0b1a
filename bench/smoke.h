#pragma once
// The smoke mode of the benchmarks. CTest runs every benchmark once as a
// smoke test with VANTOREL_BENCH_SMOKE=1 set: it only has to prove that the
// benchmark still runs and passes its own checks, which
// --benchmark_min_time cannot shorten for a benchmark that fixes its
// iterations, sizes or set-up. Each benchmark then picks its smallest
// meaningful sizes through Sized(); the real runs (scripts/bench.sh) leave
// the variable unset and measure the real sizes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

namespace bench_support {

// True when this is a smoke run: VANTOREL_BENCH_SMOKE is set and not "0".
inline bool SmokeRun() {
  static const bool smoke = [] {
    const char* value = std::getenv("VANTOREL_BENCH_SMOKE");
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
  }();
  return smoke;
}

// `real` in a real run, `smoke` in a smoke run.
template <typename T>
T Sized(T real, T smoke) {
  return SmokeRun() ? smoke : real;
}

// For Apply(): one iteration in a smoke run, for a benchmark whose every
// iteration builds a large set-up that the minimum time does not bound; the
// real run keeps its own iteration count.
inline void OneIterationInSmokeRun(benchmark::internal::Benchmark* benchmark) {
  if (SmokeRun()) benchmark->Iterations(1);
}

}  // namespace bench_support
