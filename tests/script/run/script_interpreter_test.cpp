// The interpreter over compiled pages: every node kind, the choice of
// arithmetic by the left operand, indexed variables, loops with break and
// continue, short-circuit operators, both stop messages and the time limit.
#include "script/run/script_interpreter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "script_run_world.h"

namespace vantorel {
namespace {

using test_support::ScriptPageRun;
using test_support::ScriptRunPage;

struct InterpreterCase {
  const char* page;
  const char* output;
};

std::string InterpreterOutput(const std::string& page, bool stop_on_zero_division) {
  ScriptRunPage run_page(page);
  run_page.site().site.stop_on_zero_division = stop_on_zero_division;
  const ScriptPageRun run = run_page.Run("GET /page.vnp?a=1&b=x HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(run.outcome, ScriptPageOutcome::kCompleted) << page;
  return run.output;
}

TEST(ScriptInterpreter, NodeKindsAndArithmetic) {
  const InterpreterCase cases[] = {
      // Text around code, in UTF-8.
      {"\xC5\xBDlu\xC5\xA5<!--# print(1); -->\xC3\xBD",
       "\xC5\xBDlu\xC5\xA5"
       "1\xC3\xBD"},
      // The left operand chooses the arithmetic.
      {"<!--# var $x = 7 / 2; print($x); -->", "3"},
      {"<!--# var $x = 7.5 / 2; print($x); -->", "3.750000"},
      {"<!--# var $x = 7 / 2.5; print($x); -->", "3"},
      {"<!--# var $x = 7.0 / 2; print($x); -->", "3"},
      {"<!--# var $a = 10.5; var $b = 0.5; print($a / $b); -->", "21.000000"},
      // A real view once read makes the value count as real.
      {"<!--# var $a = 5; var $y = 2.5 * $a; print($a / 2); -->", "2.500000"},
      // A bound value (an indexed one) selects integer arithmetic.
      {"<!--# var $h; $h{\"k\"} = 2.5; print($h{\"k\"} / 2); -->", "1"},
      {"<!--# var $a = 9223372036854775807; print($a + 1); -->", "-9223372036854775808"},
      {"<!--# var $a = 7; print($a % 3, \",\", -$a % 3, \",\", $a \\ 2); -->", "1,-1,3"},
      {"<!--# var $a = 2; print($a == 2, $a != 2, $a < 3, $a >= 3, \"ab\" eq \"ab\", \"a\" ne \"a\"); -->", "101010"},
      {"<!--# var $a = \"x\"; print($a . 1 . true); -->", "x11"},
      // Indexed variables create what they reach, even when only read.
      {"<!--# var $h; $h{\"a\"}; print(isHash($h), size($h)); -->", "11"},
      {"<!--# var $h; $h{\"a\"}{\"b\"} = 5; print($h{\"a\"}{\"b\"}, isHash($h{\"a\"})); -->", "51"},
      {"<!--# var $x; $x[2] = \"q\"; $x[0] = \"p\"; print(isArray($x), $x[2], $x[0], size($x)); -->", "1qp2"},
      {"<!--# var $h; var $k = \"z\"; $h{$k}[1] = 3; var $n = keys($h); print($n[0], $h{\"z\"}[1]); -->", "z3"},
      // Copies are deep.
      {"<!--# var $b; $b{\"k\"} = 1; var $a = $b; $b{\"k\"} = 2; print($a{\"k\"}, $b{\"k\"}); -->", "12"},
      {"<!--# var $a; var $b; $a = $b = 4; print($a, $b); -->", "44"},
      // Statements.
      {"<!--# var $a = 1; if ($a) { -->yes<!--# } else { -->no<!--# } -->", "yes"},
      {"<!--# var $a = 0; if ($a) { -->yes<!--# } else { -->no<!--# } -->", "no"},
      {"<!--# var $a = 0; if ($a) print(1); -->", ""},
      {"<!--# var $i = 0; while ($i < 3) { print($i); $i = $i + 1; } -->", "012"},
      {"<!--# var $i = 5; do { print($i); $i = $i + 1; } while ($i < 3); -->", "5"},
      {"<!--# var $i = 0; do { $i = $i + 1; if ($i == 2) { continue; } print($i); } while ($i < 4); -->", "134"},
      {"<!--# for (var $i = 0; $i < 3; $i = $i + 1) { if ($i == 1) { continue; } print($i); } -->", "02"},
      {"<!--# var $i = 0; while (1) { $i = $i + 1; if ($i > 3) { break; } print($i); } print(\"|\", $i); -->", "123|4"},
      {"<!--# for (var $i = 0; ; $i = $i + 1) { for (var $j = 0; $j < 9; $j = $j + 1) { if ($j > $i) break; "
       "print($j); } if ($i == 2) break; print(\"/\"); } -->",
       "0/01/012"},
      // Short-circuit operators.
      {"<!--# false && print(\"x\"); true || print(\"x\"); -->", ""},
      {"<!--# var $a = 1; var $r = $a && print(\"y\"); var $s = !$a || print(\"z\"); print($r, $s); -->", "yz11"},
      // Request variables.
      {"<!--# print($url, \" \", $qmark, \" \", $get{\"b\"}); -->", "/page.vnp a=1&b=x x"},
  };
  for (const InterpreterCase& c : cases) EXPECT_EQ(InterpreterOutput(c.page, true), c.output) << c.page;
}

TEST(ScriptInterpreter, DivisionByZeroWithTheStopSettingOff) {
  const InterpreterCase cases[] = {
      {"<!--# var $a = 5; var $b = 0; print($a / $b); -->", "9223372036854775807"},
      {"<!--# var $a = -5; var $b = 0; print($a / $b); -->", "-9223372036854775808"},
      {"<!--# var $a = 5; var $b = 0; print($a % $b, \",\", $a \\ $b); -->", "0,9223372036854775807"},
      {"<!--# var $m = -9223372036854775807 - 1; var $d = -1; print($m / $d, \",\", $m \\ $d, \",\", $m % $d); -->",
       "-9223372036854775808,-9223372036854775808,0"},
  };
  for (const InterpreterCase& c : cases) EXPECT_EQ(InterpreterOutput(c.page, false), c.output) << c.page;
}

TEST(ScriptInterpreter, StopsKeepTheOutputInFront) {
  const std::string division(kScriptZeroDivisionMessage);
  struct StopCase {
    const char* page;
    std::string output;
  };
  const StopCase cases[] = {
      {"before<!--# var $a = 5; var $b = 0; print(\"x\"); var $c = $a / $b; print(\"never\"); -->after",
       "beforex" + division},
      {"<!--# var $a = 5; var $b = 0; print($a % $b); -->", division},
      {"<!--# var $a = 5; var $b = 0; print($a \\ $b); -->", division},
      // Integer arithmetic reads the integer view of 0.5, which is 0.
      {"<!--# var $a = 10; var $b = 0.5; print($a / $b); -->", division},
      // Inside a loop, the stop ends every enclosing statement; the
      // arguments of the last print are all evaluated before it prints.
      {"<!--# for (var $i = 2; $i >= 0; $i = $i - 1) { print(6 / 1, \":\", 6 / $i, \";\"); } -->",
       "6:3;6:6;" + division},
  };
  for (const StopCase& c : cases) {
    ScriptRunPage page(c.page);
    page.site().site.stop_on_zero_division = true;
    const ScriptPageRun run = page.Run();
    EXPECT_EQ(run.outcome, ScriptPageOutcome::kStopped) << c.page;
    EXPECT_EQ(run.output, c.output) << c.page;
  }
  // A division of two constants is folded at compile time and never stops.
  EXPECT_EQ(InterpreterOutput("<!--# print(1 / 0); -->", true), "9223372036854775807");
}

TEST(ScriptInterpreter, TheTimeLimitStopsBusyAndEmptyLoops) {
  const std::string timeout(kScriptTimeoutMessage);
  ASSERT_EQ(timeout.size(), 90U);
  ASSERT_EQ(std::string(kScriptZeroDivisionMessage).size(), 75U);
  struct TimeCase {
    const char* page;
    uint16_t limit;
  };
  const TimeCase cases[] = {
      {"start<!--# while (1) { } -->", 2},
      {"start<!--# var $i = 0; while (1) { $i = $i + 1; } -->", 1},
      {"start<!--# do { } while (1); -->", 1},
  };
  for (const TimeCase& c : cases) {
    ScriptPageSettings settings;
    settings.run.timeout_seconds = c.limit;
    ScriptRunPage page(c.page, settings);
    const auto began = std::chrono::steady_clock::now();
    const ScriptPageRun run = page.Run();
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(run.outcome, ScriptPageOutcome::kStopped) << c.page;
    EXPECT_EQ(run.output, "start" + timeout) << c.page;
    // The limit counts whole seconds of the calendar clock from the run's
    // start, so a run stops after about the limit, never at once, and not
    // much later. The calendar clock can be set while the run goes on, so
    // the lower bound leaves room for that.
    EXPECT_GE(took, std::chrono::milliseconds(500) * c.limit) << c.page;
    EXPECT_LT(took, std::chrono::seconds(c.limit + 3)) << c.page;
  }
  // An empty body pauses 100 ms per iteration and then goes on.
  ScriptRunPage paused("<!--# for (var $i = 0; $i < 3; $i = $i + 1) { } print(\"done\"); -->");
  const auto began = std::chrono::steady_clock::now();
  const ScriptPageRun run = paused.Run();
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(300));
  EXPECT_EQ(run.outcome, ScriptPageOutcome::kCompleted);
  EXPECT_EQ(run.output, "done");
}

TEST(ScriptInterpreter, SlotsNeverGrowPastTheCompiledCount) {
  // A run that would need more slots than the page was compiled with stops
  // with a fault instead of moving the slots under live bindings.
  ScriptRunPage page("<!--# var $a = 1; var $b = 2; print($a + $b); -->");
  ASSERT_EQ(page.Run().output, "3");
  page.page().root->slots_added += 1000;
  const ScriptPageRun run = page.Run();
  EXPECT_EQ(run.outcome, ScriptPageOutcome::kStopped);
  EXPECT_NE(run.fault.find("slots"), std::string::npos);
}

TEST(ScriptInterpreter, TheDemoPageCountsItsRequests) {
  std::ifstream file(std::string(VANTOREL_SOURCE_DIR) + "/data/www/hello.vnp", std::ios::binary);
  ASSERT_TRUE(file.good());
  std::stringstream source;
  source << file.rdbuf();
  ScriptRunPage page(source.str());
  const ScriptPageRun first = page.Run();
  const ScriptPageRun second = page.Run();
  ASSERT_EQ(first.outcome, ScriptPageOutcome::kCompleted) << first.fault;
  EXPECT_NE(first.output.find("zobrazil již 1krát"), std::string::npos) << first.output;
  EXPECT_NE(second.output.find("zobrazil již 2krát"), std::string::npos) << second.output;
}

}  // namespace
}  // namespace vantorel
