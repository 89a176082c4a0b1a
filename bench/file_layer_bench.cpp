// The Linux file layer of the stores beside the plain system calls it
// wraps: the contained open beside openat(2) of the same files, and the
// no-replace move of small files beside a plain rename(2) loop over them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_moves.h"
#include "platform/open_beneath.h"
#include "smoke.h"

namespace {

// A folder of the benchmark's own below /tmp, removed at exit.
class LayerBenchFolder {
 public:
  LayerBenchFolder() {
    std::string pattern = "/tmp/vantorel-layer-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~LayerBenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  LayerBenchFolder(const LayerBenchFolder&) = delete;
  LayerBenchFolder& operator=(const LayerBenchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Stored files three folders deep, as a store holds them.
std::vector<std::string> MakeStoredFiles(const std::string& root, int count) {
  std::filesystem::create_directories(root + "/000000001/000000002");
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    char name[40];
    std::snprintf(name, sizeof name, "000000001/000000002/%09d.pdf", i);
    const int fd = ::open((root + "/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    names.emplace_back(name);
  }
  return names;
}

void BM_ContainedOpen(benchmark::State& state) {
  LayerBenchFolder folder;
  const std::vector<std::string> names = MakeStoredFiles(folder.path(), 100);
  const int root = NSquemot::OpenFolder(folder.path());
  std::size_t next = 0;
  for (auto _ : state) {
    const int fd = NSquemot::OpenBeneath(root, names[next], NSquemot::BeneathOpen::kRead);
    if (fd < 0) state.SkipWithError("a stored file did not open");
    ::close(fd);
    next = (next + 1) % names.size();
  }
  ::close(root);
}
BENCHMARK(BM_ContainedOpen);

// The reference: openat(2) of the same files, nothing checked.
void BM_PlainOpenat(benchmark::State& state) {
  LayerBenchFolder folder;
  const std::vector<std::string> names = MakeStoredFiles(folder.path(), 100);
  const int root = NSquemot::OpenFolder(folder.path());
  std::size_t next = 0;
  for (auto _ : state) {
    const int fd = ::openat(root, names[next].c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) state.SkipWithError("a stored file did not open");
    ::close(fd);
    next = (next + 1) % names.size();
  }
  ::close(root);
}
BENCHMARK(BM_PlainOpenat);

// Moves `count` small files from one folder into another of the same file
// system, by the layer's no-replace move or by plain rename(2).
void MoveSmallFiles(benchmark::State& state, bool plain) {
  const int count = bench_support::Sized(10000, 100);
  LayerBenchFolder folder;
  std::vector<std::string> from;
  std::vector<std::string> to;
  for (int i = 0; i < count; ++i) {
    from.push_back(folder.path() + "/a/" + std::to_string(i));
    to.push_back(folder.path() + "/b/" + std::to_string(i));
  }
  std::filesystem::create_directories(folder.path() + "/a");
  std::filesystem::create_directories(folder.path() + "/b");
  for (const std::string& path : from) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  bool forth = true;
  for (auto _ : state) {
    const std::vector<std::string>& source = forth ? from : to;
    const std::vector<std::string>& target = forth ? to : from;
    for (int i = 0; i < count; ++i) {
      const int error = plain ? (::rename(source[i].c_str(), target[i].c_str()) == 0 ? 0 : errno)
                              : NSquemot::MoveFileNoReplace(source[i].c_str(), target[i].c_str());
      if (error != 0) state.SkipWithError("a move failed");
    }
    forth = !forth;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

void BM_MoveNoReplaceSmallFiles(benchmark::State& state) { MoveSmallFiles(state, false); }
BENCHMARK(BM_MoveNoReplaceSmallFiles)->Unit(benchmark::kMillisecond);

void BM_PlainRenameSmallFiles(benchmark::State& state) { MoveSmallFiles(state, true); }
BENCHMARK(BM_PlainRenameSmallFiles)->Unit(benchmark::kMillisecond);

}  // namespace
