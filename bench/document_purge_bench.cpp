// The age purge of one document cache of 100 000 documents, each with its
// current root item, half of them unused for longer than every age limit,
// while reader threads acquire documents of the other half and release them
// one after another (the read path of get-document: the cache's read hold
// for the lookup, the document's, the item cache's and the tree's). Reports
// the purge's time and the readers' latency percentiles (one acquisition
// and its release) while the purge runs and over as long a quiet stretch
// without it, on the same documents. Run with 0 readers it times the purge
// alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "document_fixture.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/document_context.h"
#include "documents/lock_wait_registry.h"
#include "smoke.h"

namespace {

using vantorel::Document;
using vantorel::DocumentCache;
using vantorel::DocumentItem;
using PurgeClock = std::chrono::steady_clock;

// A smoke run: a thousand documents, one purge.
const int kPurgeDocuments = bench_support::Sized(100000, 1000);
constexpr int64_t kPurgeOld = 1000;  // seconds past: beyond every age limit

// The instance's side as the acquisitions see it: its lock-wait registry.
class PurgeBenchContext : public vantorel::DocumentContext {
 public:
  uint64_t QueryCacheCapacity() const override { return 0; }
  vantorel::LockWaitRegistry* DocumentLockWaits() const override { return &registry_; }

 private:
  mutable vantorel::LockWaitRegistry registry_;
};

// Odd keys are the old documents, even keys the fresh ones.
bool IsOldDocument(int64_t dkey) { return dkey % 2 != 0; }

// Files document `dkey` with its root item, both last used at `used`, idle.
void FilePurgeBenchDocument(DocumentCache& cache, int64_t dkey, int64_t used) {
  Document& document = cache.FileNew(dkey, std::make_unique<Document>(cache, dkey));
  (void)document.UnlockWrite();
  DocumentItem* root = document.LockCurrent();
  (void)root->ReleaseWriteLock();
  root->Touch(used);
  document.Touch(used);
}

// Fills the old half again after a purge took it, so that the quiet stretch
// reads the same cache as the purge's.
void FillPurgeBenchCache(DocumentCache& cache, bool old_only) {
  const int64_t now = std::time(nullptr);
  for (int64_t dkey = 1; dkey <= kPurgeDocuments; ++dkey) {
    if (IsOldDocument(dkey)) {
      FilePurgeBenchDocument(cache, dkey, now - kPurgeOld);
    } else if (!old_only) {
      FilePurgeBenchDocument(cache, dkey, now);
    }
  }
}

// Acquires fresh documents at random and releases them until `stop`; each
// acquisition with its release goes to `latencies` in nanoseconds. A miss
// (which would need a read from the database) sets `failed`.
void ReadPurgeBenchDocuments(DocumentCache& cache, int reader, const std::atomic<bool>& stop, std::atomic<bool>& failed,
                             std::vector<int64_t>& latencies) {
  std::minstd_rand pick(static_cast<std::minstd_rand::result_type>(reader) + 1);
  std::uniform_int_distribution<int64_t> fresh(1, kPurgeDocuments / 2);
  while (!stop.load(std::memory_order_relaxed)) {
    const int64_t dkey = 2 * fresh(pick);
    const auto start = PurgeClock::now();
    DocumentItem* item = nullptr;
    if (!cache.Acquire(nullptr, dkey, item, nullptr) || item == nullptr || item->IsWriteLockedByMe()) {
      failed.store(true);
      return;
    }
    item->ReleaseReadLockTree();
    const auto done = PurgeClock::now();
    latencies.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(done - start).count());
  }
}

