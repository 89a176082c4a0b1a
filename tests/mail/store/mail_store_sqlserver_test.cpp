// The mail store on SQL Server, through the scripted driver: each
// operation's call text with the types and sizes of its parameters, a call
// still running after its cancel, and a cursor close that fails after the
// call succeeded.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "database/database.h"
#include "fake_odbc_driver.h"
#include "foundation/text/utf.h"
#include "mail/imap/imap_session.h"
#include "mail/smtp/mail_account.h"
#include "mail_test_host.h"

namespace vantorel {
namespace {

using test_support::FakeOdbcDriver;
using test_support::FakeResponse;
using test_support::FakeResultSet;

// c type, SQL type, column size, decimal digits.
using StoreSqlServerParam = std::tuple<SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT>;

// The return value, bound as the first parameter of each call text that starts with "? =". The
// texts without it bind their arguments from the first place on.
StoreSqlServerParam SqlServerStatus() { return {SQL_C_SLONG, SQL_INTEGER, 0, 0}; }
StoreSqlServerParam SqlServerBig() { return {SQL_C_SBIGINT, SQL_BIGINT, 0, 0}; }
StoreSqlServerParam SqlServerBit() { return {SQL_C_BIT, SQL_BIT, 0, 0}; }
// 23 is the length of a time with three decimals, as in "2026-02-01 10:00:00.000": 19 characters
// to the second, the point and three digits.
StoreSqlServerParam SqlServerTime() { return {SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3}; }
// The C side is wide under both settings, and the SQL type follows the database. The size counts
// the terminator: 6 for "INBOX".
StoreSqlServerParam SqlServerWide(bool unicode, SQLULEN characters) {
  return {SQL_C_WCHAR, unicode ? SQL_WVARCHAR : SQL_VARCHAR, characters, 0};
}
// The size is the length in bytes without a terminator, unlike the wide form: 5 for "\Seen".
StoreSqlServerParam SqlServerNarrow(bool unicode, SQLULEN bytes) {
  return {SQL_C_CHAR, unicode ? SQL_WVARCHAR : SQL_VARCHAR, bytes, 0};
}

// SQL_CLOSE calls still to pass before one fails; below 0 none fails. The
// driver's entry points are plain functions, so the count lives here.
std::atomic<int> sqlserver_closes_before_failure{-1};
// Holds the fake driver's own function, to which the replacement passes its calls. The fixture's
// constructor fills it before it puts the replacement into the table, or the replacement would
// call itself.
SQLRETURN (*sqlserver_driver_free_stmt)(SQLHSTMT, SQLUSMALLINT) = nullptr;

// The count drops by one with each SQL_CLOSE, and the call that finds it at 0 fails without
// reaching the driver. Set to 1, the first close passes and leaves 0, the second fails and leaves
// -1, and later ones pass again. Other options are neither counted nor failed.
SQLRETURN StoreSqlServerFreeStmt(SQLHSTMT statement, SQLUSMALLINT option) {
  if (option == SQL_CLOSE && sqlserver_closes_before_failure.load() >= 0 &&
      sqlserver_closes_before_failure.fetch_sub(1) == 0) {
    return SQL_ERROR;
  }
  return sqlserver_driver_free_stmt(statement, option);
}

// When set, the second row of every block fetch reports SQL_ROW_ERROR in
// the status array the caller attached.
std::atomic<bool> sqlserver_second_row_fails{false};
// Remembers the array attached last, on whichever statement; a null pointer detaches it and so
// switches off the row failure below.
std::atomic<SQLUSMALLINT*> sqlserver_row_statuses{nullptr};
SQLRETURN (*sqlserver_driver_set_stmt_attr)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;
SQLRETURN (*sqlserver_driver_fetch_scroll)(SQLHSTMT, SQLSMALLINT, SQLLEN) = nullptr;

// Just listens: the attribute still goes to the driver, which fills the array during a fetch.
SQLRETURN StoreSqlServerSetStmtAttr(SQLHSTMT statement, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
  if (attribute == SQL_ATTR_ROW_STATUS_PTR) sqlserver_row_statuses = static_cast<SQLUSMALLINT*>(value);
  return sqlserver_driver_set_stmt_attr(statement, attribute, value, length);
}

// The driver fetches first, because it would otherwise overwrite the status set here. The return
// code stays a success, so a caller learns of the bad row from the array alone. It must have room
// for two entries, as a block of 3 rows does.
SQLRETURN StoreSqlServerFetchScroll(SQLHSTMT statement, SQLSMALLINT orientation, SQLLEN offset) {
  const SQLRETURN code = sqlserver_driver_fetch_scroll(statement, orientation, offset);
  SQLUSMALLINT* statuses = sqlserver_row_statuses.load();
  if (sqlserver_second_row_fails.load() && statuses != nullptr && SQL_SUCCEEDED(code)) statuses[1] = SQL_ROW_ERROR;
  return code;
}

// Seven characters of which two take two bytes each.
constexpr char kSqlServerMessageId[] = "\xC5\xA1t\xC3\xA9@x.y";

// Gives a session a connection that already runs on the fake driver. api_ is this test's own copy
// of the driver's function table, so the replaced entries end with the test, while the counters
// and saved pointers are globals shared by all tests of the file.
class MailStoreSqlServer : public ::testing::Test {
 protected:
  // Each saved pointer is taken before its entry is replaced. The two switches are reset because a
  // test that stopped halfway may have left them set.
  MailStoreSqlServer() {
    sqlserver_driver_free_stmt = api_.FreeStmt;
    api_.FreeStmt = StoreSqlServerFreeStmt;
    sqlserver_closes_before_failure = -1;
    sqlserver_driver_set_stmt_attr = api_.SetStmtAttrW;
    api_.SetStmtAttrW = StoreSqlServerSetStmtAttr;
    sqlserver_driver_fetch_scroll = api_.FetchScroll;
    api_.FetchScroll = StoreSqlServerFetchScroll;
    sqlserver_second_row_fails = false;
  }

