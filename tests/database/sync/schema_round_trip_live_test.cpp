// A declared table created, compared and upgraded on the private PostgreSQL
// cluster: after each run a fresh snapshot of the database queues nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "database/ddl/sql_table_def.h"
#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_reader.h"
#include "database/sync/schema_statement_lists.h"
#include "database/sync/table_sync.h"
#include "scratch_database.h"

namespace vantorel {
namespace {

// Takes a declared table through its life on a real server: create it, compare it, upgrade it,
// compare it again. Each comparison reads a fresh snapshot, lets SyncTable queue statements into
// the shared lists, and a run then executes and empties them. A second comparison that queues
// nothing proves that each declared type, default and size is recognized in the form the catalogue
// returns. Queries against the catalogue at the end confirm that the upgrade changed what it
// should.
struct ColumnSpec {
  const char16_t* name;
  uint8_t type_code;
  uint16_t size;
  uint8_t flags;
  const char16_t* default_value;
  // Set only for a renamed column. It links the new name to the old one, so the column is renamed
  // and not added beside it.
  const char16_t* previous_name = nullptr;
};

void Fill(SqlTableDef& table, size_t position, const ColumnSpec& spec) {
  SqlColumnDef& column = table.Column(position);
  column.name = spec.name;
  column.type_code = spec.type_code;
  column.size = spec.size;
  column.flags = spec.flags;
  // A null pointer means no default is declared, and the column keeps the value it was constructed
  // with.
  if (spec.default_value) column.default_value = spec.default_value;
  if (spec.previous_name) column.previous_name = spec.previous_name;
}

// A column without this flag is created NOT NULL.
constexpr uint8_t kNull = SqlColumnDef::kNullable;

class LiveSchemaRoundTrip : public test_support::ScratchDatabase {
 protected:
  void SetUp() override {
    ScratchDatabase::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that method, so it has to be
    // checked here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    parent_ = std::make_unique<SqlTableDef>(1, kDialectPostgreSql, u"SyncParent", true, true);
    Fill(*parent_, 0, {u"id", kSqlBigInt, 0, SqlColumnDef::kPrimaryKey, nullptr});
  }

  // The declared table, first as created and then as upgraded.
  std::unique_ptr<SqlTableDef> Declared(bool upgraded) {
    // The two forms differ in one property per column: title is renamed to heading, the default of
    // amount goes from 5 to 7, picture grows from 100 to 200, attachment becomes NOT NULL and
    // stamp gets an index. The other entries stay equal and check that their types survive the
    // round trip.
    const ColumnSpec columns[] = {
        {u"id", kSqlBigInt, 0, SqlColumnDef::kPrimaryKey, nullptr},
        {u"code", kSqlChar, 10, 0, u"abc"},
        upgraded ? ColumnSpec{u"heading", kSqlVarChar, 50, kNull, nullptr, u"title"}
                 : ColumnSpec{u"title", kSqlVarChar, 50, kNull, nullptr},
        {u"born", kSqlDate, 0, kNull, nullptr},
        {u"at_time", kSqlTime, 0, kNull, nullptr},
        {u"amount", kSqlNumeric, 18, 0, upgraded ? u"7" : u"5"},
        {u"price", kSqlMoney, 0, kNull, nullptr},
        {u"active", kSqlBit, 0, 0, u"1"},
        {u"picture", kSqlImageReference, static_cast<uint16_t>(upgraded ? 200 : 100), kNull, nullptr},
        {u"attachment", kSqlFileReference, 100, static_cast<uint8_t>(upgraded ? 0 : kNull), nullptr},
        {u"stamp", kSqlDateTime, 0, static_cast<uint8_t>(upgraded ? kNull | SqlColumnDef::kIndexed : kNull), nullptr},
        {u"tiny", kSqlTinyInt, 0, kNull, nullptr},
        {u"blob", kSqlVarBinary, 16, kNull, nullptr},
        {u"fixed", kSqlBinary, 8, kNull, nullptr},
        {u"notes", kSqlText, 0, kNull, u"none yet"},
        {u"image", kSqlImage, 0, kNull, nullptr},
        {u"parent", kSqlBigInt, 0, kNull, nullptr},
    };
    const size_t count = sizeof(columns) / sizeof(columns[0]);
    auto table = std::make_unique<SqlTableDef>(count, kDialectPostgreSql, u"SyncMixed", true, false);
    table->SetShortDateTime(true);
    for (size_t i = 0; i < count; ++i) Fill(*table, i, columns[i]);
    if (upgraded) {
      // Relies on parent being the last entry of the array. A column added after it would receive
      // the foreign key instead.
      table->Column(count - 1).referenced_column = &parent_->Column(0);
      // Answers the position of the first added column; the second follows directly.
      const size_t added = table->AddColumns(2);
      Fill(*table, added, {u"extra_number", kSqlBigInt, 0, kNull, nullptr});
      Fill(*table, added + 1, {u"extra_text", kSqlVarChar, 30, 0, u"x"});
    }
    return table;
  }

