// Tables compared with what PostgreSQL really stores: an unchanged table
// compares equal (defaults included), and every statement the comparison
// queues runs on the server. Each test works in a database of its own, so
// that the catalogue it reads holds only its tables.
#include <gtest/gtest.h>

#include <string>

#include "database/ddl/sql_statement_list.h"
#include "database/ddl/sql_table_def.h"
#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_reader.h"
#include "foundation/text/text_case.h"
#include "live_connection.h"

namespace vantorel {
namespace {

// Puts one text on each line in UTF-8, since gtest messages are narrow character streams.
std::string Joined(const std::vector<std::u16string>& texts) {
  std::string out;
  for (const auto& text : texts) out += NSquemot::ToUtf8(text) + "\n";
  return out;
}

// Gives each test its own database and the steps it chains: Create builds a table from its
// definition, Compare reads the catalogue back and returns the statements still needed, and
// QueryText looks at the data.
class LiveTableComparison : public test_support::LiveConnection {
 protected:
  void SetUp() override {
    LiveConnection::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // checked here. Returning now leaves database_ empty, which tells TearDown that there is
    // nothing to remove.
    if (IsSkipped() || HasFatalFailure()) return;
    // PostgreSQL by default keeps 63 bytes of a name. The prefix takes 11, which leaves 52 for the
    // test name; the longest one here has 51.
    database_ = u"vt_compare_" + NSquemot::ToUtf16(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The unquoted name in CREATE DATABASE is folded to lower case by the server, but a connection
    // takes the name literally, so both have to use the lower case form.
    NSquemot::ToLowerW(database_);
    {
      // A database cannot be dropped from a connection to itself, so a separate connection does
      // this work, and its block ends before db_ connects.
      Database admin(params_, nullptr);
      ASSERT_TRUE(admin.IsConnected());
      // An interrupted run can leave the database behind; FORCE also ends sessions still connected
      // to it, which would otherwise block the drop.
      Run(admin, (u"DROP DATABASE IF EXISTS " + database_ + u" WITH (FORCE)").c_str());
      Run(admin, (u"CREATE DATABASE " + database_).c_str());
    }
    DbConnectParams params(DbConnectParams::kFallBackToSystemDatabase, u"");
    params.Set(dsn_.c_str(), nullptr, user_.c_str(), password_.c_str());
    ASSERT_TRUE(db_.Connect(params, database_.c_str()));
  }

  void TearDown() override {
    if (database_.empty()) return;
    db_.Disconnect();
    Database admin(params_, nullptr);
    // Best-effort cleanup: SetUp drops a leftover database first.
    if (admin.IsConnected()) {
      (void)admin.ExecDirect(nullptr, (u"DROP DATABASE IF EXISTS " + database_ + u" WITH (FORCE)").c_str());
    }
  }

  // Creates the table as a new one: CREATE TABLE, then its keys and indexes.
  void Create(const SqlTableDef& table) {
    SqlStatementList indexes;
    SqlStatementList keys;
    // CreateStatement returns the CREATE TABLE text and only collects the keys and indexes in the
    // two lists. They name the table, so its statement has to run first.
    const std::u16string create = table.CreateStatement(indexes, keys, true);
    Run(db_, create.c_str());
    for (const std::u16string& text : keys) Run(db_, text.c_str());
    for (const std::u16string& text : indexes) Run(db_, text.c_str());
  }

  // A fresh snapshot of the database.
  void ReadSnapshot() {
    // Compare can run several times in one test, so each pass starts from an empty snapshot and
    // not from the catalogue of the pass before.
    snapshot_.Clear();
    ASSERT_TRUE(ReadSchema(db_, &log_, snapshot_)) << Joined(log_);
    EXPECT_TRUE(snapshot_.BuildIndex());
  }

  // Compares `table` with a fresh snapshot; answers what it queued, in the
  // order a schema pass runs the lists.
  std::vector<std::u16string> Compare(const SqlTableDef& table) {
    ReadSnapshot();
    // The position in this array is the order of execution, and the references below only give
    // names to the slots. Assigning them differently would change the sequence that the tests
    // compare and run.
    SqlStatementList lists[5];
    SqlStatementList& drops = lists[0];
    SqlStatementList& column_changes = lists[1];
    SqlStatementList& tables = lists[2];
    SqlStatementList& keys = lists[3];
    SqlStatementList& indexes = lists[4];
    // The drop list is passed twice, by reference and by pointer, so drops of either kind land in
    // the first slot and run before the rest.
    const bool changed = table.QueueAlter(tables, column_changes, indexes, keys, drops, snapshot_, true, &drops);
    std::vector<std::u16string> queued;
    for (const SqlStatementList& list : lists) queued.insert(queued.end(), list.begin(), list.end());
    // The result has to agree with the lists: true exactly when at least one statement was queued.
    EXPECT_EQ(changed, !queued.empty());
    return queued;
  }

  std::u16string QueryText(const char16_t* sql) {
    char16_t value[256] = {};
    SQLLEN indicator = 0;
    // The buffer length is given in bytes, as ODBC expects, and has room for 255 characters and
    // the terminator. The column is bound before Fetch, because Fetch is what fills value and
    // indicator.
    const bool ok = db_.ExecDirect(&log_, sql) && db_.BindCol(&log_, 1, SQL_C_WCHAR, value, sizeof value, &indicator) &&
                    db_.Fetch(&log_);
    // Runs even if a call before it failed, and while the bound locals still exist, so that db_
    // can take the next statement.
    EXPECT_TRUE(db_.ResetStatement(nullptr, false));
    return ok && indicator != SQL_NULL_DATA ? std::u16string(value) : u"<none>";
  }

  std::u16string database_;
  Database db_;
  ExistingSchema snapshot_;
};

// A missing default and an empty one are different things, hence the optional. Flags of 0 declare
// a NOT NULL column. The reference returned lets a caller set further members, such as
// previous_name.
SqlColumnDef& DeclareLiveColumn(SqlTableDef& table, size_t position, std::u16string name, uint8_t type, uint16_t size,
                                uint8_t flags, std::optional<std::u16string> default_value = std::nullopt) {
  SqlColumnDef& column = table.Column(position);
  column.name = std::move(name);
  column.type_code = type;
  column.size = size;
  column.flags = flags;
  column.default_value = std::move(default_value);
  return column;
}

// Every type code, with a default on every kind of column, in forms the
// server rewrites (leading zeros, signs, short dates, non-ASCII bytes).
void DeclareEveryType(SqlTableDef& table, bool short_date_time) {
  constexpr uint8_t kNull = SqlColumnDef::kNullable;
  table.SetShortDateTime(short_date_time);
  // Each call takes the next position, so a column added here also needs kEveryTypeColumns raised.
  size_t at = 0;
  DeclareLiveColumn(table, at++, u"Id", kSqlBigInt, 0, SqlColumnDef::kPrimaryKey | SqlColumnDef::kIdentity);
  // The server stores such a default as a value and not as the text written here, so the
  // comparison has to see 007 and 7 as equal.
  DeclareLiveColumn(table, at++, u"Count", kSqlBigInt, 0, 0, u"007");
  DeclareLiveColumn(table, at++, u"Delta", kSqlBigInt, 0, kNull, u"-1");
  DeclareLiveColumn(table, at++, u"Plus", kSqlBigInt, 0, kNull, u"+5");
  // Too large for a 32-bit integer, so PostgreSQL reads the literal as a bigint, unlike the small
  // numbers around it.
  DeclareLiveColumn(table, at++, u"Huge", kSqlBigInt, 0, kNull, u"10000000000");
  DeclareLiveColumn(table, at++, u"Code", kSqlChar, 6, kNull, u"ab");
  DeclareLiveColumn(table, at++, u"Owner", kSqlVarChar, 40, 0, u"O'Brien");
  DeclareLiveColumn(table, at++, u"Empty", kSqlVarChar, 10, kNull, u"");
  DeclareLiveColumn(table, at++, u"Picture", kSqlImageReference, 200, kNull | SqlColumnDef::kIndexed);
  DeclareLiveColumn(table, at++, u"Attachment", kSqlFileReference, 200, kNull, u"none");
  DeclareLiveColumn(table, at++, u"Born", kSqlDate, 0, kNull, u"2020-1-2");
  // With short dates the column is a Time and takes a bare time of day; otherwise it is a
  // TimeStamp, whose default needs a date as well.
  DeclareLiveColumn(table, at++, u"Alarm", kSqlTime, 0, kNull, short_date_time ? u"7:05" : u"2020-01-02 07:05:00");
  DeclareLiveColumn(table, at++, u"Price", kSqlNumeric, 18, kNull, u"-5");
  DeclareLiveColumn(table, at++, u"Ratio", kSqlNumeric, 10, kNull, u".5");
  DeclareLiveColumn(table, at++, u"Cost", kSqlMoney, 0, kNull, u"007.50");
  DeclareLiveColumn(table, at++, u"Active", kSqlBit, 0, 0, u"1");
  DeclareLiveColumn(table, at++, u"Stamp", kSqlDateTime, 0, kNull, u"2020-01-02T03:04:05.250");
  DeclareLiveColumn(table, at++, u"Small", kSqlTinyInt, 0, kNull, u"007");
  // PostgreSQL shows a Bytea default as hex bytes, so the character written here does not come
  // back as itself.
  DeclareLiveColumn(table, at++, u"Hash", kSqlVarBinary, 32, kNull, u"\u00e9");
  DeclareLiveColumn(table, at++, u"Key16", kSqlBinary, 16, kNull);
  DeclareLiveColumn(table, at++, u"Body", kSqlText, 0, kNull, u"it's");
  DeclareLiveColumn(table, at++, u"Scan", kSqlImage, 0, kNull);
}
constexpr size_t kEveryTypeColumns = 22;

TEST_F(LiveTableComparison, UnchangedTableOfEveryTypeWithDefaultsQueuesNothing) {
  for (bool short_date_time : {false, true}) {
    SCOPED_TRACE(short_date_time ? "short dates" : "long dates");
    // The two tables have different names because both stay in the test's one database; the second
    // round reads a catalogue that holds the first table as well.
    const std::u16string name = short_date_time ? u"ShortTypes" : u"LongTypes";
    SqlTableDef table(kEveryTypeColumns, kDialectPostgreSql, name, true, false);
    DeclareEveryType(table, short_date_time);
    ASSERT_TRUE(table.CheckDefinition(&log_)) << Joined(log_);
    Create(table);
    const auto queued = Compare(table);
    EXPECT_TRUE(queued.empty()) << Joined(queued);
    // And again: reading the same catalogue twice changes nothing.
    EXPECT_TRUE(Compare(table).empty());
  }
}

TEST_F(LiveTableComparison, DefaultWithAQuoteReadsBackAsWrittenAndQueuesNothing) {
  SqlTableDef table(2, kDialectPostgreSql, u"People", false, false);
  DeclareLiveColumn(table, 0, u"Id", kSqlBigInt, 0, 0);
  DeclareLiveColumn(table, 1, u"Name", kSqlVarChar, 40, 0, u"O'Brien");
  Create(table);
  // Name is left out so that the server fills in its stored default. The value read back shows
  // that the doubled quote in the clause became a single one in the data.
  Run(db_, u"INSERT INTO People (Id) VALUES (1)");
  EXPECT_EQ(QueryText(u"SELECT Name FROM People"), u"O'Brien");
  EXPECT_TRUE(Compare(table).empty());

  // Declared anew on an existing table without the default: the comparison
  // sets it, and the next pass finds it in place.
  SqlTableDef plain(2, kDialectPostgreSql, u"Plain", false, false);
  DeclareLiveColumn(plain, 0, u"Id", kSqlBigInt, 0, 0);
  DeclareLiveColumn(plain, 1, u"Name", kSqlVarChar, 40, 0);
  Create(plain);
  plain.Column(1).default_value = u"O'Brien";
  const auto queued = Compare(plain);
  // A fatal check, because the next line uses queued[0].
  ASSERT_EQ(queued, std::vector<std::u16string>{u"ALTER TABLE Plain ALTER COLUMN Name SET DEFAULT 'O''Brien'"});
  Run(db_, queued[0].c_str());
  Run(db_, u"INSERT INTO Plain (Id) VALUES (1)");
  EXPECT_EQ(QueryText(u"SELECT Name FROM Plain"), u"O'Brien");
  EXPECT_TRUE(Compare(plain).empty());
}

// Each form of column change the comparison writes for PostgreSQL runs, and
// the table then compares equal.
TEST_F(LiveTableComparison, EveryColumnChangeRunsAndTheNextPassQueuesNothing) {
  // The seven columns keep their positions in the second definition, and each but Id meets a
  // change there: length and nullability, nullability alone, type, name, smaller integer, default.
  SqlTableDef before(7, kDialectPostgreSql, u"Orders", false, false);
  DeclareLiveColumn(before, 0, u"Id", kSqlBigInt, 0, SqlColumnDef::kPrimaryKey);
  DeclareLiveColumn(before, 1, u"Label", kSqlVarChar, 20, SqlColumnDef::kNullable);
  DeclareLiveColumn(before, 2, u"Note", kSqlVarChar, 20, 0);
  DeclareLiveColumn(before, 3, u"Status", kSqlVarChar, 10, 0, u"0");
  DeclareLiveColumn(before, 4, u"Old", kSqlVarChar, 20, SqlColumnDef::kNullable | SqlColumnDef::kIndexed);
  DeclareLiveColumn(before, 5, u"Level", kSqlBigInt, 0, SqlColumnDef::kNullable);
  DeclareLiveColumn(before, 6, u"Region", kSqlVarChar, 10, 0, u"north");
  Create(before);
  // The row has to survive the changes: Label is filled, so NOT NULL can be set, and 3 fits a
  // SmallInt. Status is left out and gets '0', which converts to BigInt.
  Run(db_, u"INSERT INTO Orders (Id, Label, Note, Old, Level) VALUES (1, 'a', 'n', 'x', 3)");

  SqlTableDef after(9, kDialectPostgreSql, u"Orders", false, false);
  DeclareLiveColumn(after, 0, u"Id", kSqlBigInt, 0, SqlColumnDef::kPrimaryKey);
  DeclareLiveColumn(after, 1, u"Label", kSqlVarChar, 64, 0);                       // longer and NOT NULL
  DeclareLiveColumn(after, 2, u"Note", kSqlVarChar, 20, SqlColumnDef::kNullable);  // nullable
  DeclareLiveColumn(after, 3, u"Status", kSqlBigInt, 0, 0, u"0");                  // new type, default kept
  DeclareLiveColumn(after, 4, u"Renamed", kSqlVarChar, 20, SqlColumnDef::kNullable | SqlColumnDef::kIndexed)
      .previous_name = u"Old";
  DeclareLiveColumn(after, 5, u"Level", kSqlTinyInt, 0, SqlColumnDef::kNullable);  // integer to SmallInt
  DeclareLiveColumn(after, 6, u"Region", kSqlVarChar, 10, 0, u"south");            // changed default
  // NOT NULL works on a table that already has a row only because the default supplies a value for
  // it.
  DeclareLiveColumn(after, 7, u"Added", kSqlBigInt, 0, 0, u"0");
  DeclareLiveColumn(after, 8, u"Remark", kSqlVarChar, 30, SqlColumnDef::kNullable, u"it's new");

  const auto queued = Compare(after);
  // Label gets two changes in one statement, while Status needs three: PostgreSQL cannot cast the
  // old text default to BigInt by itself, so it is dropped before the type change and set again
  // afterwards. USING spells out the conversion, as text does not turn into BigInt implicitly. The
  // index rename comes last because the index list does.
  const std::vector<std::u16string> expected = {
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one statement split over two lines
      u"ALTER TABLE Orders ALTER COLUMN Label TYPE VarChar(64) USING Label::VarChar(64), ALTER COLUMN Label SET "
      u"NOT NULL",
      u"ALTER TABLE Orders ALTER COLUMN Note DROP NOT NULL",
      u"ALTER TABLE Orders ALTER COLUMN Status DROP DEFAULT",
      u"ALTER TABLE Orders ALTER COLUMN Status TYPE BigInt USING Status::BigInt",
      u"ALTER TABLE Orders ALTER COLUMN Status SET DEFAULT 0",
      u"ALTER TABLE Orders RENAME COLUMN Old TO Renamed",
      u"ALTER TABLE Orders ALTER COLUMN Level TYPE SmallInt USING Level::SmallInt",
      u"ALTER TABLE Orders ALTER COLUMN Region DROP DEFAULT",
      u"ALTER TABLE Orders ALTER COLUMN Region SET DEFAULT 'south'",
      u"ALTER TABLE Orders ADD Added BigInt NOT NULL DEFAULT 0, ADD Remark VarChar(30) NULL DEFAULT 'it''s new'",
      u"ALTER INDEX i_Orders_Old RENAME TO i_Orders_Renamed",
  };
  EXPECT_EQ(queued, expected) << Joined(queued);
  for (const std::u16string& text : queued) {
    // Not fatal, so the statements after a failing one still run, and the message shows the text
    // together with the log.
    EXPECT_TRUE(db_.ExecDirect(&log_, text.c_str())) << NSquemot::ToUtf8(text) << "\n" << Joined(log_);
  }
  // The definition still names Old as the previous name, but now Renamed is stored, so no second
  // rename may be queued.
  const auto again = Compare(after);
  EXPECT_TRUE(again.empty()) << Joined(again);
  // The row is older than the column, so this value comes from the default given in ADD; the next
  // check shows that the renamed column kept its data.
  EXPECT_EQ(QueryText(u"SELECT Remark FROM Orders"), u"it's new");
  EXPECT_EQ(QueryText(u"SELECT Renamed FROM Orders"), u"x");
}

}  // namespace
}  // namespace vantorel
