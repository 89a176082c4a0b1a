/*
 * Tests the shared find-or-create lookup through a small map-backed cache. A lookup answers an
 * entry together with the kind of hold the caller now has on it: a write hold for the creator, a
 * further write hold when the owner asks again, a read hold for others. The caller must release
 * that hold itself, while the cache's own lock is already free on return. Entries removed while
 * held wait on a release list until a purge.
 */
#include "foundation/cache/cache_lookup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "cache_test_entry.h"
#include "foundation/cache/limited_abstract_cache.h"

namespace NSquemot {
namespace {

using namespace std::chrono_literals;
using test_support::TestEntry;

// A small derived cache: int keys in a map guarded by the cache's words.
class MapCache : public LimitedAbstractCache {
 public:
  MapCache() : LimitedAbstractCache(0, 300) {}
  // Cleared here because `map_` is gone by the time the base destructor runs, and a virtual call
  // from there would not reach this class's Clear.
  ~MapCache() override { Clear(); }

  // The first lambda only searches and answers null on a miss; the second creates the entry and
  // puts it into the map. Only a read hit records its re-access interval.
  LookupResult<TestEntry> Lookup(int key) {
    LookupResult<TestEntry> result = FindOrCreateEntry<TestEntry>(
        *this,
        [&]() -> TestEntry* {
          auto it = map_.find(key);
          return it == map_.end() ? nullptr : it->second.get();
        },
        [&] {
          auto entry = std::make_unique<TestEntry>(10);
          // Locked before it enters the map, so no other thread can find it unlocked.
          entry->LockWrite();  // new entries stay with their creator
          return (map_[key] = std::move(entry)).get();
        });
    if (result.hold == LookupHold::kRead) {
      RecordHitInterval(result.previous_access);
    } else if (result.hold == LookupHold::kReentered) {
      WaitStatistics();
    }
    return result;
  }

  // Takes the entry out of the map; a held one goes to the release list.
  uint64_t Remove(int key) {
    LockWrite();
    auto it = map_.find(key);
    // Ownership leaves the map under the write lock, so later lookups miss the key; retiring can
    // then happen after the unlock.
    std::unique_ptr<TestEntry> entry = std::move(it->second);
    map_.erase(it);
    UnlockWrite();
    return Retire(std::move(entry));
  }

  uint64_t Clear() override {
    LockWrite();
    uint64_t freed = 0;
    for (auto& [key, entry] : map_) freed += Retire(std::move(entry));
    map_.clear();
    UnlockWrite();
    return freed;
  }
  uint64_t PurgeByAge(int64_t) override { return 0; }
  uint64_t SizeByAge(int64_t, AgeSums*) override { return 0; }
  uint64_t EntryCount() override { return map_.size(); }

 private:
  std::map<int, std::unique_ptr<TestEntry>> map_;  // guarded by the cache's words
};

TEST(CacheLookup, MissCreatesHitReadsOwnerReenters) {
  MapCache cache;
  LookupResult<TestEntry> created = cache.Lookup(1);
  EXPECT_EQ(created.hold, LookupHold::kCreated);
  EXPECT_FALSE(created.entry->CanDelete());
  EXPECT_TRUE(created.entry->IsWriteLockedByMe());

  LookupResult<TestEntry> again = cache.Lookup(1);
  EXPECT_EQ(again.entry, created.entry);
  EXPECT_EQ(again.hold, LookupHold::kReentered);
  // Each lookup by the owner adds a write hold, so two unlocks are needed before others can read.
  EXPECT_EQ(created.entry->Guard(), 2);
  created.entry->UnlockWrite();
  created.entry->UnlockWrite();

  LookupResult<TestEntry> read = cache.Lookup(1);
  EXPECT_EQ(read.hold, LookupHold::kRead);
  // A single read hold shows as 2 here, not as 1.
  EXPECT_EQ(read.entry->ReaderCounter(), 2);
  read.entry->UnlockRead();
  EXPECT_TRUE(read.entry->CanDelete());
  EXPECT_EQ(cache.ReaderCounter(), 0);
}

TEST(ConcurrentCacheLookup, BacksOffWhileAWriterHoldsTheEntry) {
  MapCache cache;
  TestEntry* entry = cache.Lookup(7).entry;  // write-held by this thread
  std::atomic<bool> found{false};
  std::thread reader([&] {
    LookupResult<TestEntry> result = cache.Lookup(7);
    EXPECT_EQ(result.entry, entry);
    EXPECT_EQ(result.hold, LookupHold::kRead);
    found.store(true);
    result.entry->UnlockRead();
  });
  // Gives the reader time to meet the write-held entry; a lookup that returned too early would
  // have set `found` by now.
  std::this_thread::sleep_for(60ms);
  EXPECT_FALSE(found.load());
  EXPECT_EQ(cache.ReaderCounter(), 0);  // the cache itself is not held meanwhile
  entry->UnlockWrite();
  reader.join();
  EXPECT_TRUE(found.load());
}

TEST(CacheLookup, RetiredEntryIsNotHandedOut) {
  MapCache cache;
  LookupResult<TestEntry> first = cache.Lookup(3);
  // Keeps a read hold without a gap, so the removal below cannot free the entry and reports 0
  // bytes.
  first.entry->DowngradeToRead();
  TestEntry* retired = first.entry;
  EXPECT_EQ(cache.Remove(3), 0u);  // still read-held: it waits on the release list
  EXPECT_TRUE(retired->IsListed());
  LookupResult<TestEntry> second = cache.Lookup(3);
  EXPECT_EQ(second.hold, LookupHold::kCreated);
  EXPECT_NE(second.entry, retired);
  second.entry->UnlockWrite();
  retired->UnlockRead();
  // With the last hold gone the purge frees the retired entry, created with size 10.
  EXPECT_EQ(cache.Purge(false), 10u);
}

TEST(ConcurrentCacheLookup, ManyThreadsShareEntries) {
  MapCache cache;
  std::vector<std::thread> threads;
  threads.reserve(8);
  std::atomic<int> created{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // All threads walk the same 16 keys from different starting points. Each releases its hold
        // before the next lookup, so it never re-enters and every hold that is not a creation is a
        // read hold.
        LookupResult<TestEntry> result = cache.Lookup((i + t) % 16);
        if (result.hold == LookupHold::kCreated) {
          created.fetch_add(1);
          result.entry->UnlockWrite();
        } else {
          result.entry->UnlockRead();
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(created.load(), 16);
  EXPECT_EQ(cache.EntryCount(), 16u);
  EXPECT_EQ(cache.ReaderCounter(), 0);
}

}  // namespace
}  // namespace NSquemot
