// The Linux file layer of the stores beside the plain system calls it
// wraps: the contained open beside openat(2) of the same files, the
// no-replace move of small files beside a plain rename(2) loop over them,
// and the move across file systems (tmpfs to /tmp), file by file and as one
// folder by the tree move, beside a plain read/write/fsync/unlink loop over
// the same files.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_folder.h"
#include "foundation/files/move_directory_tree.h"
#include "foundation/text/utf.h"
#include "platform/file_moves.h"
#include "platform/open_beneath.h"
#include "smoke.h"

namespace {

using vantorel::BenchFolder;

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
  BenchFolder folder;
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
  BenchFolder folder;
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
  BenchFolder folder;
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

// Files written whole, for the moves across file systems.
bool WriteLayerBenchFile(const std::string& path, const std::vector<char>& content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ::close(fd);
  return written;
}

// The reference move across file systems: copy, fsync, close, unlink.
int PlainCopyMove(const std::string& from, const std::string& to, std::vector<char>& buffer) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in);
    return errno;
  }
  int error = 0;
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0) error = errno;
    if (got <= 0) break;
    if (::write(out, buffer.data(), static_cast<std::size_t>(got)) != got) {
      error = EIO;
      break;
    }
  }
  if (error == 0 && ::fsync(out) != 0) error = errno;
  ::close(out);
  ::close(in);
  if (error == 0 && ::unlink(from.c_str()) != 0) error = errno;
  return error;
}

// Moves `count` files of 256 KiB from tmpfs into /tmp, by the layer's
// no-replace move (which finds EXDEV and copies) or by the plain loop. The
// files are written again, and the moved ones removed, outside the timing.
void MoveAcrossFileSystems(benchmark::State& state, bool plain) {
  const int count = bench_support::Sized(100, 4);
  BenchFolder memory("/dev/shm");
  BenchFolder disk;
  if (memory.path().empty() || disk.path().empty()) {
    state.SkipWithError("no folder on tmpfs or in /tmp");
    return;
  }
  const std::vector<char> content(std::size_t{256} << 10, 'x');
  std::vector<char> buffer(std::size_t{1} << 20);
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < count; ++i) {
      (void)::unlink((disk.path() + "/" + std::to_string(i)).c_str());
      if (!WriteLayerBenchFile(memory.path() + "/" + std::to_string(i), content)) state.SkipWithError("no source");
    }
    state.ResumeTiming();
    for (int i = 0; i < count; ++i) {
      const std::string from = memory.path() + "/" + std::to_string(i);
      const std::string to = disk.path() + "/" + std::to_string(i);
      const int error = plain ? PlainCopyMove(from, to, buffer) : NSquemot::MoveFileNoReplace(from.c_str(), to.c_str());
      if (error != 0) state.SkipWithError("a move failed");
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * count * static_cast<int64_t>(content.size()));
}

void BM_MoveAcrossFileSystems(benchmark::State& state) { MoveAcrossFileSystems(state, false); }
BENCHMARK(BM_MoveAcrossFileSystems)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainCopyFsyncUnlink(benchmark::State& state) { MoveAcrossFileSystems(state, true); }
BENCHMARK(BM_PlainCopyFsyncUnlink)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same files moved as one folder by the tree move, which flushes the
// target folder once for all of them before it removes their sources.
void BM_MoveTreeAcrossFileSystems(benchmark::State& state) {
  const int count = bench_support::Sized(100, 4);
  BenchFolder memory("/dev/shm");
  BenchFolder disk;
  if (memory.path().empty() || disk.path().empty()) {
    state.SkipWithError("no folder on tmpfs or in /tmp");
    return;
  }
  const std::vector<char> content(std::size_t{256} << 10, 'x');
  const std::u16string from = NSquemot::ToUtf16(memory.path());
  const std::u16string to = NSquemot::ToUtf16(disk.path());
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < count; ++i) {
      (void)::unlink((disk.path() + "/" + std::to_string(i)).c_str());
      if (!WriteLayerBenchFile(memory.path() + "/" + std::to_string(i), content)) state.SkipWithError("no source");
    }
    state.ResumeTiming();
    if (!NSquemot::MoveDirectoryTree(from, to)) state.SkipWithError("the tree move failed");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * count * static_cast<int64_t>(content.size()));
}
BENCHMARK(BM_MoveTreeAcrossFileSystems)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
