// A one-page HTML through the process's kind of converter (the queue, the
// job folder, the argument line on standard input) against wkhtmltopdf run
// directly on the same file, and eight callers at once against one.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "actions/pdf/pdf_child_run.h"
#include "actions/pdf/pdf_converter.h"
#include "actions/pdf/queued_pdf_converter.h"
#include "bench_folder.h"
#include "platform/child_process.h"
#include "smoke.h"

namespace vantorel {
namespace {

constexpr const char* kPage =
    "<html><head><title>Faktura</title></head><body><h1>Faktura 2026/117</h1>"
    "<p>Příliš žluťoučký kůň úpěl ďábelské ódy.</p><table border=\"1\"><tr><th>Položka</th><th>Cena</th></tr>"
    "<tr><td>Služba</td><td>1 200 Kč</td></tr><tr><td>Doprava</td><td>150 Kč</td></tr></table></body></html>";

struct ConverterSetUp {
  BenchFolder folder;
  QueuedPdfConverter converter{folder.path()};
  std::string page_file = folder.path() + "/page.html";
  bool ready = false;

  ConverterSetUp() {
    std::ofstream(page_file) << kPage;
    ready = converter.Start();
  }
};

ConverterSetUp& SetUp() {
  static ConverterSetUp set_up;
  return set_up;
}

bool ConvertOnce(std::string& pdf) {
  PdfJob job;
  job.html = kPage;
  job.title = "Faktura";
  return SetUp().converter.QueuePdfJob(job, &pdf) && IsWholePdf(pdf);
}

void BM_QueuePdfJob(benchmark::State& state) {
  if (!SetUp().ready) return state.SkipWithError("the converter did not start");
  std::string pdf;
  for (auto _ : state) {
    if (!ConvertOnce(pdf)) return state.SkipWithError("no PDF");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueuePdfJob)->UseRealTime()->Unit(benchmark::kMillisecond)->Apply(bench_support::OneIterationInSmokeRun);

// The yardstick: the program on the same page, its PDF read from its
// standard output.
void BM_WkhtmltopdfDirect(benchmark::State& state) {
  if (!SetUp().ready) return state.SkipWithError("the converter did not start");
  std::string pdf;
  for (auto _ : state) {
    (void)NSquemot::RunChildProcess(
        {kPdfProgramPath, "--log-level", "warn", "--encoding", "utf-8", "--title", "Faktura", SetUp().page_file, "-"},
        pdf);
    if (!IsWholePdf(pdf)) return state.SkipWithError("no PDF");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WkhtmltopdfDirect)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(bench_support::OneIterationInSmokeRun);

// Callers queued at once are served one after another; the batch should
// take no longer than that many single conversions.
void BM_QueuePdfJobsAtOnce(benchmark::State& state) {
  if (!SetUp().ready) return state.SkipWithError("the converter did not start");
  const int callers = bench_support::Sized(8, 2);
  for (auto _ : state) {
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(callers));
    std::vector<char> converted(static_cast<std::size_t>(callers), 0);
    for (int i = 0; i < callers; ++i) {
      threads.emplace_back([&converted, i] {
        std::string pdf;
        converted[static_cast<std::size_t>(i)] = ConvertOnce(pdf) ? 1 : 0;
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (const char done : converted) {
      if (done == 0) return state.SkipWithError("a caller got no PDF");
    }
  }
  state.SetItemsProcessed(state.iterations() * callers);
  state.counters["callers"] = callers;
}
BENCHMARK(BM_QueuePdfJobsAtOnce)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(bench_support::OneIterationInSmokeRun);

}  // namespace
}  // namespace vantorel
