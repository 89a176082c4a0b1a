// The hourly roll-over of an instance with 50 document types, 1 000 query
// and 200 action entries, against a deep copy of the slot it makes (the goal:
// at most three copies); and a cache hit's statistics update with the sum of
// squares against the same update without it, and a cache lookup with the
// statistics against one with the update as it was (the goals: at most 1.1
// times).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/cache/cache_entry.h"
#include "foundation/cache/cache_lookup.h"
#include "foundation/cache/managed_abstract_cache.h"
#include "foundation/sync/basic_lock.h"
#include "statistics/statistics.h"
#include "statistics_fakes.h"

namespace {

using vantorel::test_support::FakeStatisticsContext;
using vantorel::test_support::FakeStatisticsHost;
using vantorel::test_support::FakeTypeCacheStatistics;

// The roll-over as it runs beside a database that takes every save at once:
// each roll-over saves its own slot, as an instance's does once the earlier
// slots are stored. (A host without a database would leave every slot
// unsaved and try all 840 at each roll-over.)
class InstantlyStoredStatistics final : public vantorel::Statistics {
 public:
  using Statistics::Statistics;

 protected:
  bool SaveSlot(vantorel::StatisticsSlot& /*slot*/) override { return true; }
};

struct BusyInstance {
  BusyInstance() : statistics(host, [this] { return now += 3600; }) {
    host.ready_context = &context;
    caches.resize(50);
    for (std::size_t i = 0; i < caches.size(); ++i) {
      caches[i].loaded = i;
      context.types.emplace_back(u"type" + std::u16string(1, static_cast<char16_t>(u'A' + i)), &caches[i]);
    }
    for (int i = 0; i < 1000; ++i) {
      const char16_t* type = statistics.InternString(context.types[i % 50].first.c_str());
      context.RecordQuery({.user = i / 50, .setting = -1, .type = type}, 100 + i, 10);
    }
    for (int i = 0; i < 200; ++i) {
      context.actions[u"service-" + std::u16string(1, static_cast<char16_t>(u'A' + i))] = {.success = 5, .avg = 300};
    }
  }

