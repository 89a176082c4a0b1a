/*
 * Checks how the draft cache and the query result cache age, replace, count and free their
 * entries. Entries are built with a last-use time set back from now, so a test can have one that
 * is 200 s old without waiting. They go in through Insert, and the tests compare the byte totals
 * that PurgeByAge and Clear answer with the sizes put in. An old entry that a reader holds leaves
 * the cache in a purge but is freed only after the hold ends; until then it counts on the release
 * list.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "documents/document_context.h"
#include "documents/draft_cache.h"
#include "documents/query_result_cache.h"

namespace vantorel {
namespace {

class TestDocumentContext : public DocumentContext {
 public:
  // The draft tests pass 0 here and a fresh draft still survives their purge; the query result
  // test passes the capacity it checks.
  explicit TestDocumentContext(uint64_t capacity) : capacity_(capacity) {}
  uint64_t QueryCacheCapacity() const override { return capacity_; }

 private:
  uint64_t capacity_;
};

class Draft : public NSquemot::SizedCacheEntry {
 public:
  Draft(uint64_t size, int64_t last_access) : size_(size) {
    // The purge judges age by this time, so it is set before the draft is handed to a cache.
    Touch(last_access);
    (void)UnlockWrite();  // the maker is done with it
  }
  // No buffer stands behind Length(), so a draft can be counted but its bytes must not be read.
  const char* Data() const override { return nullptr; }
  uint64_t Length() const override { return size_; }
  uint64_t Size() const override { return size_; }

 private:
  uint64_t size_;
};

std::unique_ptr<NSquemot::QueryResultEntry> Result(std::string_view text, int64_t last_access) {
  auto result = std::make_unique<NSquemot::QueryResultEntry>();
  result->AddChunk(text);
  // Set after the chunk is added, so that the wanted age is the last thing written before the
  // write hold ends.
  result->Touch(last_access);
  (void)result->UnlockWrite();
  return result;
}

TEST(DraftCacheTest, PurgeDropsDraftsUnusedForTheAgeLimitAndHeldOnesOnceIdle) {
  TestDocumentContext context(0);
  DraftCache cache(context);
  EXPECT_EQ(cache.AgeLimit(), kDraftAgeLimit);
  const int64_t now = std::time(nullptr);
  cache.Insert("fresh", std::make_unique<Draft>(100, now - 10));
  cache.Insert("old", std::make_unique<Draft>(1000, now - 200));
  auto held = std::make_unique<Draft>(5000, now - 300);
  // The cache owns the draft after the move, so this pointer is good only until the purge that
  // frees it.
  Draft* held_draft = held.get();
  cache.Insert("old-held", std::move(held));
  held_draft->LockRead();

  // Both old drafts leave the cache here, but only the idle one's 1000 bytes are freed.
  EXPECT_EQ(cache.PurgeByAge(0), 1000U) << "the held draft frees nothing yet";
  EXPECT_EQ(cache.EntryCount(), 1U);
  EXPECT_EQ(cache.ReleaseListCount(), 1U);

  held_draft->UnlockRead();
  EXPECT_EQ(cache.PurgeByAge(0), 5000U) << "released, it goes with the next pass";
  EXPECT_EQ(cache.ReleaseListCount(), 0U);
  EXPECT_EQ(cache.EntryCount(), 1U);
}

TEST(DraftCacheTest, ClearAnswersTheBytesOfEveryIdleDraftAndReplacedDraftsAreRetired) {
  TestDocumentContext context(0);
  DraftCache cache(context);
  const int64_t now = std::time(nullptr);
  cache.Insert("a", std::make_unique<Draft>(7, now));
  cache.Insert("a", std::make_unique<Draft>(11, now));
  cache.Insert("b", std::make_unique<Draft>(13, now));
  EXPECT_EQ(cache.EntryCount(), 2U);
  // The second "a" displaced the first, so its 7 bytes are not in the total: 11 + 13 = 24.
  EXPECT_EQ(cache.Clear(), 24U);
  EXPECT_EQ(cache.EntryCount(), 0U);
  EXPECT_EQ(cache.Clear(), 0U);
}

// Looks a key up and lets go of the hold the lookup answered.
void AcquireDraftAndRelease(DraftCache& cache, const std::string& key) {
  const auto found = cache.Acquire(key);
  // A miss answers an entry too, but held for write, so the kind of hold decides which unlock is
  // due.
  if (found.hold == NSquemot::LookupHold::kRead) {
    found.entry->UnlockRead();
  } else {
    (void)found.entry->UnlockWrite();
  }
}

TEST(DraftCacheTest, SnapshotCountsHitsAndMissesAsTotalsThenDifferences) {
  TestDocumentContext context(0);
  DraftCache cache(context);
  const int64_t now = std::time(nullptr);
  cache.Insert("ten", std::make_unique<Draft>(10, now - 10));
  cache.Insert("twenty", std::make_unique<Draft>(20, now - 20));
  auto thirty = std::make_unique<Draft>(30, now - 30);
  Draft* thirty_draft = thirty.get();
  cache.Insert("thirty", std::move(thirty));
  AcquireDraftAndRelease(cache, "ten");
  AcquireDraftAndRelease(cache, "twenty");
  AcquireDraftAndRelease(cache, "missing");
  NSquemot::StatValue first;
  cache.Snapshot(first, nullptr);
  EXPECT_EQ(first.misses, 1U);
  EXPECT_EQ(first.hits, 2U);
  // 10 and 20 s ago, give or take the second the clock may turn meanwhile.
  EXPECT_NEAR(static_cast<double>(first.avg), 15000, 1000);
  // This is the sample deviation of 10000 and 20000 ms: both lie 5000 from the mean, and sqrt(2 *
  // 5000^2 / (2 - 1)) is 7071.
  EXPECT_NEAR(static_cast<double>(first.disperse), 7071, 1000);
  // Three inserted drafts and the entry that the miss on "missing" left behind.
  EXPECT_EQ(first.count, 4U);
  EXPECT_GE(first.size, 60U);
  EXPECT_EQ(first.timelimit, kDraftAgeLimit);

  AcquireDraftAndRelease(cache, "thirty");
  AcquireDraftAndRelease(cache, "ten");  // again within the second: no interval
  AcquireDraftAndRelease(cache, "another");
  // Replaced while a reader holds it, the old draft waits on the release list.
  thirty_draft->LockRead();
  cache.Insert("thirty", std::make_unique<Draft>(31, now));
  NSquemot::StatValue second;
  cache.Snapshot(second, &first);
  EXPECT_EQ(second.misses, 1U);
  EXPECT_EQ(second.hits, 1U);
  // Only "thirty" counts since the first snapshot, so the mean is its 30 s and a single interval
  // has no spread.
  EXPECT_NEAR(static_cast<double>(second.avg), 30000, 1000);
  EXPECT_EQ(second.disperse, 0U);
  EXPECT_EQ(second.count, 5U);
  EXPECT_EQ(first.to_del, 0U);
  EXPECT_EQ(second.to_del, 1U) << "a level, not a difference";
  thirty_draft->UnlockRead();

  NSquemot::StatValue running;
  cache.Snapshot(running, nullptr);
  NSquemot::StatValue quiet;
  cache.Snapshot(quiet, &running);
  EXPECT_EQ(quiet.misses, 0U);
  EXPECT_EQ(quiet.hits, 0U);
  EXPECT_EQ(quiet.avg, 0U) << "no new hits after a non-zero mean";
  EXPECT_EQ(quiet.disperse, 0U);
}

TEST(QueryResultCacheTest, TakesItsCapacityFromTheContextAndPurgesOldResultsWhenOverIt) {
  // Each result accounts for its text and a terminating zero: 100 bytes.
  const std::string text(99, 'x');
  const int64_t now = std::time(nullptr);
  struct Case {
    const char* name;
    uint64_t capacity;
    uint64_t freed;
  } cases[] = {
      // Within capacity only the results past the age limit go.
      {"fits", 1000, 100},
      // Over capacity the cut-off moves down the thresholds until the rest
      // fits: the 200 s old one goes too.
      {"over", 150, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDocumentContext context(c.capacity);
    QueryResultCache cache(context);
    EXPECT_EQ(cache.capacity(), c.capacity);
    cache.Insert("q1", Result(text, now));
    cache.Insert("q2", Result(text, now - 200));
    cache.Insert("q3", Result(text, now - 400));
    // The three results hold 300 bytes. With a capacity of 150, dropping the 400 s old one leaves
    // 200, still too much; dropping the 200 s old one leaves 100, which fits.
    EXPECT_EQ(cache.PurgeByAge(0), c.freed);
    EXPECT_EQ(cache.EntryCount() * 100, 300 - c.freed);
    EXPECT_EQ(cache.Clear(), 300 - c.freed);
  }
}

}  // namespace
}  // namespace vantorel
