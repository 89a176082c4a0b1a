// The page cache's hit path: acquiring and releasing a filled entry among
// 1 000 cached files from 1, 4 and 8 threads, against a plain hash-map
// lookup of the same paths without any lock.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/text/utf.h"
#include "null_log.h"
#include "server_core/settings/server_settings.h"
#include "web/pages/page_cache.h"
#include "web/pages/read_only_file.h"

namespace {

using vantorel::PageCache;
using vantorel::PageHold;
using vantorel::PageKind;

// Fills the cache once with 1 000 entries that share the content of one temporary file, then times
// acquiring them again. The paths serve as keys only: no file is created under them, and the
// temporary file is deleted once the entries are filled. The same paths key the plain map, and
// both loops walk them in the same order, so the two timings differ by the container and its
// holds.
constexpr int kFiles = 1'000;
constexpr std::size_t kFileSize = 4'096;

struct Population {
  Population() {
    char folder[] = "/tmp/vantorel-page-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return;
    const std::string file = std::string(folder) + "/page.htm";
    if (FILE* out = std::fopen(file.c_str(), "wb")) {
      const std::string content(kFileSize, 'p');
      std::fwrite(content.data(), 1, content.size(), out);
      std::fclose(out);
    }
    const vantorel::ReadOnlyFile opened(file);
    for (int i = 0; i < kFiles; ++i) {
      paths.push_back(NSquemot::ToUtf16(std::string(folder) + "/site/page" + std::to_string(i) + ".htm"));
      PageHold hold = cache.Acquire(paths.back(), PageKind::kFile);
      // Fill stands left of the && so that it still runs after an earlier failure; one failure
      // keeps the flag false.
      filled = hold->Fill(opened, kFileSize) && filled;
      plain.emplace(paths.back(), i);
    }
    std::remove(file.c_str());
    ::rmdir(folder);
  }

  // The settings take the log's address and the cache takes the settings, so this member order
  // must stay.
  bench_support::NullLog log;
  vantorel::ServerSettings settings{vantorel::SettingsSource{&log, "/nonexistent-vantorel-bench/", "absent", false}};
  PageCache cache{settings};
  std::vector<std::u16string> paths;
  std::unordered_map<std::u16string, int> plain;
  bool filled = true;
};

Population& Shared() {
  static Population population;
  return population;
}

void BM_AcquireHit(benchmark::State& state) {
  Population& population = Shared();
  if (!population.filled) {
    state.SkipWithError("the entries could not be filled");
    return;
  }
  // Thread 1 starts at 37 and goes on to 44 and 51. The step 7 shares no factor with 1 000, so a
  // thread meets each path once before any repeats.
  std::size_t at = static_cast<std::size_t>(state.thread_index()) * 37;
  for (auto _ : state) {
    PageHold hold = population.cache.Acquire(population.paths[at % kFiles], PageKind::kFile);
    benchmark::DoNotOptimize(hold->Data());
    at += 7;
  }
  // An entry on the release list would mean the loop had timed more than plain hits, so the run is
  // marked as failed.
  if (population.cache.ReleaseListCount() != 0) state.SkipWithError("an entry left the cache");
}
BENCHMARK(BM_AcquireHit)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_PlainLookup(benchmark::State& state) {
  Population& population = Shared();
  std::size_t at = static_cast<std::size_t>(state.thread_index()) * 37;
  for (auto _ : state) {
    benchmark::DoNotOptimize(population.plain.find(population.paths[at % kFiles]));
    at += 7;
  }
}
BENCHMARK(BM_PlainLookup)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace
