// A one-page HTML through the process's kind of converter (the queue, the
// job folder, the argument line on standard input), alone and as save-file
// through the dispatcher into a file, against wkhtmltopdf run directly on the
// same file; and eight callers at once against one.
#include <benchmark/benchmark.h>

#include <QDomDocument>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "actions/action_dispatcher.h"
#include "actions/action_frame.h"
#include "actions/action_registry.h"
#include "actions/files/file_output_actions.h"
#include "actions/files/file_output_host.h"
#include "actions/pdf/pdf_child_run.h"
#include "actions/pdf/pdf_converter.h"
#include "actions/pdf/queued_pdf_converter.h"
#include "bench_action_host.h"
#include "bench_folder.h"
#include "database/logon/logon_database.h"
#include "database/server_database.h"
#include "definitions/definition_context.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "null_log.h"
#include "platform/child_process.h"
#include "server_core/settings/server_settings.h"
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

// An instance whose save folder is `folder` and whose converter is the
// benchmark's.
class ConvertingOutput final : public FileOutputHost {
 public:
  explicit ConvertingOutput(const std::string& folder) : folder_(folder.begin(), folder.end()) { folder_ += u'/'; }
  int32_t DefaultCodePage() const override { return 65001; }
  void FillRooms(FileOutputRooms& rooms) override {
    rooms.save_file_dir = folder_;
    rooms.save.swept_folders = &swept_;
  }
  PdfConverter& Converter() override { return SetUp().converter; }
  bool OpenMainDatabase(std::unique_ptr<ServerDatabase>& /*holder*/, NSquemot::GeneralLog& /*log*/) override {
    return false;
  }
  int32_t DadUpdateTime() const override { return 0; }
  void RequestDefinitionUpdate(const DefinitionUpdateCountdown& /*countdown*/) override {}
  bool InstanceStopping() const override { return false; }
  void PauseForDefinitionUpdate() override {}

 private:
  std::u16string folder_;
  SweptFolders swept_;
};

// save-file of the page as a PDF to a path: the request parsed once, then
// the dispatcher, the converter and the file written and put in place.
void BM_SaveFilePdf(benchmark::State& state) {
  if (!SetUp().ready) return state.SkipWithError("the converter did not start");
  const BenchFolder folder;
  bench_support::BenchActionHost host;
  ConvertingOutput output(folder.path());
  if (!RegisterFileOutputActions(host.registry, output)) std::abort();
  QDomDocument document;
  const std::string request =
      std::string("<r><save-file path=\"out\" name=\"faktura.pdf\" file-type=\"pdf\" title=\"Faktura\">") + kPage +
      "</save-file></r>";
  if (!document.setContent(QByteArray::fromStdString(request))) std::abort();
  bench_support::BenchActionCall call(host, document.documentElement());
  NSquemot::Buffer& reply = call.reply;
  vantorel::RequestFrame& frame = call.frame;
  for (auto _ : state) {
    if (!ExecuteActions(frame)) return state.SkipWithError("the PDF was not saved");
    reply.Clear();
  }
  std::ifstream saved(folder.path() + "/out/faktura.pdf", std::ios::binary);
  const std::string pdf{std::istreambuf_iterator<char>(saved), std::istreambuf_iterator<char>()};
  if (!IsWholePdf(pdf)) return state.SkipWithError("the saved file is no whole PDF");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SaveFilePdf)->UseRealTime()->Unit(benchmark::kMillisecond)->Apply(bench_support::OneIterationInSmokeRun);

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