  void SetUp() override {
    MailProfileRow profile;
    profile.pdk = 5;
    profile.imap_srvr = u"imap.example.test";
    account_ = std::make_unique<MailAccount>(&host_, profile, std::span<const FolderRow>{}, &host_.log);
    // The connection is opened here and placed in the session's slot, so the session finds one and
    // uses it for its store operations.
    auto connection = std::make_unique<Database>(OdbcEnvironment{&api_, driver_.environment().handle});
    ASSERT_TRUE(connection->Connect(params_, u"vantorel"));
    // The pointer is taken before the move; from then on the session owns the connection and
    // connection_ merely refers to it.
    connection_ = connection.get();
    *session().StoreConnectionSlot() = std::move(connection);
    // Drops what connecting left in the records, so a test starts with empty lists.
    Forget();
  }

  ImapSession& session() { return account_->session(); }

  // Clears what was recorded but not the scripted responses, which stay in force until a test
  // replaces them. The lock is needed because the driver's lists are guarded by its mutex.
  void Forget() {
    std::lock_guard<std::mutex> lock(driver_.mutex);
    driver_.executed.clear();
    driver_.bound_parameters.clear();
    host_.log.lines.clear();
  }

  // Reduces each parameter to the four values compared, in the order of binding, so a swapped pair
  // of different types shows up as a difference.
  std::vector<StoreSqlServerParam> BoundParameters() {
    std::lock_guard<std::mutex> lock(driver_.mutex);
    std::vector<StoreSqlServerParam> bound;
    for (const auto& parameter : driver_.bound_parameters) {
      bound.emplace_back(parameter.c_type, parameter.sql_type, parameter.column_size, parameter.digits);
    }
    return bound;
  }

