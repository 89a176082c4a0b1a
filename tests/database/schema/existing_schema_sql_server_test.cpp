// Reading the schema snapshot from SQL Server, through the scripted driver:
// the texts the server receives, the block fetches of every set, the
// continuation counts of multi-row texts and the early stop without tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "captured_log.h"
#include "database/database.h"
#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_reader.h"
#include "fake_odbc_driver.h"
#include "scripted_database_test.h"

namespace vantorel {
namespace {

using test_support::FakeOdbcDriver;
using test_support::FakeResponse;
using test_support::FakeResultSet;
using test_support::ScriptedDatabaseTest;

// Feeds the schema reader scripted SQL Server answers and checks the snapshot and the lookups
// built from it. The scripts hold a parameterised pair of queries for routines, run with procedure
// types and with function types, and one large batch for tables, columns, constraints, views and
// indexes. In both, a count comes before the rows it announces, and ReadSchema holds the rows to
// that count. The driver finds its answers by exact statement text, so the texts here must match
// the reader's character for character. After ReadSchema, BuildIndex has to run before the Find
// methods are used.
constexpr char16_t kRoutineCount[] =
    u"SELECT count(*) FROM dbo.sysobjects AS o LEFT JOIN dbo.syscomments AS c ON o.id = c.id WHERE o.category <> 2 "
    u"AND (o.type = ? OR o.type = ? OR o.type = ?)";
// A long text is stored in several syscomments rows. Ordering by id and colid keeps the pieces of
// one routine together and in sequence, which the continuation counts depend on.
constexpr char16_t kRoutineRows[] =
    u"SELECT LOWER(o.name), c.text FROM dbo.sysobjects AS o LEFT JOIN dbo.syscomments AS c ON o.id = c.id WHERE "
    u"o.category <> 2 AND (o.type = ? OR o.type = ? OR o.type = ?) ORDER BY c.id, c.colid";

// The catalogue batch, line by line.
std::u16string CatalogueBatch() {
  // The batch collects tables in @Tbl with tbl = 1 and adds the views with tbl = 0 after the
  // table, column and constraint queries have run. The first pair of index queries has no
  // condition on tbl and so covers both. The two INSERTs answer with sets of their own, which the
  // scripts have to include.
  const std::vector<std::u16string> lines = {
      u"DECLARE @Tbl Table ( id Int PRIMARY KEY, name Sysname NOT NULL UNIQUE, tbl Bit NOT NULL )",
      u"INSERT INTO @Tbl SELECT id, name, 1 FROM dbo.sysobjects WHERE category <> 2 AND type = 'U';",
      u"SELECT Count(*) FROM @Tbl WHERE tbl = 1;",
      u"SELECT LOWER(name) FROM @Tbl WHERE tbl = 1;",
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): long statements are split over lines
      u"SELECT Count(*) FROM dbo.syscolumns AS c JOIN @Tbl AS t ON t.tbl = 1 AND c.id = t.id LEFT JOIN "
      u"dbo.sysobjects AS o ON o.type = 'D' AND o.id = c.cdefault LEFT JOIN dbo.syscomments AS co ON o.id = co.id;",
      u"SELECT LOWER(t.name) AS 'tbl', LOWER(c.name), c.xtype, c.length, c.xscale, c.xprec, c.isnullable, "
      u"COLUMNPROPERTY(c.id, c.name, 'IsIdentity'), CAST(o.parent_obj AS Bit), LOWER(o.name) AS 'def', co.text "
      u"FROM dbo.syscolumns AS c JOIN @Tbl AS t ON t.tbl = 1 AND c.id = t.id LEFT JOIN dbo.sysobjects AS o ON "
      u"o.type = 'D' AND o.id = c.cdefault LEFT JOIN dbo.syscomments AS co ON o.id = co.id ORDER BY c.id, c.colid; ",
      u"SELECT Count(*) FROM dbo.sysobjects AS o JOIN @Tbl AS t ON t.tbl = 1 AND o.parent_obj = t.id WHERE o.type = "
      u"'F' OR o.type = 'K' OR o.type = 'C';",
      u"SELECT LOWER(t.name) AS 'tbl', LOWER(o.name) FROM dbo.sysobjects AS o JOIN @Tbl AS t ON t.tbl = 1 AND "
      u"o.parent_obj = t.id WHERE o.type = 'F' OR o.type = 'K' OR o.type = 'C' ORDER BY t.name, o.name;",
      u"INSERT INTO @Tbl SELECT o.id, o.name, 0 FROM dbo.sysobjects AS o WHERE o.category <> 2 AND o.type = 'V';",
      u"SELECT Count(*) FROM @Tbl AS t JOIN dbo.syscomments AS c ON t.id = c.id WHERE tbl = 0",
      u"SELECT LOWER(t.name), c.text FROM @Tbl AS t JOIN dbo.syscomments AS c ON t.id = c.id WHERE t.tbl = 0 ORDER "
      u"BY c.id, c.colid;",
      u"SELECT Count(*) FROM dbo.sysindexes AS i JOIN @Tbl AS t ON i.id = t.id WHERE i.indid <> 0 AND i.indid <> "
      u"255 AND (i.status & 6208) = 0;",
      u"SELECT LOWER(t.name) AS 'tbl', LOWER(i.name) FROM dbo.sysindexes AS i JOIN @Tbl AS t ON i.id = t.id WHERE "
      u"i.indid <> 0 AND i.indid <> 255 AND (i.status & 6208) = 0 ORDER BY t.name, i.name;",
      u"SELECT Count(*) FROM dbo.sysindexes AS i JOIN @Tbl AS t ON t.tbl = 1 AND i.id = t.id WHERE i.indid = 1 AND "
      u"(i.status & 2048) <> 0;",
      u"SELECT LOWER(t.name) AS 'tbl', LOWER(i.name) FROM dbo.sysindexes AS i JOIN @Tbl AS t ON t.tbl = 1 AND i.id = "
      u"t.id WHERE i.indid = 1 AND (i.status & 2048) <> 0 ORDER BY t.name;",
  };
  std::u16string batch;
  // Puts a line break between the lines but none after the last; an extra one would make the key
  // differ from the text that is sent.
  for (const std::u16string& line : lines) batch += (batch.empty() ? u"" : u"\n") + line;
  return batch;
}

// Answers like a count query, with one row and one column: Count(4) holds "4". Digits are ASCII,
// so copying them one by one gives valid UTF-16.
FakeResultSet Count(uint32_t count) {
  const std::string digits = std::to_string(count);
  return FakeResultSet{1, {{std::u16string(digits.begin(), digits.end())}}};
}

// The three values fill the three o.type markers of the routine queries. They are part of the
// execution key, which is how the same text gets different answers for functions and procedures.
const std::vector<std::u16string> kFunctionTypes = {u"FN", u"TF", u"IF"};
const std::vector<std::u16string> kProcedureTypes = {u"P", u"X", u"RF"};

class SqlServerSchema : public ScriptedDatabaseTest {
 protected:
  SqlServerSchema() : ScriptedDatabaseTest(u"master") {}

