// The reload of a number allocator on SQL Server, through the scripted
// driver: the shapes of pp_<n>'s answer the load accepts, skips or refuses,
// and what a load that fails halfway keeps.
#include "definitions/fields/free_number_load.h"

#include <gtest/gtest.h>

#include <list>
#include <optional>
#include <string>
#include <vector>

#include "scripted_database_test.h"

namespace vantorel {
namespace {

using test_support::FakeResponse;
using test_support::FakeResultSet;

using Cells = std::vector<std::vector<std::optional<std::u16string>>>;

// Scripts the driver's answer to the numbering procedure, runs LoadFreeNumbers on a sequence that
// already holds an earlier load, and checks the counter, the free list and the logged line. The
// answer is read in order as the highest number, the count of free numbers and then the free
// numbers themselves. A separate test lets the call itself fail and checks that the counter is as
// it was.
FakeResultSet NumberRows(std::vector<std::optional<std::u16string>> values) {
  FakeResultSet set;
  for (auto& value : values) set.rows.push_back({std::move(value)});
  return set;
}

// No columns and no rows, just a count of changed rows, as a statement without a result set
// reports it.
FakeResultSet CountOnly(SQLLEN changed) { return FakeResultSet{0, {}, changed}; }

struct LoadCase {
  std::string name;
  std::vector<FakeResultSet> sets;
  uint32_t limit;
  bool result;
  int64_t next;
  std::list<int64_t> free;
  std::vector<std::string> logged;  // "id text" of the free-count line, if any
};

class FreeNumberLoad : public test_support::ScriptedDatabaseTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(FreeNumberLoad, SetsTheCounterAndTheFreeList) {
  const LoadCase& c = GetParam();
  driver_.responses[u"{call pp_7}"] = FakeResponse{.sets = c.sets};
  std::optional<KeySequence> made = KeySequence::Make(100, 10);
  ASSERT_TRUE(made);
  KeySequence& sequence = *made;
  // Left over from an earlier load: every load starts afresh.
  {
    // Reset(900) with step 10 leaves 910 as the next number, and 890 is free; a case that expects
    // these again shows that the load changed nothing. The block ends this load before
    // LoadFreeNumbers begins its own.
    KeySequence::Load load(sequence);
    load.Reset(900);
    load.AddFree(890);
  }
  const FreeNumberSource source{7, u"rt_orders", u"number", 215, c.limit};
  EXPECT_EQ(LoadFreeNumbers(sequence, source, log_, db_), c.result);
  EXPECT_EQ(sequence.NextForTest(), c.next);
  EXPECT_EQ(sequence.FreeForTest(), c.free);
  std::vector<std::string> logged;
  // The free-count line has one id when the count is within the limit and another when it is over
  // it, so both are gathered.
  for (uint32_t id : {1000178u, 1000179u}) {
    for (const std::string& text : log_.Texts(id)) logged.push_back(std::to_string(id) + " " + text);
  }
  EXPECT_EQ(logged, c.logged);
  // The word is free again, whatever happened.
  EXPECT_EQ(sequence.TakeNumber(), c.free.empty() ? c.next : c.free.front());
  EXPECT_EQ(driver_.executed.back(), u"{call pp_7}");
}

// A maximum of 150 with step 10 makes 160 next, and the list arrives highest first and ends up
// ascending. With limit 2, 140 and 120 are taken and 110 is left out, while limit 0 reads
// everything. Sets without exactly one column are passed over until the maximum is found. A
// failure after the maximum keeps the new counter and the numbers read so far: the x after 140
// leaves 160 and 140.
INSTANTIATE_TEST_SUITE_P(
    Cases, FreeNumberLoad,
    ::testing::Values(
        LoadCase{"NullMaximum", {NumberRows({std::nullopt})}, 10000, true, 100, {}, {}},
        LoadCase{"MaximumOnly", {NumberRows({u"130"})}, 10000, true, 140, {}, {}},
        LoadCase{"MaximumBeforeTheStart", {NumberRows({u"40"})}, 10000, true, 100, {}, {}},
        LoadCase{"MaximumCountAndList",
                 {NumberRows({u"150"}), NumberRows({u"2"}), NumberRows({u"140", u"110"})},
                 10000,
                 true,
                 160,
                 {110, 140},
                 {"1000178 rt_orders->number(215)->2 limit 10000"}},
        LoadCase{"OverTheLimitReadsOnlyTheLimit",
                 {NumberRows({u"150"}), NumberRows({u"3"}), NumberRows({u"140", u"120", u"110"})},
                 2,
                 true,
                 160,
                 {120, 140},
                 {"1000179 rt_orders->number(215)->3 limit 2"}},
        LoadCase{"NoLimitReadsAll",
                 {NumberRows({u"150"}), NumberRows({u"3"}), NumberRows({u"140", u"120", u"110"})},
                 0,
                 true,
                 160,
                 {110, 120, 140},
                 {"1000178 rt_orders->number(215)->3 limit 0"}},
        LoadCase{"CountOnlyResultsAreSkipped",
                 {CountOnly(4), FakeResultSet{2, {{u"1", u"2"}}}, NumberRows({u"130"}), CountOnly(1),
                  NumberRows({u"1"}), NumberRows({u"120"})},
                 10000,
                 true,
                 140,
                 {120},
                 {"1000178 rt_orders->number(215)->1 limit 10000"}},
        LoadCase{"NoRowSetWhereTheCountBelongs", {NumberRows({u"130"}), CountOnly(0)}, 10000, false, 140, {}, {}},
        LoadCase{"NoResultWithOneColumn", {CountOnly(3)}, 10000, false, 910, {890}, {}},
        LoadCase{"FailureInTheListKeepsWhatWasRead",
                 {NumberRows({u"150"}), NumberRows({u"3"}), NumberRows({u"140", u"x", u"110"})},
                 10000,
                 false,
                 160,
                 {140},
                 {"1000178 rt_orders->number(215)->3 limit 10000"}}),
    [](const auto& info) { return info.param.name; });

class FreeNumberLoadFailure : public test_support::ScriptedDatabaseTest {};

TEST_F(FreeNumberLoadFailure, FailedCallOfTheNumberingProcedureChangesNothing) {
  driver_.responses[u"{call pp_7}"] = FakeResponse{.code = SQL_ERROR, .diagnostics = {{u"42000", 2812, u"missing"}}};
  std::optional<KeySequence> made = KeySequence::Make(1, 1);
  ASSERT_TRUE(made);
  {
    // With step 1 this makes 6 the next number, which the failed call has to leave in place.
    KeySequence::Load load(*made);
    load.Reset(5);
  }
  EXPECT_FALSE(LoadFreeNumbers(*made, FreeNumberSource{7, u"rt_orders", u"number", 215, 10000}, log_, db_));
  EXPECT_EQ(made->TakeNumber(), 6);
  EXPECT_TRUE(log_.Contains("missing"));
}

}  // namespace
}  // namespace vantorel
