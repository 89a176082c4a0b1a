// The SMS store's tables and routines on the live server: installed by the
// schema check, left alone by the second one, and called through their
// descriptors as the store calls them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "definitions/installation/sms_routines.h"
#include "foundation/text/utf.h"
#include "installation/sms_live_schema.h"

namespace vantorel {
namespace {

using test_support::CallResult;
using test_support::Row;
using test_support::RowSet;
using test_support::Value;

// Fixture for calling the SMS routines by name through their descriptors on a live scratch
// database. SetUp of the base class has already installed the tables and routines, so a test
// starts by storing rows through the save helpers and then checks the outcome in two ways: the
// status a routine answers, and the table contents read back with plain SQL through Query.
// Arguments travel as text or null, whatever the column type. Because of the foreign keys, a
// folder has to be saved before its messages and child folders, and a message before its report
// entries.
class LiveSmsProcedures : public test_support::SmsLiveSchema {
 protected:
  // A call that runs but is refused by a constraint still counts as ok here; the refusal arrives
  // in status, which callers must compare themselves. A failed expectation does not stop the test,
  // so the result is returned either way.
  CallResult Sms(std::u16string_view name, const std::vector<Value>& arguments) {
    CallResult result = CallMain(SmsRoutine(name), arguments);
    EXPECT_TRUE(result.ok) << test_support::U8(name) << "\n" << test_support::Joined(log_);
    return result;
  }

  // A folder row: id, name, type, parent, level.
  int32_t SaveFolder(const std::string& id, const std::string& name, const Value& parent, const std::string& level) {
    // The type is fixed at 1. A null parent makes a top-level folder; a non-null one must name a
    // stored folder, or the answer is 547.
    return Sms(u"save_tblsmsfolders", {id, name, "1", parent, level}).status;
  }

