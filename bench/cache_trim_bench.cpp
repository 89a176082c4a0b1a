// One cache-trim pass of an application context over a draft cache and a
// query-result cache of 10 000 entries each and 20 document caches of 500
// entries each (all on the foundation's cache base, half of every cache past
// its age), while 8 threads take read holds on those caches one after
// another. Reports the pass time, and the readers' latency percentiles while
// the pass runs and over as long a quiet stretch after it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_context/app_context_fixture.h"
#include "documents/draft_cache.h"
#include "smoke.h"

namespace {

using namespace vantorel;
using Clock = std::chrono::steady_clock;

// A smoke run: small caches, two readers, one pass.
const int kEntries = bench_support::Sized(10000, 100);
const int kDocumentCaches = bench_support::Sized(20, 2);
const int kDocumentsPerCache = bench_support::Sized(500, 10);
const int kReaders = bench_support::Sized(8, 2);
constexpr int64_t kOld = 1000;  // seconds past: beyond every age limit

// A type's document cache on the foundation's cache base: its documents are
// sized entries purged by age, as the drafts are.
class BenchDocumentCache : public TypeDocumentCache {
 public:
  explicit BenchDocumentCache(DocumentContext& context) : documents_(context) {}
  void ReleaseContent() override {}
  bool Acquire(RequestContext* /*request*/, int64_t /*key*/, CachedDocument*& document, NSquemot::GeneralLog& /*log*/,
               bool& read_hold) override {
    document = nullptr;
    read_hold = false;
    return true;
  }
  uint64_t Purge(int64_t cut_off, bool& /*stopped_early*/, bool /*force*/) override {
    return documents_.PurgeByAge(cut_off);
  }
  uint64_t Clear() override { return documents_.Clear(); }
  DraftCache& documents() { return documents_; }

 private:
  DraftCache documents_;
};

// `prefix` and the number (built piece by piece: g++ 12 warns falsely of an
// overlap on "x" + std::to_string(n) when optimising).
std::string Key(char prefix, int number) {
  std::string key(1, prefix);
  key.append(std::to_string(number));
  return key;
}

struct Caches {
  std::vector<NSquemot::LockWords*> readable;
};

// Fills the context's caches; half of each cache's entries are old.
Caches Fill(test_support::AppContextWorld& world, std::vector<BenchDocumentCache*>& document_caches) {
  const int64_t now = std::time(nullptr);
  Caches caches;
  for (int i = 0; i < kEntries; ++i) {
    const int64_t used = i % 2 == 0 ? now - kOld : now;
    world.context->draft_cache().Insert(Key('d', i), std::make_unique<test_support::SizedDraft>(256, used));
    world.context->query_result_cache().Insert(Key('q', i), test_support::QueryResult("result", used));
  }
  caches.readable.push_back(&world.context->draft_cache());
  caches.readable.push_back(&world.context->query_result_cache());
  for (BenchDocumentCache* cache : document_caches) {
    for (int i = 0; i < kDocumentsPerCache; ++i) {
      const int64_t used = i % 2 == 0 ? now - kOld : now;
      cache->documents().Insert(Key('k', i), std::make_unique<test_support::SizedDraft>(1024, used));
    }
    caches.readable.push_back(&cache->documents());
  }
  return caches;
}

// Read holds taken in turn on every cache until `stop`; each hold's wait in
// nanoseconds goes to `latencies`.
void Read(const Caches& caches, int reader, const std::atomic<bool>& stop, std::vector<int64_t>& latencies) {
  std::size_t next = static_cast<std::size_t>(reader) % caches.readable.size();
  while (!stop.load(std::memory_order_relaxed)) {
    NSquemot::LockWords& cache = *caches.readable[next];
    const auto start = Clock::now();
    cache.LockRead();
    const auto held = Clock::now();
    cache.UnlockRead();
    latencies.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(held - start).count());
    if (++next == caches.readable.size()) next = 0;
  }
}

// Runs the readers for as long as `work` runs and answers every latency they
// saw, sorted.
template <typename Work>
std::vector<int64_t> WithReaders(const Caches& caches, Work&& work) {
  std::atomic<bool> stop{false};
  std::vector<std::vector<int64_t>> seen(kReaders);
  std::vector<std::thread> readers;
  for (int reader = 0; reader < kReaders; ++reader) {
    seen[reader].reserve(1 << 20);
    readers.emplace_back([&, reader] { Read(caches, reader, stop, seen[reader]); });
  }
  work();
  stop = true;
  for (std::thread& reader : readers) reader.join();
  std::vector<int64_t> all;
  for (const auto& latencies : seen) all.insert(all.end(), latencies.begin(), latencies.end());
  std::sort(all.begin(), all.end());
  return all;
}

double Percentile(const std::vector<int64_t>& sorted, double share) {
  if (sorted.empty()) return 0;
  return static_cast<double>(sorted[static_cast<std::size_t>(share * static_cast<double>(sorted.size() - 1))]);
}

void BM_TrimPass(benchmark::State& state) {
  std::vector<int64_t> quiet_all;
  std::vector<int64_t> during_all;
  for (auto _ : state) {
    test_support::AppContextWorld world;
    std::vector<BenchDocumentCache*> document_caches;
    for (int i = 0; i < kDocumentCaches; ++i) {
      std::u16string name = u"t";
      name.push_back(static_cast<char16_t>(u'a' + i));
      DocumentType& type = world.AddType(name);
      auto cache = std::make_unique<BenchDocumentCache>(*world.context);
      document_caches.push_back(cache.get());
      type.documents = std::move(cache);
    }
    const Caches caches = Fill(world, document_caches);

    Clock::duration pass{};
    std::vector<int64_t> during = WithReaders(caches, [&] {
      const auto start = Clock::now();
      benchmark::DoNotOptimize(world.context->TrimCachesThread());
      pass = Clock::now() - start;
    });
    std::vector<int64_t> quiet = WithReaders(caches, [&] { std::this_thread::sleep_for(pass); });
    state.SetIterationTime(std::chrono::duration<double>(pass).count());
    during_all.insert(during_all.end(), during.begin(), during.end());
    quiet_all.insert(quiet_all.end(), quiet.begin(), quiet.end());
  }
  std::sort(during_all.begin(), during_all.end());
  std::sort(quiet_all.begin(), quiet_all.end());
  state.counters["read_p50_ns_during"] = Percentile(during_all, 0.50);
  state.counters["read_p99_ns_during"] = Percentile(during_all, 0.99);
  state.counters["read_max_ns_during"] = Percentile(during_all, 1.0);
  state.counters["read_p50_ns_quiet"] = Percentile(quiet_all, 0.50);
  state.counters["read_p99_ns_quiet"] = Percentile(quiet_all, 0.99);
  state.counters["read_max_ns_quiet"] = Percentile(quiet_all, 1.0);
}
BENCHMARK(BM_TrimPass)->Apply(bench_support::OneIterationInSmokeRun)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
