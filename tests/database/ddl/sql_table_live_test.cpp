// Declared tables created on the private PostgreSQL cluster: every statement
// the builders queue must run, and the drop and rename texts must reach the
// objects they name.
#include <gtest/gtest.h>

#include <string>

#include "database/ddl/sql_index_ddl.h"
#include "database/ddl/sql_statement_list.h"
#include "database/ddl/sql_table_def.h"
#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_fill.h"
#include "database/schema/existing_schema_reader.h"
#include "live_connection.h"

namespace vantorel {
namespace {

// Returns the new column so that a default or a reference can be set in the same statement.
SqlColumnDef& AddLiveColumn(SqlTableDef& table, std::u16string name, uint8_t type_code, uint8_t flags = 0,
                            uint16_t size = 0) {
  SqlColumnDef& column = table.Column(table.AddColumns(1));
  column.name = std::move(name);
  column.type_code = type_code;
  column.flags = flags;
  column.size = size;
  return column;
}

// Gives each test a connection and a database without the two tables, and removes them again
// afterwards. DdlOrders is dropped before DdlCustomers, since its foreign key would make
// PostgreSQL refuse the other order.
class LiveTableDdl : public test_support::LiveConnection {
 protected:
  void SetUp() override {
    LiveConnection::SetUp();
    // A skip or a fatal assertion in the base SetUp only leaves that function, so control still
    // comes back here. Without this test the connect below would be tried regardless.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(db_.Connect(params_, nullptr));
    DropTables();
  }
  void TearDown() override {
    // TearDown also runs after a skipped or failed SetUp, when there may be no connection to drop
    // anything on.
    if (db_.IsConnected()) DropTables();
  }
  // Best effort: a table left behind makes the test's CREATE fail.
  void DropTables() {
    (void)db_.ExecDirect(nullptr, u"DROP TABLE IF EXISTS DdlOrders");
    (void)db_.ExecDirect(nullptr, u"DROP TABLE IF EXISTS DdlCustomers");
  }
  // Statements run in the order they were queued, which matters where one relies on an earlier
  // one.
  void RunAll(const SqlStatementList& list) {
    for (const std::u16string& text : list) Run(db_, text.c_str());
  }
  long Count(const std::u16string& sql) { return QueryInt(db_, sql.c_str()); }