  // The order of these members matters: api_ is copied from driver_, and account_ owns the
  // connection that uses both. Members are destroyed in reverse, so the connection goes before the
  // table and the driver it calls.
  FakeOdbcDriver driver_;
  OdbcApi api_ = *driver_.environment().api;
  DbConnectParams params_{0, u"mssql"};
  mail_test::TestMailHost host_;
  std::unique_ptr<MailAccount> account_;
  Database* connection_ = nullptr;
};

// The id is copied with its terminator. The flags are not, and rely on the record having been
// zeroed. The times stay 0.
ImapMessageRecord SqlServerRecord() {
  ImapMessageRecord record{};
  record.mid = 1;
  record.uidval = 77;
  record.uid = 3;
  std::memcpy(record.msgid, kSqlServerMessageId, sizeof(kSqlServerMessageId));
  std::memcpy(record.flags, "\\Seen", 5);
  return record;
}

// A table of operations, each run under both database settings. The parameter list is a function
// of that setting because the text types change with it, while numbers, bits and times do not.
TEST_F(MailStoreSqlServer, EachOperationSendsItsCallTextWithItsParameterTypes) {
  struct Case {
    const char16_t* text;
    std::function<bool(ImapSession&)> run;
    std::function<std::vector<StoreSqlServerParam>(bool)> parameters;
  };
  const auto big = SqlServerBig();
  const auto status = SqlServerStatus();
  const auto bit = SqlServerBit();
  // Shared by the find cases as a place for their results, which the test doesn't look at.
  std::vector<ImapMessageRecord> found;
  const std::vector<Case> cases = {
      {u"{? = call prgetimapfld(?,?)}",
       [](ImapSession& s) {
         FolderState state;
         std::u16string name;
         std::uint64_t changes = 0;
         bool seen = false;
         return s.DbGetFolder(state, name, changes, seen, nullptr);
       },
       [&](bool) {
         return std::vector{status, big, big};
       }},
      {u"{? = call prsaveimapfldnm(?,?,?)}", [](ImapSession& s) { return s.DbSaveFolderName(78, u"Odeslan\u00E9"); },
       [&](bool unicode) {
         // "Odeslané" has 8 characters and the terminator makes 9.
         return std::vector{status, big, big, SqlServerWide(unicode, 9)};
       }},
      {u"{? = call praddimapfld(?,?,?,?,?,?,?,?)}", [](ImapSession& s) { return s.DbAddFolder(u"INBOX", {}); },
       [&](bool unicode) { return std::vector{status, big, SqlServerWide(unicode, 6), big, big, big, big, big, big}; }},
      {u"{? = call prsaveimapfld(?,?,?,?,?,?,?,?)}", [](ImapSession& s) { return s.DbSaveFolder({}, 3); },
       [&](bool) { return std::vector{status, big, big, big, big, big, big, big, big}; }},
      {u"{? = call prsignimapflds(?)}", [](ImapSession& s) { return s.DbSignFolders(); },
       [&](bool) {
         return std::vector{status, big};
       }},
      {u"{call prgetimapsignflds(?)}",
       [](ImapSession& s) {
         // This call returns rows instead of a return value, so its text has no "? =" and its list
         // no status parameter.
         std::vector<StoredFolderEntry> folders;
         return s.DbGetSignedFolders(folders);
       },
       [&](bool) { return std::vector{big}; }},
      {u"{? = call prdelimapfld(?,?)}", [](ImapSession& s) { return s.DbDeleteFolder(78); },
       [&](bool) {
         return std::vector{status, big, big};
       }},
      {u"{call prgetimapmsgs(?,?)}",
       [](ImapSession& s) {
         // Without a place for the values the read uses the procedure that gives UIDs; the next
         // case passes one and gets the extended procedure.
         std::vector<std::uint64_t> uids;
         return s.DbGetMessages(uids, 77, nullptr);
       },
       [&](bool) {
         return std::vector{big, big};
       }},
      {u"{call prgetimapmsgsex(?,?)}",
       [](ImapSession& s) {
         std::vector<std::uint64_t> uids;
         StoredMessageValues values;
         return s.DbGetMessages(uids, 77, &values);
       },
       [&](bool) {
         return std::vector{big, big};
       }},
      {u"{? = call prfindimapmsguid(?,?,?,?)}",
       [](ImapSession& s) {
         ImapMessageRecord record = SqlServerRecord();
         bool seen = false;
         return s.DbFindMessageUid(record, seen, true);
       },
       [&](bool) {
         return std::vector{status, big, big, big, bit};
       }},
      {u"{call prfindimapmsgs(?,?)}", [&](ImapSession& s) { return s.DbFindMessages(77, found, 0, 0); },
       [&](bool) {
         // The bounds choose among three procedures: 0, 0 takes this one, -1, -1 the next one, and
         // a real range such as 0..9 the third, which is the one to receive the bounds as
         // parameters.
         return std::vector{big, big};
       }},
      {u"{call prfindimapmsgsund(?,?)}", [&](ImapSession& s) { return s.DbFindMessages(77, found, -1, -1); },
       [&](bool) {
         return std::vector{big, big};
       }},
      {u"{call prfindimapmsgsuid(?,?,?,?)}", [&](ImapSession& s) { return s.DbFindMessages(77, found, 0, 9); },
       [&](bool) {
         return std::vector{big, big, big, big};
       }},
      {u"{call prfindimapmsg(?,?,?,?)}", [&](ImapSession& s) { return s.DbFindMessage(found, SqlServerRecord()); },
       [&](bool unicode) {
         // The id has 7 characters but 9 bytes, since two of them take two bytes each, so this
         // fails if the size counts characters.
         return std::vector{big, SqlServerNarrow(unicode, 9), big, big};
       }},
      {u"{call prfindimapmsgex(?,?,?,?,?)}",
       [&](ImapSession& s) {
         // The capability makes the same method call the extended procedure. It is switched off
         // again because the session is shared with the later cases and the second round, where
         // the plain lookup must get its own text.
         s.SetCapability(ImapCapability::kExchange, true);
         const bool ran = s.DbFindMessage(found, SqlServerRecord());
         s.SetCapability(ImapCapability::kExchange, false);
         return ran;
       },
       [&](bool unicode) {
         // The time comes on top of the four parameters of the plain lookup.
         return std::vector{big, SqlServerNarrow(unicode, 9), big, big, SqlServerTime()};
       }},
      {u"{? = call praddimapmsg(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)}",
       [](ImapSession& s) { return s.DbAddMessage(SqlServerRecord()); },
       [&](bool unicode) {
         // Sixteen entries: the status and one for each of the 15 markers in the argument list.
         return std::vector{status,          big, big, big, big, SqlServerNarrow(unicode, 9), big, big,
                            SqlServerTime(), bit, bit, bit, bit, SqlServerNarrow(unicode, 5), bit, bit};
       }},
      {u"{? = call prunpimapmsg(?,?)}", [](ImapSession& s) { return s.DbMarkMessageDelivered(SqlServerRecord()); },
       [&](bool) {
         return std::vector{status, big, bit};
       }},
      {u"{? = call prdelimapmsg(?,?,?)}", [](ImapSession& s) { return s.DbDeleteMessage(77, 3); },
       [&](bool) {
         return std::vector{status, big, big, big};
       }},
      {u"{? = call prdelimapmsgs(?,?,?,?)}", [](ImapSession& s) { return s.DbDeleteMessages(77, 1, 9); },
       [&](bool) {
         return std::vector{status, big, big, big, big};
       }},
      {u"{? = call prchimapmsgfld(?,?,?,?,?)}",
       [](ImapSession& s) { return s.DbChangeMessageFolder(SqlServerRecord()); },
       [&](bool) { return std::vector{status, big, big, big, big, big}; }},
      {u"{? = call prsaveimapmsg(?,?,?,?,?,?,?)}", [](ImapSession& s) { return s.DbSaveMessage(SqlServerRecord()); },
       [&](bool unicode) { return std::vector{status, big, bit, bit, bit, bit, bit, SqlServerNarrow(unicode, 5)}; }},
  };
  // A folder read needs the count of its first set.
  for (const char16_t* text : {u"{call prgetimapmsgs(?,?)}", u"{call prgetimapmsgsex(?,?)}"}) {
    // A count of 0 ends the read as a success with no second set, so one set is enough here.
    driver_.responses[text] = FakeResponse{.sets = {FakeResultSet{.columns = 1, .rows = {{u"0"}}}}};
  }
  for (const bool unicode : {true, false}) {
    host_.unicode_database = unicode;
    for (const Case& row : cases) {
      SCOPED_TRACE(NSquemot::ToUtf8(row.text) + (unicode ? " unicodedb on" : " unicodedb off"));
      // Without this the call texts and parameters of the case before would still be in the lists,
      // and the exact comparisons below would fail.
      Forget();
      EXPECT_TRUE(row.run(session()));
      // The whole list is compared, so an operation that sent a second statement would fail too.
      EXPECT_EQ(driver_.executed, std::vector<std::u16string>{row.text});
      EXPECT_EQ(BoundParameters(), row.parameters(unicode));
      EXPECT_TRUE(host_.log.lines.empty());
    }
  }
}

// The first set gives the number of rows and the second the rows themselves. The script announces
// 3 but delivers 2, which shows what becomes of a place that no row fills.
TEST_F(MailStoreSqlServer, TheSecondSetOfAFolderReadComesInOneBlock) {
  driver_.responses[u"{call prgetimapmsgsex(?,?)}"] =
      FakeResponse{.sets = {FakeResultSet{.columns = 1, .rows = {{u"3"}}},
                            FakeResultSet{.columns = 8,
                                          .rows = {{u"4", u"40", u"1", u"0", u"1", u"0", u"\\Answered", u"1"},
                                                   {u"9", u"90", u"0", u"1", u"0", u"1", u"", u"0"}}}}};
  // Longer than the count, so the read has to shrink the list as well as overwrite it: 5 entries
  // become 3.
  std::vector<std::uint64_t> uids = {1, 2, 3, 4, 5};
  StoredMessageValues values;
  ASSERT_TRUE(session().DbGetMessages(uids, 77, &values)) << host_.log.lines.size();
  // The list keeps the count's size; rows that did not come stay 0.
  EXPECT_EQ(uids, (std::vector<std::uint64_t>{4, 9, 0}));
  // Each column goes to its own list at the row's index. The columns come as UID, mid, answered,
  // flagged, seen, draft, flags and procsd, so the first row puts 4 in uids and 40 in mid.
  EXPECT_EQ(values.mid, (std::vector<std::int64_t>{40, 90, 0}));
  EXPECT_EQ(values.answered, (std::vector<std::uint8_t>{1, 0, 0}));
  EXPECT_EQ(values.flagged, (std::vector<std::uint8_t>{0, 1, 0}));
  EXPECT_EQ(values.seen, (std::vector<std::uint8_t>{1, 0, 0}));
  EXPECT_EQ(values.draft, (std::vector<std::uint8_t>{0, 1, 0}));
  EXPECT_STREQ(values.flags[0].data(), "\\Answered");
  EXPECT_EQ(values.procsd, (std::vector<std::uint8_t>{1, 0, 0}));
  {
    std::lock_guard<std::mutex> lock(driver_.mutex);
    // The block size equals the announced count, so one fetch can bring all the rows. The lock
    // ends with this scope, before the session is used again.
    EXPECT_NE(std::find(driver_.statement_attributes.begin(), driver_.statement_attributes.end(),
                        std::make_pair(SQLINTEGER{SQL_ATTR_ROW_ARRAY_SIZE}, SQLULEN{3})),
              driver_.statement_attributes.end());
  }

  // A row that failed makes the read fail; what came stays the caller's,
  // and the statement is clean for the next call.
  sqlserver_second_row_fails = true;
  uids.clear();
  // The fetch itself reports success and just the status of the second row is bad, so this fails
  // only if the read looks at the status of each row.
  EXPECT_FALSE(session().DbGetMessages(uids, 77, &values));
  sqlserver_second_row_fails = false;
  // The lists keep the size the count gave them, even though the call failed.
  EXPECT_EQ(uids.size(), 3U);
  EXPECT_EQ(values.mid.size(), 3U);
  Forget();
  // Runs with the switch off, and the empty log shows that nothing of the failed read is left on
  // the statement.
  EXPECT_TRUE(session().DbSignFolders());
  EXPECT_TRUE(host_.log.lines.empty());
}

// The call outlives its timeout and takes no notice of the cancel, so the operation has to give up
// on a statement that is still busy.
TEST_F(MailStoreSqlServer, ACallStillRunningAfterItsCancelIsLoggedAndTheNextCallRuns) {
  ASSERT_TRUE(connection_->SetTimeout(&host_.log, 1));
  // 1000 polls keep the call running past the timeout of 1, and the ignored cancel keeps it
  // running after that.
  driver_.responses[u"{? = call prsignimapflds(?)}"] =
      FakeResponse{.still_executing_polls = 1000, .ignores_cancel = true};
  Forget();
  EXPECT_FALSE(session().DbSignFolders());
  std::vector<std::string> statement_errors;
  for (const std::string& line : host_.log.lines) {
    // Picks the lines of one message number; the trailing space keeps longer numbers with the same
    // beginning out. Other lines the timeout may log are not checked.
    if (line.rfind("1000080 ", 0) == 0) statement_errors.push_back(line);
  }
  // The failure is logged in two lines, first the call text and then the state.
  EXPECT_EQ(statement_errors,
            (std::vector<std::string>{"1000080 {? = call prsignimapflds(?)}", "1000080 Still Executing"}));
  // Uses another procedure because the response of the first is still scripted to hang.
  EXPECT_TRUE(session().DbDeleteFolder(78));
}

// A close that fails at the end is logged but doesn't change the result: the operation answers
// true for return value 0 and false for 2.
TEST_F(MailStoreSqlServer, AFailedCloseAfterSuccessIsReportedAndTheReturnValueDecides) {
  struct Case {
    const char* what;
    // The values the driver hands back through output parameters; here that is the return value of
    // the call.
    std::vector<std::vector<int64_t>> outputs;
    bool answer;
    std::vector<std::string> also_logged;
  };
  // Both cases log the failed close. Return value 2 adds a line with the call text, as for any
  // call that answers other than 0.
  for (const Case& row : {Case{"return value 0", {{0}}, true, {}},
                          Case{"return value 2", {{2}}, false, {"1021235 {? = call prdelimapfld(?,?)}"}}}) {
    SCOPED_TRACE(row.what);
    driver_.responses[u"{? = call prdelimapfld(?,?)}"] = FakeResponse{.outputs = row.outputs};
    Forget();
    // The first close is the one before the call, the second the exit's.
    sqlserver_closes_before_failure = 1;
    EXPECT_EQ(session().DbDeleteFolder(78), row.answer);
    // Turns the failure off, should the operation have made fewer closes than expected, so that it
    // can't hit the next call.
    sqlserver_closes_before_failure = -1;
    ASSERT_FALSE(host_.log.lines.empty());
    EXPECT_NE(host_.log.lines.front().find("CloseCursor"), std::string::npos) << host_.log.lines.front();
    // The close is reported first, and what follows must be exactly the line for the return value,
    // or nothing.
    EXPECT_EQ(std::vector<std::string>(host_.log.lines.begin() + 1, host_.log.lines.end()), row.also_logged);
    // The statement was reset: the next call runs on it.
    Forget();
    EXPECT_TRUE(session().DbSignFolders());
    EXPECT_TRUE(host_.log.lines.empty());
  }
}

}  // namespace
}  // namespace vantorel
