#pragma once
// A benchmark program that measures inside a GoogleTest fixture (an
// instance the server tests' preparation brings up): the fixture's failures
// go to stderr, since stdout carries the benchmarks' output alone, which may
// be JSON.
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <exception>

namespace bench_support {

class FixtureFailuresToStderr : public testing::EmptyTestEventListener {
  void OnTestPartResult(const testing::TestPartResult& result) override {
    if (result.failed()) {
      std::fprintf(stderr, "%s:%d: %s\n", result.file_name() != nullptr ? result.file_name() : "?",
                   result.line_number(), result.summary());
    }
  }
};

// Runs the one test `suite`.Measures of `Fixture`, whose body registers and
// runs the benchmarks; `program` names the program in a failure's line.
template <typename Base, typename Fixture>
int RunBenchInFixture(int argc, char** argv, const char* program, const char* suite) {
  try {
    benchmark::Initialize(&argc, argv);
    testing::InitGoogleTest(&argc, argv);
    testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
    listeners.Append(new FixtureFailuresToStderr);
    testing::RegisterTest(suite, "Measures", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> Base* { return new Fixture; });
    return RUN_ALL_TESTS();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s: %s\n", program, failure.what());
    return 1;
  }
}

}  // namespace bench_support
