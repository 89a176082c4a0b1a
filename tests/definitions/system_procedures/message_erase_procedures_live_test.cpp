// The user-message and erase-protocol procedures on the live server.
#include <gtest/gtest.h>

#include <string>

#include "definitions/system_procedures/erase_procedures.h"
#include "definitions/system_procedures/message_procedures.h"
#include "system_procedure_live_fixture.h"

namespace vantorel {
namespace {

using test_support::CallResult;
using test_support::Row;
using test_support::Value;

// Checks two groups of procedures that share nothing but the fixture and its two users. Messages
// are added, listed per recipient through Undelivered and confirmed. The erase protocol is a chain
// of operation, document, row and field: AddLevel returns the identity of the level it added, and
// the test passes that on as the parent of the next, so the levels must be added from the top
// down.
class LiveMessageEraseProcedures : public test_support::LiveSystemProcedures {
 protected:
  void SetUp() override {
    LiveSystemProcedures::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Build();
    Run(db_, u"INSERT INTO rt_users (pdk, login) VALUES (1, 'anna'), (2, 'carl')");
  }

  // The ids prgetmessages lists for `recipient`, in order.
  std::string Undelivered(const std::string& recipient) {
    const CallResult result = CallMain(UndeliveredMessagesRoutine(), {recipient});
    EXPECT_TRUE(result.ok) << test_support::Joined(log_);
    std::string ids;
    // Cell 0 is the id and cell 4 the text, so one message reads "11:text 11 " with a trailing
    // blank.
    for (const Row& row : result.sets.at(0)) ids += row.at(0).value_or("NULL") + ":" + row.at(4).value_or("NULL") + " ";
    return ids;
  }

  // Calls one level of the erase chain; the identity it answered.
  std::string AddLevel(const RoutineDescriptor& routine, std::vector<Value> arguments) {
    // The identity is the last parameter and goes in as NULL, which is why the vector is taken by
    // value and callers leave that argument out. The answer is then the last output.
    arguments.emplace_back(std::nullopt);
    const CallResult result = CallMain(routine, arguments);
    EXPECT_TRUE(result.ok) << test_support::Joined(log_);
    EXPECT_EQ(result.status, 0);
    return result.outputs.empty() ? "" : result.outputs.back().value_or("NULL");
  }
};

TEST_F(LiveMessageEraseProcedures, AConfirmedMessageIsNoLongerListed) {
  // 12 is added before 11, so the expected order 11, 12 cannot come from the order of insertion.
  for (const char* id : {"12", "11"}) {
    const CallResult added = CallMain(
        AddMessageRoutine(), {id, "1", "2", "3", "2026-01-02 03:04:05", std::string("text ") + id, std::nullopt, "0"});
    ASSERT_TRUE(added.ok) << test_support::Joined(log_);
    EXPECT_EQ(added.status, 0);
  }
  EXPECT_EQ(Undelivered("2"), "11:text 11 12:text 12 ");
  // User 1 also appears in the added messages, yet they are listed for user 2 alone.
  EXPECT_EQ(Undelivered("1"), "");
  ASSERT_EQ(CallMain(ConfirmMessageRoutine(), {"11", "2026-01-02 03:05:00"}).status, 0);
  EXPECT_EQ(Undelivered("2"), "12:text 12 ");
}

TEST_F(LiveMessageEraseProcedures, EachErasedValueKeepsOneDigestRow) {
  const std::string operation = AddLevel(AddErasureRoutine(), {"1", "cleanup", "1"});
  ASSERT_NE(operation, "NULL");
  const std::string document = AddLevel(AddErasedDocumentRoutine(), {operation, "x_doc", "5"});
  const std::string row = AddLevel(AddErasedRowRoutine(), {document, "rt_x", "7", "0", "100", std::nullopt});
  // The joins climb from the row through did and eid, so the count is 1 only if each level stored
  // the identity of its parent.
  EXPECT_EQ(QueryInt(db_, (u"SELECT count(*) FROM tblerasedarray a JOIN tbleraseddoc d ON d.id = a.did JOIN "
                           u"tblerased e ON e.id = d.eid WHERE a.id = " +
                           NSquemot::ToUtf16(row) + u" AND e.note = 'cleanup' AND e.erased")
                              .c_str()),
            1);
  const std::string digest(128, 'A');
  // The same field is recorded twice with the same digest. That gives two rows in tblerasedfield,
  // both pointing to a single row in tblerasedhash.
  for (int i = 0; i < 2; ++i) {
    const CallResult field = CallMain(AddErasedFieldRoutine(), {row, "name", "101", std::nullopt, digest});
    ASSERT_TRUE(field.ok) << test_support::Joined(log_);
    EXPECT_EQ(field.status, 0);
  }
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*) FROM tblerasedhash"), 1);
  EXPECT_EQ(QueryInt(db_, u"SELECT count(DISTINCT hashid) FROM tblerasedfield WHERE hashid IS NOT NULL"), 1);
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*) FROM tblerasedfield"), 2);

  // A NULL value has no digest.
  ASSERT_EQ(CallMain(AddErasedFieldRoutine(), {row, "empty", "102", std::nullopt, std::nullopt}).status, 0);
  // The digest count stays at 1 and the field row is still written, with hashid left NULL.
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*) FROM tblerasedhash"), 1);
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*) FROM tblerasedfield WHERE field = 'empty' AND hashid IS NULL"), 1);
}

}  // namespace
}  // namespace vantorel
