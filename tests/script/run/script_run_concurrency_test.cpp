// Runs of one compiled page on several threads at once: each run works on
// its own copies of the page's constants.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "script/run/script_interpreter.h"
#include "script_run_world.h"

namespace vantorel {
namespace {

TEST(ScriptRunConcurrency, RunsNeverSeeEachOthersWritesIntoConstants) {
  // The built-ins write into their first argument, here a literal: without
  // run-local copies the second run would replace in "adef" already. The
  // multiplication reads the real view of the literal 4 (a write into it),
  // and the division's integer choice must not change by what other runs
  // read.
  test_support::ScriptRunPage page(
      "<!--# print(case(\"AbC\"), \"|\", case(\"\xC4\x8D\", \"u\"), \"|\"); print(trim(\"  t  \"), \"|\", "
      "replace(\"abcdef\", 1, 2), \"|\", regexreplace(\"foo\", \"o\", \"0\"), \"|\"); "
      "var $r = 2.5; print($r * 4, \"|\", 4 / $r, \"|\", $r / 4); -->");
  const test_support::ScriptPageRun lone = page.Run();
  ASSERT_EQ(lone.outcome, ScriptPageOutcome::kCompleted) << lone.fault;
  ASSERT_EQ(lone.output, "abc|\xC4\x8C|t|adef|f00|10.000000|2|0.625000");
  constexpr int kThreads = 2;
  constexpr int kRuns = 10000;
  std::vector<int> differing(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&page, &lone, &differing, t] {
      for (int i = 0; i < kRuns; ++i) {
        if (page.Run().output != lone.output) ++differing[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(differing[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace vantorel
