// Saving files: 1 000 save-file writes of 4 KiB through SaveFileToPath
// (resolved beneath the save root, written into an unnamed file, flushed,
// linked and renamed over the target) beside a plain open/write/fsync/rename
// loop over the same names; and a 100-entry zip archive beside zlib's
// deflate of the same bytes at the same level. Rates in files or entries per
// second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "actions/files/file_saving.h"
#include "actions/files/zip_writer.h"
#include "bench_folder.h"
#include "foundation/buffer/buffer.h"
#include "foundation/log/general_log.h"
#include "smoke.h"

namespace {

// Sets SaveFileToPath beside a bare loop of system calls, and ZipArchiveWriter beside plain zlib.
// Partners work on the same number and size of items, so their rates compare directly. Inputs and
// folders are made before the timed loops, and later iterations write to the same names again.
// SilentLog drops what it is given, which keeps log output out of the times. A failed step aborts
// the program, so no rate counts work that was not done.
class SilentLog final : public NSquemot::GeneralLog {
 public:
  uint32_t LogText(uint32_t id, const char* /*text*/) override { return id; }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }
};

// The backslash separates folder and file, so entry 7 corresponds to the other loop's
// bench/file7.txt.
std::vector<std::u16string> Paths(int count) {
  std::vector<std::u16string> paths;
  for (int i = 0; i < count; ++i) {
    const std::string name = "bench\\file" + std::to_string(i) + ".txt";
    paths.emplace_back(name.begin(), name.end());
  }
  return paths;
}

void BM_SaveFileToPath(benchmark::State& state) {
  const int count = bench_support::Sized(1000, 10);
  vantorel::BenchFolder folder;
  const std::u16string root(folder.path().begin(), folder.path().end());
  vantorel::FileSaveRoom room;
  room.roots.save_file_dir = root;
  vantorel::SweptFolders swept;
  // The room only points to this object, which therefore lives outside the loop and serves all the
  // saves.
  room.swept_folders = &swept;
  SilentLog log;
  const std::vector<std::u16string> paths = Paths(count);
  const std::string content(4096, 's');
  vantorel::FileSaveCall call;
  call.content.bytes = content;
  call.code_page = vantorel::kCodePageBytes;
  call.caller.rules.known = true;
  for (auto _ : state) {
    for (const std::u16string& path : paths) {
      call.path = path;
      // A new reply for each save, so none carries over the content of the one before.
      NSquemot::Buffer reply;
      if (!vantorel::SaveFileToPath(room, log, reply, call)) std::abort();
    }
  }
  // An item is a file, not a pass: 1000 files in 20 ms are 50 000 per second.
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_SaveFileToPath)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenWriteFsyncRename(benchmark::State& state) {
  const int count = bench_support::Sized(1000, 10);
  vantorel::BenchFolder folder;
  // open does not create folders, so this one has to exist before the loop.
  std::filesystem::create_directories(folder.path() + "/bench");
  std::vector<std::string> targets;
  targets.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) targets.push_back(folder.path() + "/bench/file" + std::to_string(i) + ".txt");
  // In the same folder as the targets, because rename works only within one file system.
  const std::string temporary = folder.path() + "/bench/.file.tmp";
  const std::string content(4096, 's');
  for (auto _ : state) {
    for (const std::string& target : targets) {
      // One temporary name is enough: each rename takes it away and O_CREAT makes it again.
      const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
      // The flush comes before the rename, so a target name is not given to data still waiting to
      // be written. Only the file is flushed, not its folder.
      if (fd < 0 || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()) ||
          ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temporary.c_str(), target.c_str()) != 0) {
        std::abort();
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_OpenWriteFsyncRename)->Unit(benchmark::kMillisecond)->UseRealTime();

// 100 entries of 4 KiB of text that compresses as documents do.
std::vector<std::string> Entries() {
  std::vector<std::string> entries;
  for (int i = 0; i < bench_support::Sized(100, 5); ++i) {
    std::string entry;
    // Adds whole rows until 4096 bytes are reached; the resize below then cuts the last one, so
    // all entries are equally long.
    for (int line = 0; entry.size() < 4096; ++line) {
      // Row 3 of entry 2 reads "row 2003;zprava;757", as 3 * 7919 is 23 757. A row has at least 15
      // bytes, so an entry stays below 1000 rows and row numbers do not repeat between entries.
      entry += "row " + std::to_string(i * 1000 + line) + ";zprava;" + std::to_string(line * 7919 % 1000) + "\n";
    }
    entry.resize(4096);
    entries.push_back(std::move(entry));
  }
  return entries;
}

void BM_ZipArchive(benchmark::State& state) {
  const std::vector<std::string> entries = Entries();
  vantorel::BenchFolder folder;
  const std::string path = folder.path() + "/archive.zip";
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    vantorel::ZipArchiveWriter archive;
    if (fd < 0 || !archive.Open(fd)) std::abort();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!archive.AddEntry("entry" + std::to_string(i) + ".txt", entries[i], 0)) std::abort();
    }
    // The archive is finished before its descriptor is closed, which is left to this function.
    if (!archive.Close()) std::abort();
    ::close(fd);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(entries.size()));
}
BENCHMARK(BM_ZipArchive)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZlibDeflate(benchmark::State& state) {
  const std::vector<std::string> entries = Entries();
  // Twice the entry size. Deflate adds only a few bytes even to data it cannot shrink, so a single
  // call can finish.
  std::vector<unsigned char> out(8192);
  for (auto _ : state) {
    for (const std::string& entry : entries) {
      z_stream stream{};
      // Negative window bits select raw deflate without zlib's header and checksum, the form a zip
      // entry holds.
      if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        std::abort();
      }
      // The cast only satisfies zlib's non-const pointer type; deflate does not write to its
      // input.
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(entry.data()));
      stream.avail_in = static_cast<uInt>(entry.size());
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
      benchmark::DoNotOptimize(stream.total_out);
      // Set-up and release of the stream are repeated and timed for every entry.
      deflateEnd(&stream);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(entries.size()));
}
BENCHMARK(BM_ZlibDeflate)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
