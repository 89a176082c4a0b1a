// Compiling a generated page of 100 KB and one of 200 KB of the same mix
// (text regions, declarations, conditions, calls and long expressions), in
// the same run: the larger should take at most 2.5 times the smaller, so no
// pass is quadratic over a page. Reports the compile time per KB.
#include <benchmark/benchmark.h>

#include <string>

#include "script/compile/script_page.h"
#include "smoke.h"

namespace {

std::string GeneratedScriptPage(std::size_t bytes) {
  std::string page = "<html><body>\n";
  for (int k = 0; page.size() < bytes; ++k) {
    std::string v = "$v";
    v += static_cast<char>('a' + k % 26);
    v += static_cast<char>('a' + (k / 26) % 26);
    v += static_cast<char>('a' + (k / 676) % 26);
    page += "<p>Příliš žluťoučký kůň, řádek ";
    page += std::to_string(k);
    page += "</p>\n<!--# var ";
    page += v;
    page += " = ";
    page += std::to_string(k);
    page += "; $url = ";
    page += v;
    page += " * 2 + (3 - ";
    page += v;
    page += ") / 4 . \"x";
    page += v;
    page += " y\";\nif (";
    page += v;
    page += " > 2 && $get{'k'} ne 'x') { print(";
    page += v;
    page += ", strlen(\"abc\\t\")); } else { $inter = -";
    page += v;
    page += "; }\n$body = ";
    page += v;
    for (int term = 0; term < 24; ++term) {
      page += term % 3 == 0 ? " + " : term % 3 == 1 ? " * " : " - ";
      page += v;
    }
    page += "; -->\n";
  }
  page += "</body></html>\n";
  return page;
}

void BM_CompileScriptPage(benchmark::State& state) {
  const auto kilobytes = static_cast<std::size_t>(state.range(0));
  const std::string source = GeneratedScriptPage(kilobytes * 1024);
  for (auto _ : state) {
    vantorel::ScriptPage page(source);
    if (!vantorel::CompileScriptPage(page)) {
      state.SkipWithError("the generated page does not compile");
      return;
    }
    benchmark::DoNotOptimize(page.root);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(source.size()));
  state.counters["us_per_KB"] =
      benchmark::Counter(static_cast<double>(kilobytes) * 1e-6,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CompileScriptPage)
    ->Arg(bench_support::Sized(100, 4))
    ->Arg(bench_support::Sized(200, 8))
    ->Unit(benchmark::kMillisecond);

}  // namespace
