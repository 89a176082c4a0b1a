// The statistics of a document cache: the documents' re-accesses, the hits
// and misses of current and history items and of their role XML, taken as
// they are or as differences between two readings; and the misses a load
// and a first rendering record.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "database/database.h"
#include "document_fixture.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/document_loader.h"
#include "documents/visited_items.h"
#include "foundation/buffer/buffer.h"
#include "foundation/cache/cache_statistics.h"

namespace vantorel {
namespace {

using test_support::DocumentFixture;

// Finds the root row of dkey 7 only, with no values.
class StatsLoader final : public DocumentLoader {
 public:
  Database* ReadConnection(std::unique_ptr<ServerDatabase>* /*holder*/, bool /*archive*/,
                           NSquemot::GeneralLog* /*sink*/) override {
    return &connection;
  }
  bool ReadVersions(Document& /*document*/, Database& /*connection*/, NSquemot::GeneralLog* /*sink*/) override {
    return true;
  }
  bool ReadTree(DocumentItem& /*item*/, std::int64_t dkey, Database& /*connection*/, bool& found,
                NSquemot::GeneralLog* /*sink*/, const NSquemot::DateTimeFields* /*at*/) override {
    found = dkey == 7;
    return true;
  }
  bool ResolveNewKeys(DocumentItem& /*item*/, NSquemot::GeneralLog* /*sink*/) override { return true; }
  void ReportError(Database& /*connection*/, NSquemot::GeneralLog& /*sink*/) override {}
  NSquemot::GeneralLog* InstanceLog() override { return nullptr; }