  // Queues both tables against a fresh snapshot; answers how many of them
  // needed anything.
  int Queue(SqlTableDef& table) {
    ExistingSchema snapshot;
    // EXPECT is used because ASSERT needs a function that returns void.
    EXPECT_TRUE(ReadSchema(db_, &log_, snapshot));
    EXPECT_TRUE(snapshot.BuildIndex());
    EXPECT_TRUE(db_.ResetStatement(&log_, false));
    // Adding the answers runs both calls, where a logical or would skip the second after a true.
    // The drops list is passed for two parameters, so whatever SyncTable puts in either runs ahead
    // of the other lists.
    return int{SyncTable(lists_.tables, lists_.column_changes, lists_.keys, lists_.indexes, lists_.drops, *parent_,
                         snapshot, lists_.drops)} +
           int{SyncTable(lists_.tables, lists_.column_changes, lists_.keys, lists_.indexes, lists_.drops, table,
                         snapshot, lists_.drops)};
  }

  std::string Queued() const {
    std::string text;
    // Listed in the order of the run, so a failure message reads like the script that was sent.
    const SqlStatementList* in_order[] = {&lists_.drops, &lists_.column_changes, &lists_.tables,
                                          &lists_.keys,  &lists_.indexes,        &lists_.routines};
    for (const SqlStatementList* list : in_order) {
      for (const std::u16string& statement : *list) text += NSquemot::ToUtf8(statement) + "\n";
    }
    return text;
  }

  // Upgraded tables keep a pointer into its column, so it must outlive them. As a fixture member
  // it lives longer than the locals of the test body.
  std::unique_ptr<SqlTableDef> parent_;
  SchemaStatementLists lists_;
};

TEST_F(LiveSchemaRoundTrip, CreatedThenUpgradedAndEachTimeUnchangedAfterwards) {
  std::unique_ptr<SqlTableDef> created = Declared(false);
  ASSERT_TRUE(created->CheckDefinition(&log_));
  // Neither table exists yet, so both need statements.
  EXPECT_EQ(Queue(*created), 2);
  ASSERT_TRUE(RunSchemaStatements(db_, &log_, lists_)) << Queued();

  // Built anew, so nothing the first comparison may have left in the definition can influence the
  // second.
  created = Declared(false);
  EXPECT_EQ(Queue(*created), 0) << Queued();
  EXPECT_EQ(lists_.Size(), 0u) << Queued();
  // The checks above do not stop the test, and leftover statements would otherwise run with the
  // upgrade.
  lists_ = SchemaStatementLists{};

  std::unique_ptr<SqlTableDef> upgraded = Declared(true);
  ASSERT_TRUE(upgraded->CheckDefinition(&log_));
  // Only SyncMixed has changed; the parent is already in place.
  EXPECT_EQ(Queue(*upgraded), 1);
  // Saved before the run, which empties the lists.
  const std::string statements = Queued();
  ASSERT_TRUE(RunSchemaStatements(db_, &log_, lists_)) << statements;

  upgraded = Declared(true);
  EXPECT_EQ(Queue(*upgraded), 0) << Queued();
  EXPECT_EQ(lists_.Size(), 0u) << Queued();

  // What the upgrade did, as the catalogue sees it.
  const auto count = [&](const char16_t* query) { return QueryInt(db_, query); };
  // The table is declared as SyncMixed, but PostgreSQL folds unquoted names to lower case, and the
  // catalogue has to be asked that way.
  EXPECT_EQ(count(u"SELECT count(*)::integer FROM information_schema.columns WHERE table_name = 'syncmixed' "
                  u"AND column_name IN ('heading', 'extra_number', 'extra_text')"),
            3)
      << statements;
  // Together with the query above this shows a rename: heading is there and title is gone.
  EXPECT_EQ(count(u"SELECT count(*)::integer FROM information_schema.columns WHERE table_name = 'syncmixed' "
                  u"AND column_name = 'title'"),
            0);
  EXPECT_EQ(count(u"SELECT character_maximum_length::integer FROM information_schema.columns "
                  u"WHERE table_name = 'syncmixed' AND column_name = 'picture'"),
            200);
  EXPECT_EQ(count(u"SELECT count(*)::integer FROM information_schema.columns WHERE table_name = 'syncmixed' "
                  u"AND column_name = 'attachment' AND is_nullable = 'NO'"),
            1);
  EXPECT_EQ(count(u"SELECT count(*)::integer FROM information_schema.columns WHERE table_name = 'syncmixed' "
                  u"AND column_name = 'amount' AND column_default = '7'"),
            1);
  EXPECT_EQ(count(u"SELECT count(*)::integer FROM pg_indexes WHERE indexname = 'i_syncmixed_stamp'"), 1);
  EXPECT_EQ(count(u"SELECT count(*)::integer FROM pg_constraint WHERE conname = 'fk_syncmixed_parent' "
                  u"AND contype = 'f'"),
            1);
  // The message is built only when the check fails, so front() is not called on an empty log.
  EXPECT_TRUE(log_.lines().empty()) << log_.lines().front().text;
}

}  // namespace
}  // namespace vantorel
