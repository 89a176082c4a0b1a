// The stored slots on SQL Server, through the scripted driver: the call text
// of every statistics procedure as the server sends it, the hour's rows read
// back from the scripted sets, and the transaction around a save.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "canonical/canonical_folder.h"
#include "definitions/fields/field_definition.h"
#include "scripted_database_test.h"
#include "statistics/statistics.h"
#include "statistics/statistics_messages.h"
#include "statistics_fakes.h"

namespace vantorel {
namespace {

// Makes the save, read and delete steps callable from a test, so that the statements of a single
// step can be compared without a roll-over around it.
class SqlServerStoredStatistics final : public Statistics {
 public:
  using Statistics::DeleteStoredRows;
  using Statistics::LoadSlot;
  using Statistics::SaveSlot;
  using Statistics::Statistics;
};

// "{? = call name(?,...)}" with `markers` markers after the status's, as
// the procedures' callers write it.
std::u16string AddText(std::u16string_view name, int markers) {
  // The marker for the returned status stands outside the brackets and is not part of `markers`:
  // AddText(u"praddindexstat", 3) gives {? = call praddindexstat(?,?,?)}.
  std::u16string text = u"{? = call " + std::u16string(name) + u"(";
  for (int i = 0; i < markers; ++i) text += i == 0 ? u"?" : u",?";
  return text + u")}";
}

// The reading procedures answer with rows rather than a status, so there is no marker in front,
// and the single argument is the hour's key.
std::u16string GetText(std::u16string_view name) { return u"{call " + std::u16string(name) + u"(?)}"; }

// The texts that call a procedure, in the order sent.
std::vector<std::u16string> Calls(const std::vector<std::u16string>& executed) {
  std::vector<std::u16string> calls;
  for (const std::u16string& text : executed) {
    // Keeps procedure calls and the transaction's statements and drops other texts, so the
    // expected lists do not depend on what else goes over the connection.
    if (text.find(u"call ") != std::u16string::npos || text.find(u" TRAN") != std::u16string::npos) {
      calls.push_back(text);
    }
  }
  return calls;
}

// The driver's scripted columns are optional texts, where an empty optional is a null column;
// numbers go in as their decimal digits.
std::optional<std::u16string> Number(int64_t value) { return NSquemot::ToUtf16(std::to_string(value)); }

class StatisticsStoreSqlServer : public test_support::ScriptedDatabaseTest {
 protected:
  void SetUp() override {
    ScriptedDatabaseTest::SetUp();
    host_.database = &db_;
    host_.log = &log_;
    host_.ready_context = &context_;
    ASSERT_TRUE(canonical_.Load());
    // One indexed field is enough here. The search starts at id 100, which leaves 99 free to act
    // as an id that the context does not know.
    for (uint32_t id = 100; id < 200000 && index_ == nullptr; ++id) {
      const FieldDefinition* field = canonical_.context().FindField(id);
      if (field != nullptr && field->IsIndexed()) index_ = field;
    }
    ASSERT_NE(index_, nullptr);
    context_.indexed_fields[index_->Id()] = index_;
  }