  Database db_;
};

// Follows one pair of tables through its life: create, read back and find nothing to do, insert by
// defaults, drop indexes and a key, rename an index. The stages build on each other's server
// state, so their order cannot be changed freely.
TEST_F(LiveTableDdl, EveryTypeKeyAndIndexIsCreatedAndDroppedByName) {
  using C = SqlColumnDef;
  SqlTableDef customers(0, kDialectPostgreSql, u"DdlCustomers", false, true);
  AddLiveColumn(customers, u"Id", kSqlBigInt, C::kPrimaryKey | C::kIdentity);
  AddLiveColumn(customers, u"Region", kSqlTinyInt);

  SqlTableDef orders(0, kDialectPostgreSql, u"DdlOrders", true, false);
  orders.SetShortDateTime(true);
  AddLiveColumn(orders, u"Id", kSqlBigInt, C::kPrimaryKey | C::kIdentity);
  AddLiveColumn(orders, u"Code", kSqlChar, 0, 10).default_value = u"AB";
  AddLiveColumn(orders, u"Name", kSqlVarChar, C::kIndexed | C::kDescending, 50).default_value = u"O'Brien";
  AddLiveColumn(orders, u"Day", kSqlDate, C::kNullable);
  AddLiveColumn(orders, u"At", kSqlTime, C::kNullable | C::kIndexed);
  // The minus sign checks that a negative number passes as a numeric default and reaches the
  // server intact.
  AddLiveColumn(orders, u"Amount", kSqlNumeric, 0, 12).default_value = u"-2";
  AddLiveColumn(orders, u"Price", kSqlMoney).default_value = u"0";
  AddLiveColumn(orders, u"Done", kSqlBit).default_value = u"1";
  AddLiveColumn(orders, u"Picture", kSqlImageReference, C::kNullable, 260);
  AddLiveColumn(orders, u"Attachment", kSqlFileReference, C::kNullable, 260);
  AddLiveColumn(orders, u"Stamp", kSqlDateTime, C::kNullable);
  AddLiveColumn(orders, u"Small", kSqlTinyInt, C::kNullable);
  AddLiveColumn(orders, u"Hash", kSqlVarBinary, C::kNullable, 16);
  AddLiveColumn(orders, u"Fixed", kSqlBinary, C::kNullable, 8);
  AddLiveColumn(orders, u"Note", kSqlText, C::kNullable);
  AddLiveColumn(orders, u"Blob", kSqlImage, C::kNullable);
  AddLiveColumn(orders, u"Customer", kSqlBigInt).referenced_column = &customers.Column(0);
  // Positions 2 and 3 are Name and Day; inserting a column before them would change what is
  // indexed.
  ASSERT_TRUE(orders.AddUniqueIndexColumn(2));
  ASSERT_TRUE(orders.AddUniqueIndexColumn(3));
  ASSERT_TRUE(orders.AddPrimaryUniqueIndexColumn(0));
  ASSERT_TRUE(customers.CheckDefinition(&log_));
  ASSERT_TRUE(orders.CheckDefinition(&log_));

  SqlStatementList tables;
  SqlStatementList keys;
  SqlStatementList indexes;
  tables.Append(customers.CreateStatement(indexes, keys, true));
  tables.Append(orders.CreateStatement(indexes, keys, true));
  RunAll(tables);
  // Keys need both tables to exist. Those of DdlCustomers were queued first, and have to be,
  // because PostgreSQL accepts the foreign key only once the referenced column has its primary
  // key.
  RunAll(keys);
  RunAll(indexes);

  // PostgreSQL folds unquoted names to lower case, so the catalogue is searched for pk_ddlorders
  // although the statement said pk_DdlOrders. Two primary keys and one foreign key make 3.
  EXPECT_EQ(Count(u"SELECT count(*)::int FROM pg_constraint WHERE conname IN "
                  u"('pk_ddlcustomers', 'pk_ddlorders', 'fk_ddlorders_customer')"),
            3);
  EXPECT_EQ(Count(u"SELECT count(*)::int FROM pg_indexes WHERE tablename = 'ddlorders' AND indexname IN "
                  u"('i_ddlorders_name', 'i_ddlorders_at', 'i_ddlorders_unique', 'pki_ddlorders_unique')"),
            4);

  // A snapshot read back from the catalogue holds every key and index under
  // the folded names: nothing is queued again.
  {
    ExistingSchema stored;
    ASSERT_TRUE(ReadSchema(db_, &log_, stored));
    ASSERT_TRUE(stored.BuildIndex());
    SqlStatementList again;
    SqlStatementList drops;
    std::u16string drop;
    bool first_drop = true;
    EXPECT_FALSE(orders.AppendKeys(again, &stored, false, &drops));
    EXPECT_FALSE(customers.AppendKeys(again, &stored, false, &drops));
    EXPECT_FALSE(orders.AppendUniqueIndexes(again, &stored, false));
    for (size_t i = 0; i < orders.ColumnCount(); ++i) {
      // Asked for each column, indexed or not, so an unwanted drop would show up as well as a
      // repeated create.
      EXPECT_FALSE(orders.Column(i).AppendIndex(orders.Name(), again, &drop, &first_drop, &stored, false, false));
    }
    EXPECT_TRUE(again.Empty());
    EXPECT_TRUE(drops.Empty());
    EXPECT_EQ(drop, u"");
  }

  // The defaults fill a row as written, the quoted one included.
  Run(db_, u"INSERT INTO DdlCustomers (Region) VALUES (1)");
  // Only Customer is supplied. Id comes from the identity, and the other columns fall back to
  // their default or to NULL.
  Run(db_, u"INSERT INTO DdlOrders (Customer) SELECT Id FROM DdlCustomers");
  // The cast is needed because PostgreSQL has no comparison between money and an integer. Done
  // stands alone as it is a Boolean column.
  EXPECT_EQ(Count(u"SELECT count(*)::int FROM DdlOrders WHERE Name = 'O''Brien' AND Code = 'AB' AND "
                  u"Amount = -2 AND Price = 0::money AND Done"),
            1);

  // The snapshot as the catalogue would give it: drop the plain indexes by
  // their own names, rename nothing, and drop the foreign key once its
  // reference is gone.
  ExistingSchemaFill fill;
  // Filled by hand with just the objects the next steps should drop, under the folded names the
  // catalogue uses.
  fill.AddTable(u"ddlorders");
  fill.AddIndex(u"ddlorders", u"i_ddlorders_name");
  fill.AddIndex(u"ddlorders", u"i_ddlorders_at");
  fill.AddConstraint(u"ddlorders", u"fk_ddlorders_customer");
  ExistingSchema snapshot;
  ASSERT_TRUE(fill.Fill(snapshot, kDialectPostgreSql));
  std::u16string drop;
  bool first_drop = true;
  SqlStatementList no_indexes;
  for (size_t i = 0; i < orders.ColumnCount(); ++i) {
    SqlColumnDef& column = orders.Column(i);
    // An index that the snapshot has but the column no longer asks for is what leads to a drop.
    // The complement is computed as an int, hence the cast back; the column's other flags are
    // kept.
    column.flags &= static_cast<uint8_t>(~C::kIndexed);
    // The text and first_drop are carried from column to column, so the two names end up in one
    // DROP INDEX, separated by a comma.
    column.AppendIndex(orders.Name(), no_indexes, &drop, &first_drop, &snapshot, false, false);
  }
  EXPECT_EQ(drop, u"DROP INDEX i_DdlOrders_Name, i_DdlOrders_At");
  EXPECT_TRUE(no_indexes.Empty());
  Run(db_, drop.c_str());

  // Customer was added last, so the last position is the referencing column. The snapshot still
  // lists its constraint, and that difference queues the drop.
  orders.Column(orders.ColumnCount() - 1).referenced_column = nullptr;
  SqlStatementList drops;
  SqlStatementList no_keys;
  // Only the drops are sent to the server; what lands in no_keys is left unused.
  orders.AppendKeys(no_keys, &snapshot, false, &drops);
  RunAll(drops);
  EXPECT_EQ(Count(u"SELECT count(*)::int FROM pg_constraint WHERE conname = 'fk_ddlorders_customer'"), 0);
  EXPECT_EQ(Count(u"SELECT count(*)::int FROM pg_indexes WHERE tablename = 'ddlorders' AND indexname IN "
                  u"('i_ddlorders_name', 'i_ddlorders_at')"),
            0);

  // The unique index is still there, since only the two plain ones were dropped. The new name is
  // then looked up in its folded form.
  Run(db_, BuildRenameIndex(kDialectPostgreSql, orders.Name(), u"i_DdlOrders_unique", u"i_DdlOrders_renamed").c_str());
  EXPECT_EQ(Count(u"SELECT count(*)::int FROM pg_indexes WHERE indexname = 'i_ddlorders_renamed'"), 1);
}

}  // namespace
}  // namespace vantorel
