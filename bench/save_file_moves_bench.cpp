// The file work of a save storing 100 uploads, staged after the saves: the
// journal, one flush of it, a hard link per upload, each stored file and its
// folder flushed, the commit mark, the uploads removed and the journal
// deleted; beside a plain rename(2) loop over the same files that flushes
// each file and the target folder once. The flushes of a save are reported
// as "syncs".
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench_folder.h"
#include "filestores/file_move_journal.h"
#include "smoke.h"

namespace {

// The upload folder and a store's numbered folders in a folder of their own.
class SaveBenchFolder : public vantorel::BenchFolder {
 public:
  SaveBenchFolder() {
    std::filesystem::create_directories(path() + "/uploads");
    std::filesystem::create_directories(path() + "/store/000000001/000000002");
  }
};

// The system's calls, counting the flushes.
class CountingSyncCalls : public NSquemot::FileMoveCalls {
 public:
  int Fsync(int fd) const override {
    ++syncs;
    return FileMoveCalls::Fsync(fd);
  }
  mutable std::size_t syncs = 0;
};

std::vector<std::string> Names(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    char name[48];
    std::snprintf(name, sizeof name, "000000001/000000002/%09d.pdf", i);
    names.emplace_back(name);
  }
  return names;
}

// Fresh uploads of 4 KiB each, outside the timing.
void MakeUploads(const std::string& folder, int count) {
  const std::string content(4096, 'u');
  for (int i = 0; i < count; ++i) {
    const int fd = ::open((folder + "/" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
      std::abort();
    }
    ::close(fd);
  }
}

void ClearStore(const std::string& store, const std::vector<std::string>& names) {
  std::string path;
  for (const std::string& name : names) {
    path.assign(store).append("/").append(name);
    (void)::unlink(path.c_str());  // best effort: a file already gone is what is wanted
  }
}

void BM_SaveFileWork(benchmark::State& state) {
  const int count = bench_support::Sized(100, 10);
  SaveBenchFolder folder;
  const std::string uploads = folder.path() + "/uploads";
  const std::string store = folder.path() + "/store";
  const std::vector<std::string> names = Names(count);
  std::size_t syncs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ClearStore(store, names);
    MakeUploads(uploads, count);
    state.ResumeTiming();
    const CountingSyncCalls calls;
    vantorel::FileMoveJournal journal(store, uploads, calls);
    bool ok = journal.Begin() == 0;
    for (int i = 0; ok && i < count; ++i) ok = journal.Plan(std::to_string(i), names[i]) == 0;
    ok = ok && journal.SyncJournal() == 0;
    for (int i = 0; ok && i < count; ++i) ok = journal.Stage(static_cast<std::size_t>(i)) == 0;
    ok = ok && journal.SyncStaged() == 0 && journal.MarkCommitted() == 0 && journal.Finish() == 0;
    if (!ok) state.SkipWithError("the save's file work failed");
    syncs = calls.syncs;
  }
  state.counters["syncs"] = static_cast<double>(syncs);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}
BENCHMARK(BM_SaveFileWork)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenameLoopSyncingOnce(benchmark::State& state) {
  const int count = bench_support::Sized(100, 10);
  SaveBenchFolder folder;
  const std::string uploads = folder.path() + "/uploads";
  const std::string store = folder.path() + "/store";
  const std::vector<std::string> names = Names(count);
  for (auto _ : state) {
    state.PauseTiming();
    ClearStore(store, names);
    MakeUploads(uploads, count);
    state.ResumeTiming();
    bool ok = true;
    for (int i = 0; i < count; ++i) {
      const std::string target = store + "/" + names[i];
      ok = ::rename((uploads + "/" + std::to_string(i)).c_str(), target.c_str()) == 0 && ok;
      const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
      ok = fd >= 0 && ::fsync(fd) == 0 && ok;
      if (fd >= 0) ::close(fd);
    }
    const int folder_fd = ::open((store + "/000000001/000000002").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = folder_fd >= 0 && ::fsync(folder_fd) == 0 && ok;
    if (folder_fd >= 0) ::close(folder_fd);
    if (!ok) state.SkipWithError("a rename failed");
  }
  state.counters["syncs"] = count + 1;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}
BENCHMARK(BM_RenameLoopSyncingOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
