// save-file of 1 MiB of Base64 content to a path, through the dispatcher from
// the parsed request to the closed reply (decoded, staged, flushed and put
// in place), beside its reference: the landed Base64 decoder over the same
// text, then write(2) and fsync(2) of the bytes into a new file (aim: 0.7 of
// its speed). Rates in decoded bytes per second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QDomDocument>
#include <memory>
#include <random>
#include <string>

#include "actions/action_dispatcher.h"
#include "actions/action_frame.h"
#include "actions/action_registry.h"
#include "actions/files/file_output_actions.h"
#include "actions/pdf/pdf_converter.h"
#include "bench_action_host.h"
#include "bench_folder.h"
#include "database/logon/logon_database.h"
#include "database/server_database.h"
#include "definitions/definition_context.h"
#include "foundation/buffer/buffer.h"
#include "foundation/encoding/base64.h"
#include "foundation/identity/request_context.h"
#include "null_log.h"
#include "server_core/settings/server_settings.h"
#include "smoke.h"

namespace {

// Measures how many decoded bytes per second a save-file request delivers, next to the same
// decoding, writing and flushing done by hand. FolderOutput supplies the save root, a benchmark
// folder, and answers the host's other questions with fixed values. Both benchmarks take their
// input from Content, whose fixed seed gives them identical bytes. BM_SaveFileBase64 registers the
// actions and parses the request before its loop, so an iteration covers only ExecuteActions and
// emptying the reply.
class FolderOutput final : public vantorel::FileOutputHost {
 public:
  // Each char becomes one char16_t with no UTF-8 decoding, so the folder path has to be ASCII. The
  // slash lets a file name follow directly.
  explicit FolderOutput(const std::string& folder) : folder_(folder.begin(), folder.end()) { folder_ += u'/'; }
  int32_t DefaultCodePage() const override { return 65001; }
  void FillRooms(vantorel::FileOutputRooms& rooms) override {
    rooms.save_file_dir = folder_;
    // The rooms get a pointer, not a copy, so this object has to outlive them.
    rooms.save.swept_folders = &swept_;
  }
  vantorel::PdfConverter& Converter() override { return vantorel::ProcessPdfConverter(); }
  bool OpenMainDatabase(std::unique_ptr<vantorel::ServerDatabase>& /*holder*/, NSquemot::GeneralLog& /*log*/) override {
    return false;
  }
  int32_t DadUpdateTime() const override { return 0; }
  void RequestDefinitionUpdate(const vantorel::DefinitionUpdateCountdown& /*countdown*/) override {}
  bool InstanceStopping() const override { return false; }
  void PauseForDefinitionUpdate() override {}

 private:
  std::u16string folder_;
  vantorel::SweptFolders swept_;
};

// 1 MiB of random bytes as Base64 text.
struct Content {
  Content() : size(bench_support::Sized<std::size_t>(1 << 20, 16 << 10)) {
    std::mt19937_64 random(86);
    std::string bytes(size, '\0');
    // Each draw has 64 bits and the cast keeps the low 8, so one byte costs one draw.
    for (char& byte : bytes) byte = static_cast<char>(random());
    // Room comes from the computed length, then the text is cut to what the encoder returned.
    // Without line breaks, 1 048 576 bytes make 349 526 groups of 4, or 1 398 104 characters.
    text.resize(static_cast<std::size_t>(NSquemot::Base64EncodedLength(static_cast<int64_t>(size), false, 0, 0)));
    text.resize(static_cast<std::size_t>(NSquemot::Base64Encode(bytes.data(), static_cast<int64_t>(size), text.data(),
                                                                static_cast<int64_t>(text.size()), false, 0)));
  }
  std::size_t size;
  std::string text;
};

void BM_SaveFileBase64(benchmark::State& state) {
  const Content content;
  const vantorel::BenchFolder folder;
  bench_support::BenchActionHost host;
  FolderOutput output(folder.path());
  if (!vantorel::RegisterFileOutputActions(host.registry, output)) std::abort();
  QDomDocument document;
  const std::string request =
      "<r><save-file name=\"data.bin\" file-type=\"base64\">" + content.text + "</save-file></r>";
  if (!document.setContent(QByteArray::fromStdString(request))) std::abort();
  bench_support::BenchActionCall call(host, document.documentElement());
  NSquemot::Buffer& reply = call.reply;
  vantorel::RequestFrame& frame = call.frame;
  for (auto _ : state) {
    if (!vantorel::ExecuteActions(frame)) {
      // SkipWithError only marks the run as failed; the break is what leaves the loop.
      state.SkipWithError("the file was not saved");
      break;
    }
    reply.Clear();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * content.size));
}
// Wall time sets the rate, because waiting for the disk uses no CPU time.
BENCHMARK(BM_SaveFileBase64)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeWriteFsync(benchmark::State& state) {
  const Content content;
  const vantorel::BenchFolder folder;
  const std::string path = folder.path() + "/data.bin";
  for (auto _ : state) {
    // An upper bound that ignores padding: 1 398 104 characters give 1 048 578 bytes of room for 1
    // 048 576 decoded ones.
    std::unique_ptr<char[]> bytes(new char[content.text.size() * 3 / 4]);
    const int64_t length =
        NSquemot::Base64Decode(content.text.data(), static_cast<int64_t>(content.text.size()), bytes.get(),
                               static_cast<int64_t>(content.text.size() * 3 / 4), false);
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    // The order matters: a failed open stops the chain before write, and a short write counts as a
    // failure.
    const bool written = descriptor >= 0 &&
                         ::write(descriptor, bytes.get(), static_cast<std::size_t>(length)) == length &&
                         ::fsync(descriptor) == 0;
    // Closed before the result is judged, so the failure path leaves no descriptor open.
    if (descriptor >= 0) ::close(descriptor);
    if (!written || static_cast<std::size_t>(length) != content.size) {
      state.SkipWithError("the file was not written");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * content.size));
}
BENCHMARK(BM_DecodeWriteFsync)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