  // A message row with every column given.
  int32_t SaveMessage(const std::string& id, const std::string& folder, const std::string& phone,
                      const Value& text = "hello") {
    // Sixteen arguments in the column order of the table, the same order SELECT * gives back.
    // Parameters cover what the tests vary; the rest are constants that the load test compares
    // literally.
    return Sms(u"save_tblsms", {id, folder, phone, "2026-03-01 10:00:00", std::nullopt, std::nullopt, std::nullopt,
                                text, std::nullopt, std::nullopt, "1", std::nullopt, "0", "0", "0", "167"})
        .status;
  }
};

TEST_F(LiveSmsProcedures, TheSchemaInstallsTablesKeysReferencesAndRoutinesOnce) {
  EXPECT_EQ(Query(u"SELECT conname FROM pg_constraint WHERE conrelid::regclass::text LIKE 'tblsms%' ORDER BY "
                  u"conname"),
            (RowSet{{"fk_tblsms_folder"},
                    {"fk_tblsmsfolders_parent"},
                    {"fk_tblsmsincidency_mid"},
                    {"pk_tblsms"},
                    {"pk_tblsmsfolders"},
                    {"pk_tblsmsincidency"}}));
  RowSet routines;
  for (std::u16string_view name : kSmsRoutineNames) routines.push_back({test_support::U8(name)});
  // Both lists are sorted here with the same byte-wise comparison, so the server's collation and
  // the order of kSmsRoutineNames have no influence. Comparing whole lists catches a surplus
  // routine as well as a missing one.
  RowSet stored = Query(u"SELECT proname FROM pg_proc WHERE proname ~ '^(load|save|del|delall)_tblsms'");
  std::sort(routines.begin(), routines.end());
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, routines);
  EXPECT_EQ(Query(u"SELECT column_name, data_type, character_maximum_length, is_nullable FROM "
                  u"information_schema.columns WHERE table_name = 'tblsmsfolders' ORDER BY ordinal_position"),
            (RowSet{{"id", "bigint", std::nullopt, "NO"},
                    {"name", "character varying", "1024", "NO"},
                    {"type", "smallint", std::nullopt, "NO"},
                    {"parent", "bigint", std::nullopt, "YES"},
                    {"level", "smallint", std::nullopt, "NO"}}));
  // InstallSms takes a fresh snapshot, so this compares the declared schema with what the server
  // really stored. It also overwrites queued_, which now holds the count of the second run.
  EXPECT_FALSE(InstallSms()) << "the second start queues nothing";
  EXPECT_EQ(queued_, 0U);
}

TEST_F(LiveSmsProcedures, SaveInsertsThenUpdatesEveryColumnAndDeleteRemovesTheRow) {
  ASSERT_EQ(SaveFolder("1", "Inbox", std::nullopt, "0"), 0);
  ASSERT_EQ(SaveFolder("2", "Sent", std::nullopt, "0"), 0);
  EXPECT_EQ(SaveMessage("7", "1", "+420123"), 0);
  // The same id 7 turns the save into an update. The values differ from the first save in both
  // directions: null dates become set, and the text goes from "hello" to null, so an update that
  // kept old values in place of nulls would fail the comparison below.
  EXPECT_EQ(Sms(u"save_tblsms",
                {"7", "2", "+999", "2026-03-02 11:00:00", "2026-03-02 11:00:01", "2026-03-02 11:00:02",
                 "2026-03-03 11:00:00", std::nullopt, "\xc5\xbe", std::nullopt, "2", "64", "1", "1", "1", "11"})
                .status,
            0);
  EXPECT_EQ(Query(u"SELECT * FROM tblsms"),
            (RowSet{{"7", "2", "+999", "2026-03-02 11:00:00", "2026-03-02 11:00:01", "2026-03-02 11:00:02",
                     "2026-03-03 11:00:00", std::nullopt, "\xc5\xbe", std::nullopt, "2", "64", "1", "1", "1", "11"}}));
  EXPECT_EQ(SaveFolder("2", "Sent items", "1", "1"), 0) << "a folder is updated the same way";
  EXPECT_EQ(Query(u"SELECT * FROM tblsmsfolders WHERE id = 2"), (RowSet{{"2", "Sent items", "1", "1", "1"}}));

  // The update moved message 7 into folder 2, so the message must go first; deleting the folder
  // while it holds a message answers 547.
  EXPECT_EQ(Sms(u"del_tblsms", {"7"}).status, 0);
  EXPECT_EQ(Sms(u"del_tblsmsfolders", {"2"}).status, 0);
  EXPECT_EQ(Query(u"SELECT count(*) FROM tblsms"), (RowSet{{"0"}}));
  EXPECT_EQ(Query(u"SELECT id FROM tblsmsfolders"), (RowSet{{"1"}}));
}

TEST_F(LiveSmsProcedures, ViolationsAnswerAStatusAndLeaveTheRowsAlone) {
  ASSERT_EQ(SaveFolder("1", "Inbox", std::nullopt, "0"), 0);
  ASSERT_EQ(SaveMessage("7", "1", "+420"), 0);
  struct Case {
    const char* what;
    std::u16string_view routine;
    std::vector<Value> arguments;
    int32_t status;
  };
  // The cases run in order against the same rows. The first stores entry 3/12/7, which makes the
  // second a duplicate and later blocks the deletion of message 7. The expected statuses are SQL
  // Server error numbers, answered here by PostgreSQL routines: 2627 for a duplicate key, 547 for
  // a foreign key conflict and 8152 for a value too long for its column.
  const std::vector<Case> cases = {
      {"first report entry", u"save_tblsmsincidency", {"3", "12", "7"}, 0},
      {"the same key again", u"save_tblsmsincidency", {"3", "12", "7"}, 2627},
      {"an entry of a missing message", u"save_tblsmsincidency", {"3", "13", "8"}, 547},
      {"a message of a missing folder",
       u"save_tblsms",
       {"9", "5", "+1", "2026-03-01 10:00:00", std::nullopt, std::nullopt, std::nullopt, "x", std::nullopt,
        std::nullopt, "0", std::nullopt, "0", "0", "0", "0"},
       547},
      {"a phone of 32 characters",
       u"save_tblsms",
       {"9", "1", std::string(33, '1'), "2026-03-01 10:00:00", std::nullopt, std::nullopt, std::nullopt, "x",
        std::nullopt, std::nullopt, "0", std::nullopt, "0", "0", "0", "0"},
       8152},
      {"a message that report entries point at", u"del_tblsms", {"7"}, 547},
      {"a folder that holds a message", u"del_tblsmsfolders", {"1"}, 547},
  };
  for (const Case& c : cases) EXPECT_EQ(Sms(c.routine, c.arguments).status, c.status) << c.what;
  EXPECT_EQ(Query(u"SELECT provider, pid, mid FROM tblsmsincidency"), (RowSet{{"3", "12", "7"}}));
  EXPECT_EQ(Query(u"SELECT id FROM tblsms"), (RowSet{{"7"}}));

  EXPECT_EQ(Sms(u"del_tblsmsincidency", {"3", "12", "8"}).status, 0) << "no such entry: nothing to delete";
  EXPECT_EQ(Sms(u"del_tblsmsincidency", {"3", "12", "7"}).status, 0);
  EXPECT_EQ(Query(u"SELECT count(*) FROM tblsmsincidency"), (RowSet{{"0"}}));
  // The entries share provider and message and differ in pid alone, so they do not collide on the
  // key, and the routine without arguments has several rows to remove.
  for (const char* pid : {"1", "2", "3"}) ASSERT_EQ(Sms(u"save_tblsmsincidency", {"4", pid, "7"}).status, 0);
  EXPECT_EQ(Sms(u"delall_tblsmsincidency", {}).status, 0);
  EXPECT_EQ(Query(u"SELECT count(*) FROM tblsmsincidency"), (RowSet{{"0"}}));
}

TEST_F(LiveSmsProcedures, LoadsAnswerTheirColumnsInTableOrderSortedAsTheStoreReadsThem) {
  // Children saved before their parents' level comes first in the load.
  ASSERT_EQ(SaveFolder("3", "Deep", "2", "2"), 547) << "its parent is not there yet";
  ASSERT_EQ(SaveFolder("1", "Outbox", std::nullopt, "0"), 0);
  ASSERT_EQ(SaveFolder("2", "modem", "1", "1"), 0);
  ASSERT_EQ(SaveFolder("3", "Deep", "2", "2"), 0);
  ASSERT_EQ(SaveFolder("4", "Inbox", std::nullopt, "0"), 0);
  const RowSet folders = Sms(u"load_tblsmsfolders", {}).sets.at(0);
  ASSERT_EQ(folders.size(), 4U);
  // Folders 1 to 4 were saved with levels 0, 1, 2, 0, so the expected 0, 0, 1, 2 cannot come from
  // insertion or id order. Two folders share level 0 and their relative order is left unchecked;
  // the last row is certain, being the sole one at level 2.
  std::vector<std::string> levels;
  for (const Row& row : folders) levels.push_back(*row[4]);
  EXPECT_EQ(levels, (std::vector<std::string>{"0", "0", "1", "2"}));
  EXPECT_EQ(folders[3], (Row{"3", "Deep", "1", "2", "2"}));

  ASSERT_EQ(SaveMessage("10", "3", "+3"), 0);
  ASSERT_EQ(SaveMessage("11", "1", "+1", std::nullopt), 0);
  ASSERT_EQ(SaveMessage("12", "2", "+2"), 0);
  const RowSet messages = Sms(u"load_tblsms", {}).sets.at(0);
  ASSERT_EQ(messages.size(), 3U);
  // Messages 10, 11 and 12 lie in folders 3, 1 and 2. Sorted by folder they come back as 11, 12,
  // 10, which neither id nor insertion order would give.
  EXPECT_EQ(messages[0], (Row{"11", "1", "+1", "2026-03-01 10:00:00", std::nullopt, std::nullopt, std::nullopt,
                              std::nullopt, std::nullopt, std::nullopt, "1", std::nullopt, "0", "0", "0", "167"}));
  EXPECT_EQ(*messages[1][1], "2");
  EXPECT_EQ(*messages[2][1], "3");

  for (const auto& [pid, mid] : {std::pair{"1", "12"}, std::pair{"2", "10"}, std::pair{"3", "11"}}) {
    ASSERT_EQ(Sms(u"save_tblsmsincidency", {"5", pid, mid}).status, 0);
  }
  // Sorted by message id, the last column: 10, 11, 12, although the pids then read 2, 3, 1.
  EXPECT_EQ(Sms(u"load_tblsmsincidency", {}).sets.at(0),
            (RowSet{{"5", "2", "10"}, {"5", "3", "11"}, {"5", "1", "12"}}));

  // Each load is taken into the caller's query, which reads the table itself
  // rather than rows the function gathered first.
  for (const char* load : {"load_tblsms", "load_tblsmsfolders", "load_tblsmsincidency"}) {
    SCOPED_TRACE(load);
    const RowSet plan = Query(u"EXPLAIN (COSTS OFF) SELECT * FROM " + NSquemot::ToUtf16(load) + u"()");
    std::string text;
    for (const Row& row : plan) text += row.at(0).value_or("") + "\n";
    // PostgreSQL shows a Function Scan node when it runs a set-returning function as a unit; an
    // inlined function leaves a scan of the table in the plan instead.
    EXPECT_EQ(text.find("Function Scan"), std::string::npos) << text;
    // Dropping the five characters of "load_" leaves the table name, so load_tblsms looks for " on
    // tblsms t". The trailing alias keeps tblsms from matching the longer names that begin with
    // it.
    EXPECT_NE(text.find(" on " + std::string(load).substr(5) + " t"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace vantorel