  test_support::CanonicalLoad canonical_;
  const FieldDefinition* index_ = nullptr;
  test_support::FakeStatisticsContext context_;
  test_support::FakeStatisticsHost host_;
  test_support::TurnedClock clock_{1797166800};
};

TEST_F(StatisticsStoreSqlServer, ASaveSendsEveryAddProcedureInOneTransaction) {
  SqlServerStoredStatistics statistics(host_, clock_.AsClock());
  StatisticsSlot slot;
  // Not a real hour stamp. The save and the read take the key as a plain number, so a short one
  // will do.
  slot.key = 42;
  // From here on one entry goes into each map, so that each detail procedure is called exactly
  // once.
  slot.documents[statistics.InternString(u"invoice")].loaded = 1;
  slot.mail.profiles[3].sent = 1;
  slot.system.query_stats[{.user = -1, .setting = -1, .type = nullptr}].count = 1;
  slot.system.index_stats[index_].count = 1;
  slot.system.action_stats[statistics.InternString(u"orders.list")].success = 1;
  ASSERT_TRUE(statistics.SaveSlot(slot)) << test_support::Joined(log_);
  // The key comes first in each call, so the marker counts are one more than the columns read
  // back: 60 + 1 for the hour, 37 + 1 and the name for a document, 6 + 1 for a profile, 10 + 1 for
  // a query, 2 + 1 for an index and 7 + 1 for a service. The comparison is exact, down to the
  // blank after BEGIN TRAN.
  const std::vector<std::u16string> expected = {u"BEGIN TRAN ",
                                                AddText(u"praddstat", 61),
                                                AddText(u"pradddocstat", 39),
                                                AddText(u"praddsyncstat", 7),
                                                AddText(u"praddquerystat", 11),
                                                AddText(u"praddindexstat", 3),
                                                AddText(u"praddactstat", 8),
                                                u"COMMIT TRAN"};
  EXPECT_EQ(Calls(driver_.executed), expected);

  // Without this the calls of the save would still be in the list compared below.
  driver_.executed.clear();
  ASSERT_TRUE(statistics.DeleteStoredRows(42));
  EXPECT_EQ(Calls(driver_.executed),
            (std::vector<std::u16string>{u"BEGIN TRAN ", u"{? = call prdelstats(?)}", u"COMMIT TRAN"}));
}

TEST_F(StatisticsStoreSqlServer, AnHourIsReadWithTheGetProceduresInTheirOrder) {
  std::vector<std::optional<std::u16string>> hour(60, Number(0));
  hour[0] = Number(0x19);  // complete, mail present, retained, and a bit of no meaning
  hour[27] = Number(12);   // web requests
  // The driver finds a response by the exact text of the call, so a call written differently would
  // not get these rows.
  driver_.responses[GetText(u"prgetstat")] = {.sets = {{.columns = 60, .rows = {hour}}}};
  // The type's name comes first and 37 counters follow it.
  std::vector<std::optional<std::u16string>> document(38, Number(0));
  document[0] = u"invoice";
  document[24] = Number(5);  // documents loaded
  driver_.responses[GetText(u"prgetdocstat")] = {.sets = {{.columns = 38, .rows = {document}}}};
  // The profile's number leads the row; documents, sent, notifications, handled and loop time
  // follow.
  driver_.responses[GetText(u"prgetsyncstat")] = {
      .sets = {{.columns = 6, .rows = {{Number(3), Number(1), Number(2), Number(3), Number(4), Number(0)}}}}};
  // The three null columns are the user, the setting and the type, and they come back as -1, -1
  // and a null pointer. The row gives the mean before the sum of squares, so 5 lands in avg and 6
  // in sumsq; the fetch figures follow the same order.
  driver_.responses[GetText(u"prgetquerystat")] = {
      .sets = {{.columns = 10,
                .rows = {{std::nullopt, std::nullopt, std::nullopt, Number(4), Number(5), Number(6), Number(7),
                          Number(8), Number(9), Number(10)}}}}};
  // The second row names field 99, which the context does not hold, and must vanish without
  // failing the read.
  driver_.responses[GetText(u"prgetindexstat")] = {
      .sets = {{.columns = 2, .rows = {{Number(index_->Id()), Number(6)}, {Number(99), Number(7)}}}}};
  // As with the queries, the mean stands before the sum of squares: 3 goes to avg and 4 to sumsq.
  driver_.responses[GetText(u"prgetactstat")] = {
      .sets = {{.columns = 7,
                .rows = {{u"orders.list", Number(1), Number(2), Number(3), Number(4), Number(5), Number(6)}}}}};

  SqlServerStoredStatistics statistics(host_, clock_.AsClock());
  StatisticsSlot slot;
  ASSERT_TRUE(statistics.LoadSlot(42, slot)) << test_support::Joined(log_);
  EXPECT_EQ(
      Calls(driver_.executed),
      (std::vector<std::u16string>{GetText(u"prgetstat"), GetText(u"prgetdocstat"), GetText(u"prgetsyncstat"),
                                   GetText(u"prgetquerystat"), GetText(u"prgetindexstat"), GetText(u"prgetactstat")}));
  // The scripted row carries no 42, so the key is the one asked for and not something read.
  EXPECT_EQ(slot.key, 42);
  EXPECT_EQ(slot.flags, kSlotComplete | kSlotMailPresent | kSlotRetained);
  EXPECT_EQ(slot.web.requests, 12U);
  EXPECT_EQ(slot.documents.at(statistics.InternString(u"invoice")).loaded, 5U);
  EXPECT_EQ(slot.mail.profiles.at(3),
            (MailProfileCounters{.documents = 1, .sent = 2, .notifications = 3, .handled = 4, .looptime = 0}));
  EXPECT_EQ(
      slot.system.query_stats.at({.user = -1, .setting = -1, .type = nullptr}),
      (QueryStat{
          .count = 4, .sumsq = 6, .avg = 5, .disperse = 7, .sumsq_fetch = 9, .avg_fetch = 8, .disperse_fetch = 10}));
  ASSERT_EQ(slot.system.index_stats.size(), 1U) << "the row of an unknown field is dropped";
  EXPECT_EQ(slot.system.index_stats.at(index_).count, 6U);
  EXPECT_EQ(slot.system.action_stats.at(statistics.InternString(u"orders.list")),
            (ActionStat{.success = 1, .fail = 2, .sumsq = 4, .avg = 3, .disperse = 5, .max_depth = 6}));

  // Load starts with the key rewrite, called without arguments.
  driver_.executed.clear();
  // With no scripted rows the hours come back empty, and the load has to accept that as success.
  driver_.responses.clear();
  ASSERT_TRUE(statistics.Load()) << test_support::Joined(log_);
  const std::vector<std::u16string> calls = Calls(driver_.executed);
  ASSERT_FALSE(calls.empty());
  // A procedure without arguments is called without brackets, unlike the texts that AddText and
  // GetText write.
  EXPECT_EQ(calls.front(), u"{? = call prfixstatid}");
  // One read for each slot of the ring, whether or not its hour has a row.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), GetText(u"prgetstat")), kStatisticsSlotCount);
}

}  // namespace
}  // namespace vantorel
