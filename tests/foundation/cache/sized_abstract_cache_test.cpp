/*
 * Checks how caches free entries that someone may still hold. Purge deletes the idle entries on
 * the release list and keeps the held ones for a later pass. Deletions are counted through an
 * atomic that outlives the cache, and raw pointers taken before ownership moves let a test end a
 * hold later. Such a pointer is valid just until a purge can have deleted its entry.
 */
#include "foundation/cache/sized_abstract_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "cache_test_entry.h"
#include "foundation/cache/unsized_abstract_cache.h"

namespace NSquemot {
namespace {

using test_support::TestEntry;

// The overrides do nothing, so what a test sees freed comes from the release list in the base
// class.
struct ReleaseListCache : SizedAbstractCache {
  uint64_t Clear() override { return 0; }
  uint64_t PurgeByAge(int64_t) override { return 0; }
  uint64_t SizeByAge(int64_t, AgeSums*) override { return 0; }
};

// A reader, a pin and a writer each block deletion. The sizes differ so that every Purge result
// tells which entries went: 100 for the idle one, then 20 + 30 = 50 once reader and pin are gone,
// then 40.
TEST(SizedAbstractCache, PurgeKeepsHeldEntriesAndDeletesIdleOnes) {
  std::atomic<int> deletions{0};
  ReleaseListCache cache;
  auto idle = std::make_unique<TestEntry>(100, &deletions);
  auto read = std::make_unique<TestEntry>(20, &deletions);
  auto pinned = std::make_unique<TestEntry>(30, &deletions);
  auto written = std::make_unique<TestEntry>(40, &deletions);
  read->LockRead();
  pinned->SetPins(1);
  written->LockWrite();
  TestEntry* read_entry = read.get();
  TestEntry* pinned_entry = pinned.get();
  TestEntry* written_entry = written.get();
  for (auto* entry : {&idle, &read, &pinned, &written}) {
    EXPECT_FALSE((*entry)->IsListed());
    TestEntry* raw = entry->get();
    cache.AddEntry(std::move(*entry));
    EXPECT_TRUE(raw->IsListed());
  }
  EXPECT_EQ(cache.TotalSize(), 190u);
  EXPECT_EQ(cache.Purge(false), 100u);
  EXPECT_EQ(deletions.load(), 1);
  EXPECT_EQ(cache.ReleaseListCount(), 3u);

  read_entry->UnlockRead();
  pinned_entry->SetPins(0);
  EXPECT_EQ(cache.Purge(false), 50u);
  written_entry->UnlockWrite();
  EXPECT_EQ(cache.Purge(false), 40u);
  EXPECT_EQ(deletions.load(), 4);
  EXPECT_EQ(cache.ReleaseListCount(), 0u);
}

// Retire returns the bytes freed at once: 64 for the idle entry, 0 for the held one, which stays
// listed until a purge after UnlockRead frees its 32.
TEST(SizedAbstractCache, RetireDeletesIdleEntriesAtOnce) {
  std::atomic<int> deletions{0};
  ReleaseListCache cache;
  EXPECT_EQ(cache.Retire(std::make_unique<TestEntry>(64, &deletions)), 64u);
  EXPECT_EQ(deletions.load(), 1);
  auto held = std::make_unique<TestEntry>(32, &deletions);
  held->LockRead();
  TestEntry* held_entry = held.get();
  EXPECT_EQ(cache.Retire(std::move(held)), 0u);
  EXPECT_EQ(cache.ReleaseListCount(), 1u);
  held_entry->UnlockRead();
  EXPECT_EQ(cache.Purge(false), 32u);
}

// Destroying a cache never frees an entry another thread still holds: it
// waits for holds that end, and leaves (and counts) one that outlasts the wait.
TEST(ConcurrentCacheDestruction, WaitsForHoldersThenLeavesWhatIsStillHeld) {
  std::atomic<int> deletions{0};
  auto leaving = std::make_unique<TestEntry>(1, &deletions);
  auto staying = std::make_unique<TestEntry>(1, &deletions);
  TestEntry* leaving_entry = leaving.get();
  TestEntry* staying_entry = staying.get();
  leaving_entry->LockRead();
  staying_entry->LockRead();
  // Taken beforehand because the count is not tied to one cache; the test checks the increase.
  const uint64_t abandoned_before = AbandonedCacheEntryCount();
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(deletions.load(), 0);  // still ours while we hold it
    leaving_entry->UnlockRead();
  });
  {
    // Leaving this scope destroys the cache with both entries read-held, so the reader thread must
    // already be running to end the first hold.
    auto cache = std::make_unique<ReleaseListCache>();
    cache->AddEntry(std::move(leaving));
    cache->AddEntry(std::move(staying));
  }
  reader.join();
  EXPECT_EQ(deletions.load(), 1);
  EXPECT_EQ(AbandonedCacheEntryCount(), abandoned_before + 1);
  // One reader counts as 2.
  EXPECT_EQ(staying_entry->ReaderCounter(), 2);  // untouched and alive
  staying_entry->UnlockRead();
  delete staying_entry;  // its holder ends its life
}

// Clearing idle plays the part of a hold, since CanDelete reports just that flag.
struct Deletable : DeleteAbility {
  explicit Deletable(std::atomic<int>* deletions) : deletions(deletions) {}
  ~Deletable() override { deletions->fetch_add(1); }
  bool CanDelete() const override { return idle.load(); }
  std::atomic<bool> idle{true};
  std::atomic<int>* deletions;
};

// Purge here answers whether the list ended up empty: false while the held object remains, true
// afterwards.
TEST(UnsizedAbstractCache, Purge) {
  std::atomic<int> deletions{0};
  UnsizedAbstractCache cache;
  EXPECT_TRUE(cache.Purge(false));  // empty list

  auto held = std::make_unique<Deletable>(&deletions);
  held->idle = false;
  Deletable* held_object = held.get();
  cache.Insert(std::make_unique<Deletable>(&deletions));
  cache.Insert(std::move(held));
  EXPECT_TRUE(held_object->IsListed());
  EXPECT_EQ(cache.ListedCount(), 2u);
  EXPECT_FALSE(cache.Purge(false));
  EXPECT_EQ(deletions.load(), 1);
  EXPECT_EQ(cache.ListedCount(), 1u);
  held_object->idle = true;
  EXPECT_TRUE(cache.Purge(false));
  EXPECT_EQ(deletions.load(), 2);

  cache.LockList();
  cache.UnlockList();
}

}  // namespace
}  // namespace NSquemot