  FakeStatisticsHost host;
  FakeStatisticsContext context;
  std::vector<FakeTypeCacheStatistics> caches;
  std::time_t now = 1'699'999'800;
  InstantlyStoredStatistics statistics;
};

// Timed once the ring is full, as every roll-over after the first 35 days
// runs: the reused slot gives back the entries of its earlier hour. (While
// the ring fills, each roll-over takes fresh pages from the system instead.)
void BM_NextSlot(benchmark::State& state) {
  BusyInstance instance;
  for (std::size_t i = 0; i < vantorel::kStatisticsSlotCount; ++i) instance.statistics.NextSlot();
  for (auto _ : state) {
    instance.statistics.NextSlot();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_NextSlot);

// The same roll-over when every query ran and every service was called in
// the hour (recorded with the timer stopped): each entry then takes a mean
// out and adds one in, where an idle entry does neither.
void BM_NextSlotEveryEntryActive(benchmark::State& state) {
  BusyInstance instance;
  for (std::size_t i = 0; i < vantorel::kStatisticsSlotCount; ++i) instance.statistics.NextSlot();
  uint64_t hour = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++hour;
    std::vector<vantorel::QueryStatKey> keys;
    keys.reserve(instance.context.queries.size());
    for (const auto& [key, stat] : instance.context.queries) keys.push_back(key);
    for (const vantorel::QueryStatKey& key : keys) instance.context.RecordQuery(key, 100 + hour % 50, 10 + hour % 7);
    for (auto& [name, stat] : instance.context.actions) {
      stat.avg = NSquemot::WeightedMean(stat.success, stat.avg, 1, 300 + hour % 40);
      ++stat.success;
    }
    state.ResumeTiming();
    instance.statistics.NextSlot();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_NextSlotEveryEntryActive);

void BM_CopySlotMade(benchmark::State& state) {
  BusyInstance instance;
  instance.statistics.NextSlot();
  const vantorel::StatisticsSlot& made = instance.statistics.SlotAt(instance.statistics.CurrentSlotIndex());
  if (made.system.query_stats.size() != 1000 || made.documents.size() != 50 || made.system.action_stats.size() != 200) {
    state.SkipWithError("the slot does not hold the entries it should");
    return;
  }
  auto copy = std::make_unique<vantorel::StatisticsSlot>();
  for (auto _ : state) {
    copy->CopyFrom(made);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopySlotMade);

// The same copy into a slot emptied first, as the roll-over empties the slot
// it reuses: every entry is allocated anew instead of overwriting one of the
// same shape.
void BM_CopySlotMadeIntoClearedSlot(benchmark::State& state) {
  BusyInstance instance;
  instance.statistics.NextSlot();
  const vantorel::StatisticsSlot& made = instance.statistics.SlotAt(instance.statistics.CurrentSlotIndex());
  auto copy = std::make_unique<vantorel::StatisticsSlot>();
  for (auto _ : state) {
    copy->ClearNamedMaps();
    copy->CopyFrom(made);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopySlotMadeIntoClearedSlot);

// The same copy into the slots of a full ring in turn, each of the same
// shape: as in the roll-over, the slot written was last touched 840 writes
// before, so its entries are no longer in the processor's caches (a slot of
// this instance is about 150 KB, the ring about 120 MB).
void BM_CopySlotMadeIntoRing(benchmark::State& state) {
  BusyInstance instance;
  instance.statistics.NextSlot();
  const vantorel::StatisticsSlot& made = instance.statistics.SlotAt(instance.statistics.CurrentSlotIndex());
  std::vector<std::unique_ptr<vantorel::StatisticsSlot>> ring(vantorel::kStatisticsSlotCount);
  for (auto& slot : ring) {
    slot = std::make_unique<vantorel::StatisticsSlot>();
    slot->CopyFrom(made);
  }
  std::size_t next = 0;
  for (auto _ : state) {
    ring[next]->CopyFrom(made);
    next = next + 1 == ring.size() ? 0 : next + 1;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopySlotMadeIntoRing);

class BenchStatisticsCache final : public NSquemot::ManagedAbstractCache {
 public:
  uint64_t Clear() override { return 0; }
  uint64_t PurgeByAge(int64_t /*cut_off*/) override { return 0; }
  uint64_t SizeByAge(int64_t /*now*/, NSquemot::AgeSums* /*sums*/) override { return 0; }
  uint64_t EntryCount() override { return 0; }
  uint64_t SizeLimit() const override { return 0; }
  uint16_t AgeLimit() const override { return 0; }
};

void BM_HitWithSumOfSquares(benchmark::State& state) {
  BenchStatisticsCache cache;
  int64_t previous_access = 0;
  int64_t now = 10;
  for (auto _ : state) {
    // Unknown to the compiler, as to the cache: see the yardstick below.
    benchmark::DoNotOptimize(previous_access);
    benchmark::DoNotOptimize(++now);
    benchmark::DoNotOptimize(cache.RecordHitInterval(previous_access, now));
  }
}
BENCHMARK(BM_HitWithSumOfSquares);

// The update as it was before the sum of squares joined it: like the cache's
// own, a function of its own that the loop calls, not code inlined into it.
// The loop hides its arguments from the compiler: the cache's update, in a
// unit of its own, never knows them, while this copy was specialised for the
// loop's constant first argument and dropped the subtraction and the
// one-second check.
struct HitWithoutSumOfSquares {
  [[gnu::noinline]] bool Record(int64_t previous_access, int64_t now) {
    const int64_t interval = (now - previous_access) * 1000;
    if (interval <= 1000) return false;
    lock.Lock();
    const uint64_t count = hits.load(std::memory_order_relaxed) + 1;
    const uint64_t sum = mean.load(std::memory_order_relaxed) * (count - 1) + static_cast<uint64_t>(interval);
    uint64_t next = sum / count;
    const uint64_t remainder = sum % count;
    if (remainder * 2 > count || (remainder * 2 == count && count % 2 == 0)) ++next;
    hits.store(count, std::memory_order_relaxed);
    mean.store(next, std::memory_order_relaxed);
    lock.Unlock();
    return true;
  }
  NSquemot::BasicLock lock;
  std::atomic<uint64_t> hits{0};
  std::atomic<uint64_t> mean{0};
};

void BM_HitWithoutSumOfSquares(benchmark::State& state) {
  HitWithoutSumOfSquares cache;
  int64_t previous_access = 0;
  int64_t now = 10;
  for (auto _ : state) {
    benchmark::DoNotOptimize(previous_access);
    benchmark::DoNotOptimize(++now);
    benchmark::DoNotOptimize(cache.Record(previous_access, now));
  }
}
BENCHMARK(BM_HitWithoutSumOfSquares);

// A lookup as the keyed caches run it (the map under the cache's read hold,
// then a read hold on the entry), over eight keys of which six are cached:
// with the statistics a cache keeps now, the hit's update with its sum of
// squares and the misses counted, against the same lookup with the hit's
// update as it was before either joined (the goal: at most 1.1 times). Each
// hit counts as found again two seconds after its previous access, so the
// update runs on every hit, its costliest case.
class LookupBenchEntry final : public NSquemot::CacheEntry {};

class LookupBenchCache final : public NSquemot::ManagedAbstractCache {
 public:
  LookupBenchCache() {
    for (uint64_t key = 0; key < kCachedKeys; ++key) {
      auto entry = std::make_unique<LookupBenchEntry>();
      (void)entry->UnlockWrite();  // born write-held
      entries_.emplace(key, std::move(entry));
    }
  }
  uint64_t Clear() override { return 0; }
  uint64_t PurgeByAge(int64_t /*cut_off*/) override { return 0; }
  uint64_t SizeByAge(int64_t /*now*/, NSquemot::AgeSums* /*sums*/) override { return 0; }
  uint64_t EntryCount() override { return entries_.size(); }
  uint64_t SizeLimit() const override { return 0; }
  uint16_t AgeLimit() const override { return 0; }

  NSquemot::LookupResult<LookupBenchEntry> Find(uint64_t key) {
    return NSquemot::FindExistingEntry<LookupBenchEntry>(*this, [&]() -> LookupBenchEntry* {
      const auto it = entries_.find(key);
      return it == entries_.end() ? nullptr : it->second.get();
    });
  }

  static constexpr uint64_t kCachedKeys = 6;
  static constexpr uint64_t kLookedUpKeys = 8;

 private:
  std::unordered_map<uint64_t, std::unique_ptr<LookupBenchEntry>> entries_;
};

void BM_LookupWithCounters(benchmark::State& state) {
  LookupBenchCache cache;
  uint64_t key = 0;
  for (auto _ : state) {
    key = (key + 1) % LookupBenchCache::kLookedUpKeys;
    const NSquemot::LookupResult<LookupBenchEntry> found = cache.Find(key);
    if (found.entry == nullptr) {
      cache.RecordMiss();
    } else {
      benchmark::DoNotOptimize(cache.RecordHitInterval(found.previous_access - 2));
      found.entry->UnlockRead();
    }
  }
}
BENCHMARK(BM_LookupWithCounters);

void BM_LookupWithoutCounters(benchmark::State& state) {
  LookupBenchCache cache;
  HitWithoutSumOfSquares landed;
  uint64_t key = 0;
  for (auto _ : state) {
    key = (key + 1) % LookupBenchCache::kLookedUpKeys;
    const NSquemot::LookupResult<LookupBenchEntry> found = cache.Find(key);
    if (found.entry != nullptr) {
      benchmark::DoNotOptimize(landed.Record(found.previous_access - 2, std::time(nullptr)));
      found.entry->UnlockRead();
    }
  }
}
BENCHMARK(BM_LookupWithoutCounters);

}  // namespace
