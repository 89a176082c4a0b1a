// Runs of one compiled page on several threads at once: each run works on
// its own copies of the page's constants.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "script/run/script_interpreter.h"
#include "script_run_world.h"
#include "user_fakes.h"
#include "users/user_entry.h"
#include "users/user_table.h"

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
  threads.reserve(kThreads);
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

TEST(ScriptRunConcurrency, FirstRequestsAtOnceCompileOnce) {
  test_support::ScriptRunPage page("<!--# var $a = 2; print($a * 21); -->");
  std::atomic<int> compilations{0};
  page.SetCompileHook([&compilations] {
    compilations.fetch_add(1);
    // Long enough for the other request to find the page being compiled.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  });
  std::vector<std::string> outputs(4);
  std::vector<std::thread> threads;
  threads.reserve(outputs.size());
  for (std::size_t t = 0; t < outputs.size(); ++t) {
    threads.emplace_back([&page, &outputs, t] { outputs[t] = page.Run().output; });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(compilations.load(), 1);
  for (const std::string& output : outputs) EXPECT_EQ(output, "42");
}

TEST(ScriptRunConcurrency, AHeldCompilationFailsItsWaitersWithinTheLimit) {
  ScriptPageSettings settings;
  settings.run.timeout_seconds = 1;
  test_support::ScriptRunPage page("<!--# print(\"late\"); -->", settings);
  std::atomic<bool> compiling{false};
  std::atomic<bool> waiter_returned{false};
  // The compilation is held until the waiter has returned: past its limit
  // however slowly the machine runs. The bound only ends a waiter that never
  // returns, which the checks below then report.
  page.SetCompileHook([&compiling, &waiter_returned] {
    compiling.store(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!waiter_returned.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  test_support::ScriptPageRun first;
  std::thread compiler([&page, &first] { first = page.Run(); });
  while (!compiling.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto began = std::chrono::steady_clock::now();
  const test_support::ScriptPageRun waiter = page.Run();
  const auto waited = std::chrono::steady_clock::now() - began;
  waiter_returned.store(true);
  EXPECT_EQ(waiter.outcome, ScriptPageOutcome::kWaitTimedOut);
  EXPECT_FALSE(waiter.fault.empty());
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::milliseconds(2500));
  compiler.join();
  // The held compilation still finishes, and later requests run the page.
  EXPECT_EQ(first.outcome, ScriptPageOutcome::kCompleted);
  EXPECT_EQ(first.output, "late");
  EXPECT_EQ(page.Run().output, "late");
}

TEST(ScriptRunConcurrency, LocksTakenInOppositeOrderEndWithTheTimeLimit) {
  const std::unique_ptr<UserTable> users = test_support::BuiltTable({{7, u"anna"}});
  UserEntry* anna = users->FindByKey(7);
  ASSERT_NE(anna, nullptr);
  ScriptPageSettings settings;
  settings.run.timeout_seconds = 1;
  // Each run takes its first lock, pauses 300 ms in an empty loop, then
  // asks for the lock the other run holds.
  test_support::ScriptRunPage app_first(
      "<!--# LockApp(); for (var $i = 0; $i < 3; $i = $i + 1) { } LockSession(); print(\"never\"); -->", settings);
  test_support::ScriptRunPage session_first(
      "<!--# LockSession(); for (var $i = 0; $i < 3; $i = $i + 1) { } LockApp(); print(\"never\"); -->", settings);
  // Both runs share one application object, as two pages of a site do.
  session_first.site().site.application = &app_first.site().application;
  const std::string request = "GET /page.vnp HTTP/1.1\r\nHost: localhost\r\n\r\n";
  test_support::ScriptPageRun first;
  test_support::ScriptPageRun second;
  // A run's caller keeps a read hold on its user, as the request's identity
  // does.
  const auto run_as_anna = [anna, &request](test_support::ScriptRunPage& page) {
    anna->LockRead();
    test_support::ScriptPageRun run = page.Run(request, anna);
    anna->UnlockRead();
    return run;
  };
  // The user's session object exists, as after the user's first page: made
  // on first use, it waits for every other run's read hold on the user.
  test_support::ScriptRunPage warm_up("<!--# LockSession(); -->", settings);
  ASSERT_EQ(run_as_anna(warm_up).outcome, ScriptPageOutcome::kCompleted);
  // The limit counts whole seconds from each run's start: both start in the
  // same second, so both are past it at once.
  const std::time_t this_second = std::time(nullptr);
  while (std::time(nullptr) == this_second) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto began = std::chrono::steady_clock::now();
  std::thread one([&] { first = run_as_anna(app_first); });
  std::thread two([&] { second = run_as_anna(session_first); });
  one.join();
  two.join();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(4));
  for (const test_support::ScriptPageRun* run : {&first, &second}) {
    EXPECT_EQ(run->outcome, ScriptPageOutcome::kStopped);
    EXPECT_EQ(run->output, std::string(kScriptTimeoutMessage));
  }
  // Both locks were released: the next request takes them at once.
  test_support::ScriptRunPage next("<!--# var $a = LockApp(); var $s = LockSession(); print($a, $s); -->", settings);
  next.site().site.application = &app_first.site().application;
  EXPECT_EQ(run_as_anna(next).output, "11");
}

}  // namespace
}  // namespace vantorel