  Database connection;
};

struct StatsGroup {
  std::uint64_t misses;
  std::uint64_t hits;
  std::uint64_t sumsq;
  std::uint64_t avg;
  std::uint64_t disperse;
};

template <typename Group>
StatsGroup StatsOf(const Group& group) {
  return {group.misses, group.hits, group.sumsq, group.avg, group.disperse};
}

void ExpectStatsGroup(const StatsGroup& actual, const StatsGroup& expected, const char* name) {
  SCOPED_TRACE(name);
  EXPECT_EQ(actual.misses, expected.misses);
  EXPECT_EQ(actual.hits, expected.hits);
  EXPECT_EQ(actual.sumsq, expected.sumsq);
  EXPECT_EQ(actual.avg, expected.avg);
  EXPECT_EQ(actual.disperse, expected.disperse);
}

TEST(DocumentStatistics, ReadingsAsTheyAreAndAsDifferences) {
  DocumentFixture fixture;
  DocumentCache& cache = *fixture.cache;
  ItemHitStatistics& items = cache.item_statistics();
  // First period: documents found again after 2 and 4 s (and once after a
  // second, which does not count); current trees of 3 and 5 items after 2
  // and 6 s (and one of 50 after a second), with three built; a history
  // tree of 9 items after 10 s; one history role XML built.
  cache.RecordReaccess(2, 1000);
  cache.RecordReaccess(4, 1000);
  cache.RecordReaccess(1, 1000);
  (void)items.RecordHit(items.items(), 0, 2, 3);
  (void)items.RecordHit(items.items(), 0, 6, 5);
  (void)items.RecordHit(items.items(), 0, 1, 50);
  for (int i = 0; i < 3; ++i) ItemHitStatistics::RecordMiss(items.items());
  (void)items.RecordHit(items.history_items(), 0, 10, 9);
  ItemHitStatistics::RecordMiss(items.history_role_xml());
  NSquemot::StatRecord first;
  cache.StatisticsDelta(first, nullptr);

  // Second period: a document after 6 s, a current tree of 10 items after
  // 7 s and one built, current role XML after 3 and 5 s.
  cache.RecordReaccess(6, 2000);
  (void)items.RecordHit(items.items(), 0, 7, 10);
  ItemHitStatistics::RecordMiss(items.items());
  (void)items.RecordHit(items.current_role_xml(), 0, 3);
  (void)items.RecordHit(items.current_role_xml(), 0, 5);
  NSquemot::StatRecord second;
  cache.StatisticsDelta(second, &first);

  // An earlier reading above the counters (they were reset meanwhile).
  NSquemot::StatRecord inflated = first;
  inflated.state_cache.hits = 100;
  inflated.state_cache.misses = 100;
  inflated.state_cache.sumsq = ~0ULL;
  NSquemot::StatRecord reset;
  cache.StatisticsDelta(reset, &inflated);

  struct Case {
    const char* name;
    const NSquemot::StatRecord& record;
    StatsGroup documents;  // misses from the cache's own look-ups
    StatsGroup state;
    StatsGroup history_state;
    StatsGroup view;
    StatsGroup history_view;
    std::uint64_t abssize;  // items per current tree found again
  };
  const Case cases[] = {
      {"no earlier reading: the running numbers",
       first,
       {0, 2, 20000000, 3000, 1414},
       {3, 2, 40000000, 4000, 2828},
       {0, 1, 100000000, 10000, 0},
       {0, 0, 0, 0, 0},
       {1, 0, 0, 0, 0},
       4},
      {"differences to the earlier reading",
       second,
       {0, 1, 36000000, 6000, 0},
       {1, 1, 49000000, 7000, 0},
       {0, 0, 0, 0, 0},
       {0, 2, 34000000, 4000, 1414},
       {0, 0, 0, 0, 0},
       10},
      {"counters below the earlier reading count none",
       reset,
       {0, 1, 36000000, 6000, 0},
       {0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0},
       {0, 2, 34000000, 4000, 1414},
       {0, 0, 0, 0, 0},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NSquemot::StatValue& own = c.record.cache;
    ExpectStatsGroup({own.misses, own.hits, own.sumsq, own.avg, own.disperse}, c.documents, "documents");
    ExpectStatsGroup(StatsOf(c.record.state_cache), c.state, "current items");
    ExpectStatsGroup(StatsOf(c.record.hist_state_cache), c.history_state, "history items");
    ExpectStatsGroup(StatsOf(c.record.view_cache), c.view, "current role XML");
    ExpectStatsGroup(StatsOf(c.record.hist_view_cache), c.history_view, "history role XML");
    EXPECT_EQ(c.record.abssize, c.abssize);
    EXPECT_EQ(c.record.state_cache.timelimit, cache.Thresholds(kCurrentItems).AgeLimit());
    EXPECT_EQ(c.record.hist_state_cache.timelimit, cache.Thresholds(kVersionItems).AgeLimit());
    EXPECT_EQ(c.record.view_cache.timelimit, cache.Thresholds(kCurrentRoleXml).AgeLimit());
    EXPECT_EQ(c.record.hist_view_cache.timelimit, cache.Thresholds(kVersionRoleXml).AgeLimit());
  }
}

TEST(DocumentStatistics, ALoadAndAFirstRenderingAreMisses) {
  DocumentFixture fixture;
  fixture.test.context().set_role_count(2);
  DocumentCache& cache = *fixture.cache;
  StatsLoader loader;
  cache.set_loader(&loader);
  for (int round = 0; round < 2; ++round) {
    DocumentItem* item = nullptr;
    ASSERT_TRUE(cache.Acquire(nullptr, 7, item, nullptr));
    ASSERT_NE(item, nullptr);
    if (item->IsWriteLockedByMe()) {
      ThreadVisitedItems visited;
      item->ReleaseWriteLevelTree(*visited);
    } else {
      item->ReleaseReadLockTree();
    }
    NSquemot::Buffer buffer;
    ASSERT_TRUE(cache.AppendDocumentXml(nullptr, buffer, nullptr, 7, nullptr, 1));
  }
  NSquemot::StatRecord record;
  cache.StatisticsDelta(record, nullptr);
  EXPECT_EQ(record.loaded, 1U);
  EXPECT_EQ(record.cache.misses, 1U) << "the document was looked up in vain once";
  EXPECT_EQ(record.state_cache.misses, 1U) << "its current item was built once";
  EXPECT_EQ(record.view_cache.misses, 1U) << "its role XML was rendered once";
  EXPECT_EQ(record.hist_state_cache.misses + record.hist_view_cache.misses, 0U);
}

}  // namespace
}  // namespace vantorel
