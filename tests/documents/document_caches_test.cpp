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
  explicit TestDocumentContext(uint64_t capacity) : capacity_(capacity) {}
  uint64_t QueryCacheCapacity() const override { return capacity_; }

 private:
  uint64_t capacity_;
};

class Draft : public NSquemot::SizedCacheEntry {
 public:
  Draft(uint64_t size, int64_t last_access) : size_(size) {
    Touch(last_access);
    (void)UnlockWrite();  // the maker is done with it
  }
  const char* Data() const override { return nullptr; }
  uint64_t Length() const override { return size_; }
  uint64_t Size() const override { return size_; }

 private:
  uint64_t size_;
};

std::unique_ptr<NSquemot::QueryResultEntry> Result(std::string_view text, int64_t last_access) {
  auto result = std::make_unique<NSquemot::QueryResultEntry>();
  result->AddChunk(text);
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
  Draft* held_draft = held.get();
  cache.Insert("old-held", std::move(held));
  held_draft->LockRead();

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
  EXPECT_EQ(cache.Clear(), 24U);
  EXPECT_EQ(cache.EntryCount(), 0U);
  EXPECT_EQ(cache.Clear(), 0U);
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
    EXPECT_EQ(cache.PurgeByAge(0), c.freed);
    EXPECT_EQ(cache.EntryCount() * 100, 300 - c.freed);
    EXPECT_EQ(cache.Clear(), 300 - c.freed);
  }
}

}  // namespace
}  // namespace vantorel
