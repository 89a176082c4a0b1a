// load-files of one 10 MiB file as Base64, through the action from its
// request values to the closed reply element, beside its reference: read(2)
// of the whole file and OpenSSL's EVP_EncodeBlock into a block sized for the
// result (aim: 0.8 of its speed).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "actions/action_frame.h"
#include "actions/action_registry.h"
#include "actions/files/load_files_action.h"
#include "bench_action_host.h"
#include "bench_folder.h"
#include "database/logon/logon_database.h"
#include "database/server_database.h"
#include "definitions/definition_context.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "null_log.h"
#include "server_core/settings/server_settings.h"
#include "smoke.h"

namespace {

// Stands in for the server side that the action asks for settings and permissions. Only the
// settings carry information. Each lookup that would need stored records or rights answers
// "missing" or false, so a benchmark reaches its files through the folder in the settings alone.
class FolderFiles final : public vantorel::LoadFilesHost {
 public:
  // Widens the path byte by byte, which is right for ASCII only, so the folder's path must hold no
  // other characters. Both callers append the closing "/" themselves.
  explicit FolderFiles(const std::string& folder) {
    settings_.load_file_dir = std::u16string(folder.begin(), folder.end());
  }
  vantorel::LoadFilesSettings LoadSettings() const override { return settings_; }
  vantorel::StoredFileLookup FindStoredFile(vantorel::RequestFrame& /*frame*/, std::u16string_view /*name*/,
                                            std::string& /*root*/, std::string& /*stored*/) override {
    return vantorel::StoredFileLookup::kMissing;
  }
  bool DeleteFileRecord(vantorel::RequestFrame& /*frame*/, std::u16string_view /*name*/, int64_t /*key*/) override {
    return false;
  }
  bool MayReadLinkedFile(vantorel::RequestFrame& /*frame*/, std::u16string_view /*auth*/,
                         std::u16string_view /*name*/) override {
    return false;
  }
  void LogRefusedPath(int64_t /*key*/, std::u16string_view /*name*/, std::u16string_view /*path*/) override {}

 private:
  vantorel::LoadFilesSettings settings_;
};

// A folder with one file of random bytes.
struct LoadedFolder {
  // A full run uses 10 << 20 = 10 485 760 bytes, a smoke run 65 536. The fixed seed gives the same
  // content in each run, so figures of different runs compare.
  LoadedFolder() : size(bench_support::Sized<std::size_t>(10 << 20, 64 << 10)) {
    std::mt19937_64 random(85);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a benchmark opens it.
    std::ofstream(folder.path() + "/data.bin", std::ios::binary) << bytes;
  }
  vantorel::BenchFolder folder;
  std::size_t size;
};

void BM_LoadFilesBase64(benchmark::State& state) {
  const LoadedFolder files;
  bench_support::BenchActionHost host;
  FolderFiles host_files(files.folder.path() + "/");
  vantorel::LoadFilesRequest request;
  request.type = vantorel::LoadFileType::kBase64;
  request.path = QStringLiteral("data.bin");
  request.has_path = true;
  // The reply and the frame belong to this call, so one buffer serves all rounds.
  bench_support::BenchActionCall call(host);
  NSquemot::Buffer& reply = call.reply;
  vantorel::RequestFrame& frame = call.frame;
  // Base64 turns each started group of 3 bytes into 4 characters: 10 485 760 bytes make 3 495 254
  // groups, thus 13 981 016 characters.
  const uint64_t encoded = 4 * ((files.size + 2) / 3);
  for (auto _ : state) {
    // The length is a lower bound, since the reply also holds the element around the text.
    if (!vantorel::LoadFiles(frame, nullptr, host_files, request) || reply.Available() < encoded) {
      state.SkipWithError("the file was not loaded");
      break;
    }
    // Without this the text of earlier rounds would satisfy the length check of a later one.
    reply.Clear();
  }
  // Counts the bytes of the file, not of its Base64 text, as BM_ReadEncodeBlock does, so the two
  // rates compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * files.size));
}
BENCHMARK(BM_LoadFilesBase64)->Unit(benchmark::kMillisecond);

// load-files of a folder two levels below the root holding small files (and
// sub-folders that are passed over), which spends its time listing the folder
// and opening its entries.
void BM_LoadFilesFolder(benchmark::State& state) {
  const vantorel::BenchFolder folder;
  const std::string listed = folder.path() + "/in/box";
  std::filesystem::create_directories(listed);
  const int files = bench_support::Sized(500, 20);
  const std::string bytes(512, 'x');
  for (int i = 0; i < files; ++i) {
    std::ofstream(listed + "/f" + std::to_string(i) + ".txt", std::ios::binary) << bytes;
    // Every tenth round adds a sub-folder, 50 beside 500 files. They count neither in the expected
    // length nor in the items.
    if (i % 10 == 0) std::filesystem::create_directory(listed + "/d" + std::to_string(i));
  }
  bench_support::BenchActionHost host;
  FolderFiles host_files(folder.path() + "/");
  vantorel::LoadFilesRequest request;
  request.type = vantorel::LoadFileType::kBase64;
  request.mask = QStringLiteral("*");
  request.path = QStringLiteral("in/box");
  request.has_path = true;
  bench_support::BenchActionCall call(host);
  NSquemot::Buffer& reply = call.reply;
  vantorel::RequestFrame& frame = call.frame;
  // Each file is padded on its own: 512 bytes give 171 groups or 684 characters, so 500 files need
  // at least 342 000.
  const uint64_t encoded = static_cast<uint64_t>(files) * 4 * ((bytes.size() + 2) / 3);
  for (auto _ : state) {
    if (!vantorel::LoadFiles(frame, nullptr, host_files, request) || reply.Available() < encoded) {
      state.SkipWithError("the folder was not loaded");
      break;
    }
    reply.Clear();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * files);
}
BENCHMARK(BM_LoadFilesFolder)->Unit(benchmark::kMillisecond);

void BM_ReadEncodeBlock(benchmark::State& state) {
  const LoadedFolder files;
  const std::string path = files.folder.path() + "/data.bin";
  for (auto _ : state) {
    // A failed open shows up below: read fails on the descriptor -1, nothing is counted as done
    // and the size check ends the run.
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A plain array new leaves the bytes uninitialised, so the reference does not pay for zeroing
    // a block that is overwritten at once.
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[files.size]);
    std::size_t done = 0;
    // read may return less than asked, so it continues at the offset reached until the file is
    // complete, its end comes early or an error occurs.
    while (done < files.size) {
      const ssize_t got = read(descriptor, bytes.get() + done, files.size - done);
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    close(descriptor);
    // The extra byte takes the terminating zero that EVP_EncodeBlock writes after the text.
    std::unique_ptr<unsigned char[]> text(new unsigned char[4 * ((done + 2) / 3) + 1]);
    const int length = EVP_EncodeBlock(text.get(), bytes.get(), static_cast<int>(done));
    benchmark::DoNotOptimize(length);
    if (done != files.size) {
      state.SkipWithError("the file was not read");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * files.size));
}
BENCHMARK(BM_ReadEncodeBlock)->Unit(benchmark::kMillisecond);

}  // namespace
