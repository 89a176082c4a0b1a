// The read-hit paths of the document store against the primitives they are
// built on: one item's read hold (its reader word and its document's pin)
// against a shared_mutex's lock_shared/unlock_shared, tree walks per item,
// and the hits of the draft cache and of the document entry table against
// the bare lookup (FindExistingEntry and release over a map of plain
// entries with the same keys: the draft names, the dkeys) and an
// unordered_map::find under a shared_mutex read lock.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "documents/draft_cache.h"
#include "foundation/cache/cache_lookup.h"
#include "foundation/cache/sized_abstract_cache.h"
#include "item_graph_fixture.h"
#include "smoke.h"

namespace {

using vantorel::DocumentItem;
using vantorel::test_support::ItemGraph;

constexpr int kBenchMaxThreads = 32;
constexpr int kBenchKeys = 1024;

// 32 documents, each with 32 version items: thread i reads the root of
// document i, or item i of document 0; the tree walks start at a chain.
struct ItemBenchWorld {
  ItemBenchWorld() : graph(kBenchMaxThreads, kBenchMaxThreads) {
    for (int d = 0; d < kBenchMaxThreads; ++d) {
      for (int v = 1; v < kBenchMaxThreads; ++v) ItemGraph::Link(graph.version(d, v), graph.version(d, v + 1));
    }
  }
  // Each thread's mutex on a cache line of its own, as each thread's item
  // is: neighbours sharing a line would slow the reference down.
  struct alignas(64) PaddedMutex {
    std::shared_mutex mutex;
  };
  ItemGraph graph;
  PaddedMutex mutexes[kBenchMaxThreads];
};

ItemBenchWorld& BenchWorld() {
  static ItemBenchWorld* world = new ItemBenchWorld();  // shared by the threads of every benchmark
  return *world;
}

void BM_ItemReadHoldOwnDocument(benchmark::State& state) {
  DocumentItem* item = BenchWorld().graph.root(state.thread_index());
  for (auto _ : state) {
    if (!item->TryLockRead()) state.SkipWithError("held");
    item->ReleaseReadLock();
  }
}
BENCHMARK(BM_ItemReadHoldOwnDocument)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

void BM_SharedMutexReadHold(benchmark::State& state) {
  std::shared_mutex& mutex = BenchWorld().mutexes[state.thread_index()].mutex;
  for (auto _ : state) {
    mutex.lock_shared();
    mutex.unlock_shared();
  }
}
BENCHMARK(BM_SharedMutexReadHold)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

// Every thread on an item of document 0: the document pin is shared.
void BM_ItemReadHoldOneDocument(benchmark::State& state) {
  DocumentItem* item = BenchWorld().graph.version(0, state.thread_index() + 1);
  for (auto _ : state) {
    if (!item->TryLockRead()) state.SkipWithError("held");
    item->ReleaseReadLock();
  }
}
BENCHMARK(BM_ItemReadHoldOneDocument)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

// A read walk over a chain of Arg items of the thread's own document and
// its release; items per second.
void BM_ItemReadTreeWalk(benchmark::State& state) {
  const auto length = static_cast<int>(state.range(0));
  DocumentItem* start = BenchWorld().graph.version(state.thread_index(), kBenchMaxThreads - length + 1);
  vantorel::VisitedItems visited;
  for (auto _ : state) {
    visited.Clear();
    if (start->ReadLockTree(visited) != 0) state.SkipWithError("held");
    visited.Clear();
    start->ReleaseReadLockTree(visited);
  }
  state.SetItemsProcessed(state.iterations() * length);
}
BENCHMARK(BM_ItemReadTreeWalk)->Arg(1)->Arg(8)->Arg(32)->Threads(1)->Threads(8)->UseRealTime();

// The caches of the hit benchmarks, filled once.
struct HitBenchWorld {
  HitBenchWorld() : graph(0), drafts(graph.context) {
    for (int key = 0; key < kBenchKeys; ++key) {
      const std::string name = "draft-" + std::to_string(key);
      (void)drafts.Acquire(name).entry->UnlockWrite();
      names.push_back(name);
      auto entry = std::make_unique<BareEntry>();
      (void)entry->UnlockWrite();
      bare.emplace(name, std::move(entry));
      auto dkey_entry = std::make_unique<BareEntry>();
      (void)dkey_entry->UnlockWrite();
      bare_by_dkey.emplace(key, std::move(dkey_entry));
      plain.emplace(name, key);
      (void)graph.cache->GetOrAddDocument(key)->UnlockWrite();
    }
  }
  struct BareEntry : NSquemot::CacheEntry {};
  struct BareCache : NSquemot::AbsoluteAbstractCache {};

  ItemGraph graph;
  vantorel::DraftCache drafts;
  std::vector<std::string> names;
  BareCache bare_cache;
  std::unordered_map<std::string, std::unique_ptr<BareEntry>> bare;
  // The document cache's map type.
  std::unordered_map<std::int64_t, std::unique_ptr<BareEntry>> bare_by_dkey;
  std::shared_mutex plain_mutex;
  std::unordered_map<std::string, int> plain;
};

HitBenchWorld& HitWorld() {
  static HitBenchWorld* world = new HitBenchWorld();
  return *world;
}

void BM_DraftCacheHit(benchmark::State& state) {
  HitBenchWorld& world = HitWorld();
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 31;
  for (auto _ : state) {
    const auto found = world.drafts.Acquire(world.names[i++ % kBenchKeys]);
    found.entry->UnlockRead();
  }
}
BENCHMARK(BM_DraftCacheHit)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

void BM_DocumentEntryHit(benchmark::State& state) {
  HitBenchWorld& world = HitWorld();
  int64_t key = static_cast<int64_t>(state.thread_index()) * 31;
  for (auto _ : state) {
    vantorel::Document* document = world.graph.cache->GetOrAddDocument(key++ % kBenchKeys);
    document->UnlockRead();
  }
}
BENCHMARK(BM_DocumentEntryHit)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

void BM_BareEntryLookup(benchmark::State& state) {
  HitBenchWorld& world = HitWorld();
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 31;
  for (auto _ : state) {
    const std::string& name = world.names[i++ % kBenchKeys];
    const auto found = NSquemot::FindExistingEntry<HitBenchWorld::BareEntry>(world.bare_cache, [&] {
      const auto it = world.bare.find(name);
      return it == world.bare.end() ? nullptr : it->second.get();
    });
    found.entry->UnlockRead();
  }
}
BENCHMARK(BM_BareEntryLookup)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

// The lookup GetOrAddDocument is built on, over the dkeys.
void BM_BareEntryLookupByDkey(benchmark::State& state) {
  HitBenchWorld& world = HitWorld();
  int64_t key = static_cast<int64_t>(state.thread_index()) * 31;
  for (auto _ : state) {
    const int64_t wanted = key++ % kBenchKeys;
    const auto found = NSquemot::FindExistingEntry<HitBenchWorld::BareEntry>(world.bare_cache, [&] {
      const auto it = world.bare_by_dkey.find(wanted);
      return it == world.bare_by_dkey.end() ? nullptr : it->second.get();
    });
    found.entry->UnlockRead();
  }
}
BENCHMARK(BM_BareEntryLookupByDkey)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

void BM_SharedMutexMapFind(benchmark::State& state) {
  HitBenchWorld& world = HitWorld();
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 31;
  for (auto _ : state) {
    std::shared_lock lock(world.plain_mutex);
    benchmark::DoNotOptimize(world.plain.find(world.names[i++ % kBenchKeys]));
  }
}
BENCHMARK(BM_SharedMutexMapFind)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

}  // namespace