// Runs `readers` readers for as long as `work` runs; answers every latency
// they saw, sorted. False in `ok` when a reader missed.
template <typename Work>
std::vector<int64_t> WithPurgeBenchReaders(DocumentCache& cache, int readers, bool& ok, Work&& work) {
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  std::vector<std::vector<int64_t>> seen(static_cast<std::size_t>(readers));
  std::vector<std::thread> threads;
  std::atomic<int> started{0};
  for (int reader = 0; reader < readers; ++reader) {
    seen[reader].reserve(1 << 20);
    threads.emplace_back([&, reader] {
      started.fetch_add(1);
      ReadPurgeBenchDocuments(cache, reader, stop, failed, seen[reader]);
    });
  }
  while (started.load() < readers) std::this_thread::yield();
  work();
  stop = true;
  for (std::thread& thread : threads) thread.join();
  ok = !failed.load();
  std::vector<int64_t> all;
  for (const auto& latencies : seen) all.insert(all.end(), latencies.begin(), latencies.end());
  std::sort(all.begin(), all.end());
  return all;
}

double PurgeBenchPercentile(const std::vector<int64_t>& sorted, double share) {
  if (sorted.empty()) return 0;
  return static_cast<double>(sorted[static_cast<std::size_t>(share * static_cast<double>(sorted.size() - 1))]);
}

// Arg: the number of readers.
void BM_DocumentCachePurge(benchmark::State& state) {
  const int readers = static_cast<int>(state.range(0));
  vantorel::test_support::DocumentFixture fixture;
  PurgeBenchContext context;
  std::vector<int64_t> quiet_all;
  std::vector<int64_t> during_all;
  uint64_t freed = 0;
  for (auto _ : state) {
    auto cache = std::make_unique<DocumentCache>(*fixture.type, &context);
    FillPurgeBenchCache(*cache, false);

    // The purge as the trim thread runs it: the cache chooses the cut-offs
    // and gives way to waiting writers, and is asked again while it did.
    PurgeClock::duration pass{};
    bool ok = true;
    std::vector<int64_t> during = WithPurgeBenchReaders(*cache, readers, ok, [&] {
      const auto start = PurgeClock::now();
      bool stopped_early = true;
      while (stopped_early) {
        stopped_early = false;
        freed += cache->Purge(0, stopped_early, false);
      }
      pass = PurgeClock::now() - start;
    });
    state.SetIterationTime(std::chrono::duration<double>(pass).count());
    if (!ok || cache->EntryCount() != static_cast<uint64_t>(kPurgeDocuments / 2) || cache->Find(1) != nullptr ||
        cache->Find(2) == nullptr) {
      state.SkipWithError("the purge did not take exactly the old half, or a reader missed");
      break;
    }
    if (readers > 0) {
      FillPurgeBenchCache(*cache, true);
      std::vector<int64_t> quiet =
          WithPurgeBenchReaders(*cache, readers, ok, [&] { std::this_thread::sleep_for(pass); });
      if (!ok) {
        state.SkipWithError("a reader missed");
        break;
      }
      during_all.insert(during_all.end(), during.begin(), during.end());
      quiet_all.insert(quiet_all.end(), quiet.begin(), quiet.end());
    }
    cache.reset();
  }
  state.counters["freed_bytes"] = benchmark::Counter(static_cast<double>(freed), benchmark::Counter::kAvgIterations);
  if (readers == 0) return;
  std::sort(during_all.begin(), during_all.end());
  std::sort(quiet_all.begin(), quiet_all.end());
  state.counters["reads_during"] = static_cast<double>(during_all.size());
  state.counters["read_p50_ns_during"] = PurgeBenchPercentile(during_all, 0.50);
  state.counters["read_p99_ns_during"] = PurgeBenchPercentile(during_all, 0.99);
  state.counters["read_max_ns_during"] = PurgeBenchPercentile(during_all, 1.0);
  state.counters["reads_quiet"] = static_cast<double>(quiet_all.size());
  state.counters["read_p50_ns_quiet"] = PurgeBenchPercentile(quiet_all, 0.50);
  state.counters["read_p99_ns_quiet"] = PurgeBenchPercentile(quiet_all, 0.99);
  state.counters["read_max_ns_quiet"] = PurgeBenchPercentile(quiet_all, 1.0);
}
BENCHMARK(BM_DocumentCachePurge)
    ->Arg(8)
    ->Arg(0)
    ->Apply(bench_support::OneIterationInSmokeRun)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