  // Starts each test without routines; a test that needs some scripts them again under the same
  // keys and replaces these answers.
  void SetUp() override {
    ScriptedDatabaseTest::SetUp();
    ScriptRoutines(kProcedureTypes, 0, FakeResultSet{2, {}});
    ScriptRoutines(kFunctionTypes, 0, FakeResultSet{2, {}});
  }

  // The count is given apart from the rows, so the caller has to keep the two in step: the rows of
  // all text pieces are counted, not the routines.
  void ScriptRoutines(const std::vector<std::u16string>& types, uint32_t count, FakeResultSet rows) {
    driver_.executions[FakeOdbcDriver::ExecutionKey(kRoutineCount, types)] = FakeResponse{.sets = {Count(count)}};
    driver_.executions[FakeOdbcDriver::ExecutionKey(kRoutineRows, types)] = FakeResponse{.sets = {rows}};
  }
};

TEST_F(SqlServerSchema, ReadsEverySetAndIndexesIt) {
  // Two full pieces with different letters, so that pieces joined in the wrong order would not
  // pass the comparison.
  const std::u16string row1(4000, u'a');
  const std::u16string row2(4000, u'b');
  // Four rows for two procedures: p_long takes three and p_short one.
  ScriptRoutines(kProcedureTypes, 4,
                 FakeResultSet{2, {{u"p_long", row1}, {u"p_long", row2}, {u"p_long", u"end"}, {u"p_short", u"x"}}});
  ScriptRoutines(kFunctionTypes, 1, FakeResultSet{2, {{u"f", u"create function f"}}});
  // The answer to an INSERT: a set without columns, which the reader has to step over.
  const FakeResultSet insert{0, {}};
  // Follows the batch statement by statement. The column count is 4 although t has three columns,
  // because the default of s fills two rows: "('" and 3998 letters make 4000 characters, and the
  // closing "')" goes into the next row.
  driver_.responses[CatalogueBatch()] = FakeResponse{
      .sets = {
          insert, Count(2), FakeResultSet{1, {{u"t"}, {u"u"}}}, Count(4),
          FakeResultSet{11,
                        {{u"t", u"id", u"56", u"4", u"0", u"10", u"0", u"1", std::nullopt, std::nullopt, std::nullopt},
                         {u"t", u"n", u"108", u"9", u"2", u"18", u"1", u"0", u"1", u"df_t_n", u"((0))"},
                         {u"t", u"s", u"167", u"-1", u"0", u"0", u"1", u"0", u"1", u"df_t_s", u"('" + row1.substr(2)},
                         {u"t", u"s", u"167", u"-1", u"0", u"0", u"1", u"0", u"1", u"df_t_s", u"')"}}},
          Count(2), FakeResultSet{2, {{u"t", u"pk_t"}, {u"u", u"pk_u"}}}, insert, Count(1),
          FakeResultSet{2, {{u"v", u"create view v as select 1"}}}, Count(2),
          FakeResultSet{2, {{u"t", u"i_t_n"}, {u"u", u"i_u_a"}}}, Count(1), FakeResultSet{2, {{u"u", u"pk_u"}}}}};

  ExistingSchema schema;
  ASSERT_TRUE(ReadSchema(db_, &log_, schema)) << (log_.lines().empty() ? "" : log_.lines()[0].text);
  EXPECT_TRUE(log_.lines().empty());
  EXPECT_EQ(schema.dialect, kDialectSqlServer);
  EXPECT_TRUE(schema.BuildIndex());

  const uint32_t p_long = schema.FindProcedure(u"p_long");
  ASSERT_EQ(p_long, 0u);
  // Tells how many more rows of the same text follow: 2, 1 and 0 for the three pieces of p_long.
  // The lookup gives the first piece, so p_short is found at row 3.
  EXPECT_EQ(schema.procedures->continuation[0], 2);
  EXPECT_EQ(schema.procedures->continuation[1], 1);
  EXPECT_EQ(schema.procedures->continuation[2], 0);
  EXPECT_EQ(schema.FindProcedure(u"p_short"), 3u);
  // Compares the three pieces, 4000 + 4000 + 3 characters, with one joined string.
  EXPECT_TRUE(ExistingSchema::IsSameRoutineText(*schema.procedures, p_long, row1 + row2 + u"end", 0));
  EXPECT_EQ(schema.FindFunction(u"f"), 0u);
  EXPECT_EQ(schema.FindTable(u"u"), 1u);
  EXPECT_EQ(schema.FindView(u"v"), 0u);
  EXPECT_EQ(schema.FindConstraint(u"pk_t"), 0u);
  // Index names are looked up together with their table; this pair is the second row of the index
  // set.
  EXPECT_EQ(schema.FindIndex({u"u", u"i_u_a"}), 1u);
  // u is clustered on its key, t is not.
  EXPECT_TRUE(schema.IsClusteredOnKey(u"u", u"pk_u"));
  // pk_t is among the constraints but not in the last set of the batch, which lists u alone.
  EXPECT_FALSE(schema.IsClusteredOnKey(u"t", u"pk_t"));

  const ColumnBufferSet& columns = *schema.columns;
  const uint32_t id = schema.FindColumn({u"t", u"id"});
  ASSERT_EQ(id, 0u);
  EXPECT_EQ(columns.type_code[id], kStoredTypeInt);
  EXPECT_EQ(columns.length[id], 4);
  EXPECT_EQ(columns.identity[id], 1);
  EXPECT_EQ(columns.nullable[id], 0);
  // The row has NULL in its last three cells, and the indicator is what tells a missing default
  // from a value.
  EXPECT_EQ(columns.has_default_indicator[id], SQL_NULL_DATA);
  const uint32_t n = schema.FindColumn({u"t", u"n"});
  EXPECT_EQ(columns.type_code[n], kStoredTypeNumeric);
  // The query delivers the scale before the precision, so the cells "2" and "18" must not be
  // swapped.
  EXPECT_EQ(columns.precision[n], 18);
  EXPECT_EQ(columns.scale[n], 2);
  EXPECT_EQ(columns.ThirdName(n), u"df_t_n");
  // With 1 as the last argument the parentheses around a stored default do not count: "((0))"
  // equals "0". The routine text above is compared with 0.
  EXPECT_TRUE(ExistingSchema::IsSameRoutineText(columns, n, u"0", 1));
  const uint32_t s = schema.FindColumn({u"t", u"s"});
  // The first of the two rows that s takes up, after one row each for id and n.
  ASSERT_EQ(s, 2u);
  // SQL Server gives -1 as the length of a varchar(max) column, so the length has to be kept
  // signed.
  EXPECT_EQ(columns.length[s], -1);
  EXPECT_EQ(columns.continuation[s], 1);
  // A default that fills two rows, wrapped in parentheses: ('aaa...').
  EXPECT_TRUE(ExistingSchema::IsSameRoutineText(columns, s, u"'" + row1.substr(2) + u"'", 1));

  // The routine queries ran with their kinds, procedures before functions.
  EXPECT_EQ(driver_.executed_prepared,
            (std::vector<std::u16string>{FakeOdbcDriver::ExecutionKey(kRoutineCount, kFunctionTypes),
                                         FakeOdbcDriver::ExecutionKey(kRoutineCount, kProcedureTypes),
                                         FakeOdbcDriver::ExecutionKey(kRoutineRows, kProcedureTypes),
                                         FakeOdbcDriver::ExecutionKey(kRoutineRows, kFunctionTypes)}));
}

TEST_F(SqlServerSchema, WithoutTablesTheReadStopsAfterTheTableCount) {
  // One procedure shows that routines are kept in the snapshot even when the read ends early for
  // want of tables.
  ScriptRoutines(kProcedureTypes, 1, FakeResultSet{2, {{u"p", u"create procedure p"}}});
  // Sets after the table count would fail the read if it went on.
  driver_.responses[CatalogueBatch()] =
      FakeResponse{.sets = {FakeResultSet{0, {}}, Count(0), FakeResultSet{1, {}}, Count(7), FakeResultSet{1, {}}}};

  ExistingSchema schema;
  ASSERT_TRUE(ReadSchema(db_, &log_, schema));
  // Indexing has to cope with a snapshot in which most of the sets are absent.
  EXPECT_TRUE(schema.BuildIndex());
  EXPECT_EQ(schema.FindProcedure(u"p"), 0u);
  // A count of 0 leaves the pointer null instead of giving an empty set, so code that uses the
  // snapshot has to test it first.
  EXPECT_EQ(schema.functions, nullptr);
  EXPECT_EQ(schema.tables, nullptr);
  EXPECT_EQ(schema.columns, nullptr);
  EXPECT_EQ(schema.views, nullptr);
  EXPECT_EQ(schema.indexes, nullptr);
  // Without routines the rows query is not even prepared.
  EXPECT_EQ(driver_.executed_prepared.size(), 3u);
}

TEST_F(SqlServerSchema, ABlockWithAnotherNumberOfRowsFailsWithoutAMessage) {
  // Announces three tables and delivers two, so the block comes up one row short.
  driver_.responses[CatalogueBatch()] =
      FakeResponse{.sets = {FakeResultSet{0, {}}, Count(3), FakeResultSet{1, {{u"t"}, {u"u"}}}}};
  ExistingSchema schema;
  EXPECT_FALSE(ReadSchema(db_, &log_, schema));
  // The server reported no error, so the return value is the only sign that the read failed.
  EXPECT_TRUE(log_.lines().empty());
  // The short block is not kept: the snapshot does not get a table set with fewer rows than
  // announced.
  EXPECT_EQ(schema.tables, nullptr);
}

TEST_F(SqlServerSchema, AFailingBatchIsReportedWithItsText) {
  driver_.responses[CatalogueBatch()] =
      FakeResponse{.code = SQL_ERROR, .diagnostics = {{u"42000", 1, u"Incorrect syntax"}}};
  ExistingSchema schema;
  EXPECT_FALSE(ReadSchema(db_, &log_, schema));
  ASSERT_FALSE(log_.Texts(kMsgStatementError).empty());
  // The log carries the statement as well as the diagnostic; this is how the batch begins.
  EXPECT_TRUE(log_.Contains("DECLARE @Tbl Table"));
}

TEST_F(SqlServerSchema, ANameLongerThanItsCellIsCutAndTheNextRowsStayInPlace) {
  // The first name has 200 characters. The later counts are 0, yet their empty sets are scripted
  // too, since the batch sends both and the read goes on once there are tables.
  driver_.responses[CatalogueBatch()] = FakeResponse{
      .sets = {FakeResultSet{0, {}}, Count(2), FakeResultSet{1, {{std::u16string(200, u'x')}, {u"next"}}}, Count(0),
               FakeResultSet{11, {}}, Count(0), FakeResultSet{2, {}}, FakeResultSet{0, {}}, Count(0),
               FakeResultSet{2, {}}, Count(0), FakeResultSet{2, {}}, Count(0), FakeResultSet{2, {}}}};
  ExistingSchema schema;
  ASSERT_TRUE(ReadSchema(db_, &log_, schema));
  EXPECT_TRUE(schema.BuildIndex());
  // The name keeps its first 128 characters, and the read still succeeds.
  EXPECT_EQ(schema.tables->Name(0), std::u16string(128, u'x'));
  // The excess of the first name has not run into the second cell, so the next table is found
  // under its own name at row 1.
  EXPECT_EQ(schema.FindTable(u"next"), 1u);
}

}  // namespace
}  // namespace vantorel
