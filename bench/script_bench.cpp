// Three loops run as compiled script pages (compilation excluded) and, in
// the same run, the same loops in /usr/bin/python3 written as `while` loops
// with the same condition, body and advance, timed inside python with
// time.perf_counter (start-up excluded). Goal: each page at most 2 times
// python3's time (scripts/lib/bench_ratios.py).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "script/run/script_engine.h"
#include "smoke.h"

namespace {

// Iterations: 10^6, 10^6 and 10^5 (10^3 in a smoke run).
std::string ScriptBenchCount(int which) {
  if (bench_support::SmokeRun()) return "1000";
  // The workload numbered 2, which joins strings, runs a tenth of the iterations of the other two.
  // Both languages get their limit from here, so a page and its Python loop do the same number of
  // passes.
  return which == 2 ? "100000" : "1000000";
}

// The page and the python loop of workload `which`.
void ScriptBenchLoopOf(int which, std::string& page, std::string& python) {
  const std::string n = ScriptBenchCount(which);
  switch (which) {
    case 0:
      page = "<!--# var $s = 0; for (var $i = 0; $i < " + n + "; $i = $i + 1) { $s = $s + 1; } -->";
      python = "s = 0\ni = 0\nwhile i < " + n + ":\n    s = s + 1\n    i = i + 1\n";
      break;
    case 1:
      // The key is set to 0 before the loop in both languages. In Python, reading h['k'] without
      // that would raise a KeyError on the first pass.
      page = "<!--# var $h; $h{\"k\"} = 0; for (var $i = 0; $i < " + n +
             "; $i = $i + 1) { $h{\"k\"} = $h{\"k\"} + 1; } -->";
      python = "h = {}\nh['k'] = 0\ni = 0\nwhile i < " + n + ":\n    h['k'] = h['k'] + 1\n    i = i + 1\n";
      break;
    default:
      // The result replaces $t on each pass instead of being appended to it, so the string stays
      // at "abcdef" and the cost of a pass does not grow with the count.
      page = "<!--# var $a = \"ab\"; var $b = \"cd\"; var $c = \"ef\"; var $t; for (var $i = 0; $i < " + n +
             "; $i = $i + 1) { $t = $a . $b . $c; } -->";
      python = "a = 'ab'\nb = 'cd'\nc = 'ef'\nt = ''\ni = 0\nwhile i < " + n + ":\n    t = a + b + c\n    i = i + 1\n";
      break;
  }
}

void BM_ScriptLoop(benchmark::State& state) {
  std::string source;
  std::string python;
  ScriptBenchLoopOf(static_cast<int>(state.range(0)), source, python);
  vantorel::ScriptPage page(source);
  // Compilation happens once, ahead of the timed loop, and the same compiled page is then run on
  // each iteration.
  if (!vantorel::CompileScriptPage(page)) {
    state.SkipWithError("the page does not compile");
    return;
  }
  vantorel::ScriptObjectRecord application;
  vantorel::ScriptSite site;
  // The site holds a plain pointer to the application record, so the record is declared first and
  // outlives it.
  site.application = &application;
  vantorel::ScriptPageSettings settings;
  settings.run.timeout_seconds = 0;
  const vantorel::HttpRequest request(false);
  std::string output;
  std::string fault;
  for (auto _ : state) {
    const auto outcome = vantorel::RunScriptPageOnce(page, site, settings, nullptr, request, output, fault);
    if (outcome != vantorel::ScriptPageOutcome::kCompleted) {
      state.SkipWithError("the page did not complete");
      return;
    }
  }
}

void BM_PythonLoop(benchmark::State& state) {
  std::string source;
  std::string loop;
  ScriptBenchLoopOf(static_cast<int>(state.range(0)), source, loop);
  // The loop text ends with a newline and the print starts at column 0, which closes the while
  // body, so the elapsed time is printed once, after the last pass.
  std::string program = "import time\nstart = time.perf_counter()\n" + loop + "print(time.perf_counter() - start)\n";
  std::string quoted;
  // The program travels inside single quotes on a shell command line. A quote within it closes the
  // string, adds an escaped quote and opens the string again, so h['k'] is written as
  // h['\''k'\'']. Newlines need no change there.
  for (const char c : program) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  const std::string command = "/usr/bin/python3 -c '" + quoted + "'";
  for (auto _ : state) {
    // Each iteration starts a new interpreter. The deleter calls pclose, which waits for it to
    // exit, so two iterations' interpreters do not overlap.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    double seconds = -1.0;
    if (pipe == nullptr || std::fscanf(pipe.get(), "%lf", &seconds) != 1 || seconds < 0) {
      state.SkipWithError("python3 did not run the loop");
      return;
    }
    // The reported time is the one Python printed, and UseManualTime in the registration below
    // makes the library use it in place of its own clock.
    state.SetIterationTime(seconds);
  }
}

BENCHMARK(BM_ScriptLoop)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PythonLoop)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
