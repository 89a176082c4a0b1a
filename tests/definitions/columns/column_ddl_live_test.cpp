// Field columns built, keyed, indexed and upgraded on the private PostgreSQL
// cluster: after every run a fresh snapshot compares clean, so the next
// start queues nothing.
#include <gtest/gtest.h>

#include "column_model.h"
#include "database/ddl/column_change_statements.h"
#include "database/ddl/sql_statement_list.h"
#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_reader.h"
#include "database/schema/schema_lookup_name.h"
#include "database/statements/transaction_scope.h"
#include "definitions/columns/column_comparison.h"
#include "definitions/columns/column_constraints.h"
#include "definitions/columns/column_definition.h"
#include "definitions/columns/column_indexes.h"
#include "definitions/columns/set_metadata_literal.h"
#include "definitions/columns/user_system_columns.h"
#include "scratch_database.h"

namespace vantorel {
namespace {

using test_support::ColumnModel;
using test_support::ColumnSpec;
using test_support::kNull;
using test_support::kPostgres;

// What one pass over the arrays queued, in the order a schema pass runs it.
struct Queue {
  std::vector<std::u16string> drops;  // constraint and index drops
  SqlStatementList changes;           // renames, default drops, fills, alterations, default sets
  SqlStatementList tables;            // CREATE TABLE and ALTER TABLE ... ADD
  SqlStatementList primary_keys;
  SqlStatementList keys;
  SqlStatementList indexes;
  // Counted apart from the statements, so that a difference for which nothing is queued is noticed
  // as well.
  int comparisons = 0;  // non-zero comparison results

  // The order matters: constraints and indexes go before the columns under them change, columns
  // exist before keys name them, and primary keys exist before the foreign keys that refer to
  // them. The pointers lead into this queue and hold only while it lives and is not changed.
  std::vector<const std::u16string*> InOrder() const {
    std::vector<const std::u16string*> all;
    for (const auto& text : drops) all.push_back(&text);
    for (const SqlStatementList* list : {&changes, &tables, &primary_keys, &keys, &indexes}) {
      for (const auto& text : *list) all.push_back(&text);
    }
    return all;
  }
  // One statement per line, each ended by a newline. Tests search this text or compare it exactly,
  // and failure messages print it.
  std::string Text() const {
    std::string text;
    for (const std::u16string* statement : InOrder()) text += NSquemot::ToUtf8(*statement) + "\n";
    return text;
  }
  // A clean schema means no statement and no comparison result either; a difference that leads to
  // no SQL still makes the queue non-empty.
  bool Empty() const { return InOrder().empty() && comparisons == 0; }
};

// Sync compares the declared arrays with the database and only queues statements; RunQueue
// executes them, and Apply joins the two and proves that the result is stable. Tests change the
// model between calls to Apply to play an upgrade.
class LiveColumnDdl : public test_support::ScratchDatabase {
 protected:
  // The generator's part the tests play: every stored field of each array,
  // in the order given (parents first), against a fresh snapshot.
  Queue Sync(const std::vector<ArrayDefinition*>& arrays) {
    Queue queue;
    // Read anew on each call, because statements run since the last one have changed the schema.
    ExistingSchema snapshot;
    EXPECT_TRUE(ReadSchema(db_, &log_, snapshot));
    // Built before SyncArray starts its lookups of tables and columns.
    EXPECT_TRUE(snapshot.BuildIndex());
    // Reading the schema used the statement of db_; it is reset before other statements are run on
    // it.
    EXPECT_TRUE(db_.ResetStatement(&log_, false));
    for (ArrayDefinition* array : arrays) SyncArray(*array, snapshot, queue);
    return queue;
  }

  // Walks the stored fields once and gathers their columns into one CREATE TABLE or one ALTER
  // TABLE ... ADD. Columns that already exist are compared instead. Index and constraint work is
  // collected for each field on the way, and the joined texts are queued after the loop.
  void SyncArray(ArrayDefinition& array, ExistingSchema& snapshot, Queue& queue) {
    const std::u16string table(array.TableName());
    const bool is_new = snapshot.FindTable(SchemaLookupName(kPostgres, table)) == ExistingSchema::kNotFound;
    // Started for an existing table as well, but queued only when the table is new.
    std::u16string create = u"CREATE TABLE " + table + u" (";
    std::u16string add;
    std::u16string constraint_drops;
    std::u16string index_drops;
    bool first_constraint_drop = true;
    bool first_index_drop = true;
    std::u16string primary_key;
    bool first_column = true;
    for (const auto& [id, owned] : array.fields) {
      const FieldDefinition& field = *owned;
      // A field that is not stored has no column, so nothing may be queued for it.
      if (!field.IsStored()) continue;
      uint8_t change = 0;
      // In a new table there is nothing to find, so the lookup is skipped and the row stays
      // kNotFound.
      uint32_t row = is_new ? ExistingSchema::kNotFound : FindColumn(snapshot, table, field.Name());
      // A column missing under the field's name may still exist under a system name. When it is
      // found, row is set to it, so the field takes the comparison branch below and no second
      // column is added next to the renamed one.
      if (row == ExistingSchema::kNotFound && !is_new) {
        SystemNamedColumn system;
        if (FindSystemNamedColumn(field, snapshot, row, system)) {
          queue.changes.Append(BuildRenameColumn(kPostgres, table, system.column, field.Name()));
        }
      }
      if (is_new) {
        // The separator goes before each column but the first; skipped fields never reach this
        // point, so they leave no stray comma.
        if (!first_column) create.append(u", ");
        first_column = false;
        EXPECT_TRUE(AppendColumnDefinition(field, settings_, kPostgres, create));
        AppendDefaultSql(field, settings_, create, true);
      } else if (row == ExistingSchema::kNotFound) {
        // The first missing column opens the statement and later ones join it: ALTER TABLE t ADD
        // a, then , ADD b.
        add.append(add.empty() ? u"ALTER TABLE " + table + u" ADD " : u", ADD ");
        EXPECT_TRUE(AppendColumnDefinition(field, settings_, kPostgres, add));
        AppendDefaultSql(field, settings_, add, true);
      } else {
        // For a column about to be renamed this still reads the old row, while the statements
        // built from the result use the new name; they come after the rename in the same list.
        change = CompareWithExistingColumn(field, settings_, snapshot, row);
        if (change != 0) ++queue.comparisons;
        QueueColumnChanges(field, change, snapshot.columns->ThirdName(row), queue);
      }
      (void)BuildIndexes(field, kPostgres, queue.indexes, index_drops, first_index_drop, snapshot, is_new, false,
                         (change & column_change::kRebuild) != 0);
      (void)BuildConstraints(field, settings_, kPostgres, queue.keys, primary_key, constraint_drops,
                             first_constraint_drop, snapshot, is_new, (change & column_change::kRebuild) != 0);
    }
    // Only now are all columns gathered, so the statement can be closed and queued.
    if (is_new) {
      // Child rows keep their order in a column of the generator's own.
      if (!array.IsRoot()) create.append(u", __order__ Integer NULL");
      create.push_back(u')');
      queue.tables.Append(std::move(create));
    }
    // Queued with the tables, so it runs after the changes to existing columns and before any key
    // or index that may use the new columns.
    if (!add.empty()) queue.tables.Append(std::move(add));
    if (!primary_key.empty()) queue.primary_keys.Append(std::move(primary_key));
    // Constraint drops go in before index drops: PostgreSQL refuses to drop an index on its own
    // while a constraint rests on it.
    if (!constraint_drops.empty()) queue.drops.push_back(std::move(constraint_drops));
    if (!index_drops.empty()) queue.drops.push_back(std::move(index_drops));
  }

  // Turns the bits of a comparison into statements in a fixed order: drop the old default, fill
  // nulls, alter the column, set the new default. A change of 0 queues nothing.
  void QueueColumnChanges(const FieldDefinition& field, uint8_t change, std::u16string_view default_name,
                          Queue& queue) {
    const std::u16string table(field.node().TableName());
    // Done first, because a default left in place would have to be converted along with the column
    // type, which can fail.
    if ((change & column_change::kDropDefault) != 0) {
      queue.changes.Append(BuildDropDefault(kPostgres, table, default_name, field.Name()));
    }
    // Just these bits call for an ALTER of the column itself. A changed default is handled before
    // and after it, and a rebuild concerns the indexes and constraints.
    constexpr uint8_t kAlter =
        column_change::kBecomeNullable | column_change::kBecomeNotNull | column_change::kTypeDiffers;
    if ((change & kAlter) != 0) {
      // SET NOT NULL fails while a row still holds null, so the fill must run before the
      // alteration. It may come back empty, and then nothing is queued for it.
      if ((change & column_change::kBecomeNotNull) != 0) {
        std::u16string fill = BuildNullFill(field, settings_, kPostgres);
        if (!fill.empty()) queue.changes.Append(std::move(fill));
      }
      queue.changes.Append(
          BuildAlterColumn(field, settings_, kPostgres, (change & column_change::kTypeDiffers) != 0,
                           (change & (column_change::kBecomeNullable | column_change::kBecomeNotNull)) != 0));
    }
    // Set last, so that the literal meets the column in its final type.
    if ((change & column_change::kSetDefault) != 0) {
      std::u16string literal;
      AppendDefaultSql(field, settings_, literal, false);
      queue.changes.Append(BuildSetDefault(kPostgres, table, field.Name(), literal, nullptr));
    }
  }

  static uint32_t FindColumn(const ExistingSchema& snapshot, std::u16string_view table, std::u16string_view column) {
    // A snapshot may come without any columns, and then there is nothing to search.
    if (snapshot.columns == nullptr) return ExistingSchema::kNotFound;
    // Both names are brought into the dialect's lookup form, like the table name in SyncArray. The
    // strings are kept in variables because the lookup key holds only pointers into them.
    const std::u16string table_key = SchemaLookupName(kPostgres, table);
    const std::u16string column_key = SchemaLookupName(kPostgres, column);
    return snapshot.FindColumn({table_key.c_str(), column_key.c_str()});
  }

  // A failing statement is reported by Execute but does not stop the ones after it, so one cause
  // can show as several failures.
  void RunQueue(const Queue& queue) {
    for (const std::u16string* statement : queue.InOrder()) Execute(*statement);
  }

  void Execute(const std::u16string& sql) {
    EXPECT_TRUE(db_.ExecDirect(&log_, sql.c_str())) << NSquemot::ToUtf8(sql);
    // Reset after each statement, whether it worked or not, so that the next one can use the same
    // handle.
    EXPECT_TRUE(db_.ResetStatement(&log_, false));
  }

  // For statements that a test expects to be refused: the answer is returned instead of checked,
  // and no log is passed, so the refusal leaves no line in log_.
  bool TryExecute(const std::u16string& sql) {
    const bool ok = db_.ExecDirect(nullptr, sql.c_str());
    EXPECT_TRUE(db_.ResetStatement(nullptr, false));
    return ok;
  }

  // Reads the first column of the first row. A failed query, an empty result and a SQL NULL all
  // come back as <null>, so a comparison with a real text fails in each case.
  std::string QueryText(const std::u16string& sql) {
    // Room for 511 characters and the terminating null; queries used with this helper must stay
    // below that.
    SQLWCHAR buffer[512] = {};
    SQLLEN indicator = 0;
    // The chain stops at the first failing call, so nothing is fetched from a query that did not
    // run.
    const bool ok = db_.ExecDirect(&log_, sql.c_str()) &&
                    db_.BindCol(&log_, 1, SQL_C_WCHAR, buffer, sizeof buffer, &indicator) && db_.Fetch(&log_);
    EXPECT_TRUE(db_.ResetStatement(&log_, false));
    if (!ok || indicator == SQL_NULL_DATA) return "<null>";
    return NSquemot::ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(buffer)));
  }

  // Runs what a sync queues and checks that the next two syncs queue
  // nothing.
  void Apply(const std::vector<ArrayDefinition*>& arrays, const char* what) {
    SCOPED_TRACE(what);
    const Queue queue = Sync(arrays);
    // A step that queues nothing would make the checks below pass without proving anything, so it
    // counts as a failure.
    EXPECT_FALSE(queue.Empty());
    RunQueue(queue);
    for (int pass = 0; pass < 2; ++pass) {
      // Only inspected, not run: what it holds is what the next start would do again.
      const Queue again = Sync(arrays);
      EXPECT_TRUE(again.Empty()) << "after\n" << queue.Text() << "queued again\n" << again.Text();
    }
  }

  ColumnModel model_;
  // Not constant, since a test may switch a setting on before its upgrade step.
  ColumnSettings settings_ = ColumnModel::Settings(kPostgres);
};

TEST_F(LiveColumnDdl, AnArrayTableBuiltFromFieldsIsCreatedAndThenComparesClean) {
  model_.Add(*model_.users, {u"ath", data_type::kNumKey, 0, 0, kNull | option_flag::kAuthor});
  // Adds a field and gives it a text default in one call. The reference leads to the field inside
  // the model.
  auto text = [&](ArrayDefinition& array, const ColumnSpec& spec, std::u16string value) -> DataFieldDefinition& {
    auto& field = model_.Add(array, spec);
    field.value_spec = ParsedValue::FromText(std::move(value));
    return field;
  };
  auto& root = *model_.root;
  model_.Add(root, {u"f_numkey", data_type::kNumKey, 0, 0, kNull | option_flag::kIndexed}).value_spec =
      ParsedValue::FromInteger(-5);
  text(root, {u"f_char", data_type::kChar, 5}, u"a'b ");
  // The two trailing blanks belong to the default and must survive, as the query further down
  // checks.
  text(root, {u"f_varc", data_type::kVarc, 30, 0, kNull | option_flag::kUnique}, u"it's  ");
  text(root, {u"f_imag", data_type::kImag, 260, 0, kNull}, u"x.png");
  text(root, {u"f_file", data_type::kFile, 260, 0, kNull}, u"y.pdf");
  text(root, {u"f_text", data_type::kText, 0, 0, kNull}, u"long'text");
  model_.Add(root, {u"f_date", data_type::kDate}).value_spec = ParsedValue::FromTimestamp({2024, 5, 1, 0, 0, 0, 0});
  // A time is kept as a timestamp on 1900-01-01.
  model_.Add(root, {u"f_time", data_type::kTime}).value_spec =
      ParsedValue::FromTimestamp({1900, 1, 1, 8, 5, 9, 5000000});
  // Rounded to the microseconds PostgreSQL keeps, 999999600 ns becomes a full second. The carry
  // runs through minute, hour, day and year, so 2023-12-31 23:59:59 arrives as 2024-01-01
  // 00:00:00.
  model_.Add(root, {u"f_dt", data_type::kDateTime, 0, 0, kNull}).value_spec =
      ParsedValue::FromTimestamp({2023, 12, 31, 23, 59, 59, 999999600});
  // The opposite case: 1 ns rounds down to nothing, and the stored value has no fraction.
  model_.Add(root, {u"f_dt_ns", data_type::kDateTime, 0, 0, kNull}).value_spec =
      ParsedValue::FromTimestamp({2023, 1, 2, 3, 4, 5, 1});
  model_.Add(root, {u"f_numb", data_type::kNumb, 10, 2}).value_spec = ParsedValue::FromDouble(2.5);
  model_.Add(root, {u"f_numb0", data_type::kNumb, 9, 0, kNull}).value_spec = ParsedValue::FromInteger(42);
  model_.Add(root, {u"f_curr", data_type::kCurr, 19, 4, kNull}).value_spec = ParsedValue::FromDouble(12.5);
  model_.Add(root, {u"f_bool", data_type::kBool}).value_spec = ParsedValue::FromBool(true);
  model_.Add(root, {u"f_sbin", data_type::kSizedBin, 8, 0, kNull});
  model_.Add(root, {u"f_bin", data_type::kBin, 0, 0, kNull});
  model_.Add(root, {u"ath", data_type::kNumKey, 0, 0, kNull | option_flag::kAuthor});
  model_.Add(root, {u"nr", data_type::kNumKey, 0, 0, kNull | option_flag::kIdentity});
  auto& items = *model_.child;
  model_.Add(items, {u"tak", data_type::kNumKey, 0, 0, 0, 0, role_flag::kOwnerKey});
  model_.Add(items, {u"tdk", data_type::kNumKey, 0, 0, 0, 0, role_flag::kOwnerKey});
  auto& fdk = model_.Add(items, {u"fdk1", data_type::kNumKey, 0, 0, kNull, 0, role_flag::kForeignKey});
  // The foreign key needs its target before the first sync, because the constraint is built from
  // it.
  fdk.join_target = model_.users_pdk;
  auto& parts = *model_.nested;
  model_.Add(parts, {u"tak", data_type::kNumKey, 0, 0, 0, 0, role_flag::kOwnerKey});
  model_.Add(parts, {u"tdk", data_type::kNumKey, 0, 0, 0, 0, role_flag::kOwnerKey});

  // Users come first since the other tables refer to them. References between tables cause no
  // trouble while creating, as keys run only after all tables and primary keys.
  const std::vector<ArrayDefinition*> arrays{model_.users, model_.root, model_.child, model_.nested};
  Apply(arrays, "create");

  const auto count = [&](const char16_t* query) { return QueryInt(db_, query); };
  // Eight names are listed and eight must be found, so a constraint that is missing or named
  // differently lowers the count.
  EXPECT_EQ(count(u"SELECT count(*)::integer FROM pg_constraint WHERE conname IN ('pk_rt_orders_pdk', "
                  u"'pk_rt_orders_items_psk', 'nk_rt_orders_items_tak', 'nk_rt_orders_items_parts_tak', "
                  u"'nk_rt_orders_items_parts_tdk', 'fk_rt_orders_items_fdk1', 'uk_rt_orders_ath', "
                  u"'uq_rt_orders_f_varc')"),
            8);
  // Seven key fields are declared above: ath in users and orders, tak, tdk and fdk1 in the items,
  // tak and tdk in the parts. Each needs a foreign key that can be deferred.
  EXPECT_EQ(count(u"SELECT count(*)::integer FROM pg_constraint WHERE contype = 'f' AND condeferrable"), 7);
  // Indexes are checked by name too, among them the ones of the child tables that end in _order.
  EXPECT_EQ(count(u"SELECT count(*)::integer FROM pg_indexes WHERE indexname IN ('i_rt_orders_f_numkey', "
                  u"'i_rt_orders_ath', 'i_rt_orders_nr', 'i_rt_orders_items_psk_order', 'i_rt_orders_items_tak', "
                  u"'i_rt_orders_items_fdk1', 'i_rt_orders_items_parts_psk_order')"),
            7);
  // The defaults arrive as declared: apostrophes and trailing blanks kept.
  Execute(u"INSERT INTO rt_orders (pdk) VALUES (1)");
  // The insert names only pdk, so these values come from the column defaults.
  EXPECT_EQ(QueryText(u"SELECT f_varc || '|' || f_text FROM rt_orders"), "it's  |long'text");
  // A char value is padded anyway; the apostrophe is what could break it.
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM rt_orders WHERE f_char = 'a''b'"), 1);
  // The numb shows as 2.50 because its column has scale 2; the dates show the rounding described
  // at their declarations.
  EXPECT_EQ(QueryText(u"SELECT f_time::text || '|' || f_dt::text || '|' || f_dt_ns::text || '|' || f_bool::text || "
                      u"'|' || f_numb::text FROM rt_orders"),
            "1900-01-01 08:05:09.005|2024-01-01 00:00:00|2023-01-02 03:04:05|true|2.50");
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(log_.lines().empty()) << log_.lines().front().text;
}

TEST_F(LiveColumnDdl, OwnerAndUserKeysReferringToEachOtherCommitWhenDeferred) {
  // Users refer to users through this field, which lets two rows point at each other; orders refer
  // to users, and items to orders.
  model_.Add(*model_.users, {u"ath", data_type::kNumKey, 0, 0, kNull | option_flag::kAuthor});
  model_.Add(*model_.root, {u"ath", data_type::kNumKey, 0, 0, kNull | option_flag::kAuthor});
  model_.Add(*model_.child, {u"tak", data_type::kNumKey, 0, 0, 0, 0, role_flag::kOwnerKey});
  const std::vector<ArrayDefinition*> arrays{model_.users, model_.root, model_.child};
  Apply(arrays, "create");
  // Immediate checking refuses a row whose target comes later.
  EXPECT_FALSE(TryExecute(u"INSERT INTO rt_orders_items (psk, tak) VALUES (1, 10)"));
  {
    TransactionScope transaction(db_, &log_, true);
    // The setting lasts only for the current transaction, so it has to follow its start. It
    // affects only constraints created as deferrable.
    Execute(u"SET CONSTRAINTS ALL DEFERRED");
    // The rows go in against the direction of the keys: item 1 names order 10, which names user
    // 20, and users 20 and 21 name each other. No order of inserts could satisfy that last pair
    // one row at a time.
    Execute(u"INSERT INTO rt_orders_items (psk, tak) VALUES (1, 10)");
    Execute(u"INSERT INTO rt_orders (pdk, ath) VALUES (10, 20)");
    Execute(u"INSERT INTO rt_users (pdk, ath) VALUES (20, 21)");
    Execute(u"INSERT INTO rt_users (pdk, ath) VALUES (21, 20)");
    // The deferred keys are checked at this point, when all targets exist.
    EXPECT_TRUE(transaction.Commit());
  }
  // Counted after the scope has ended, so the rows are known to be committed.
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM rt_users"), 2);
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM rt_orders_items"), 1);
}

TEST_F(LiveColumnDdl, AUniqueFieldRefusesASecondNull) {
  model_.Add(*model_.root, {u"code", data_type::kVarc, 10, 0, kNull | option_flag::kUnique});
  Apply({model_.root}, "create");
  Execute(u"INSERT INTO rt_orders (pdk, code) VALUES (1, NULL)");
  // PostgreSQL's plain UNIQUE lets any number of nulls in; the constraint is built with NULLS NOT
  // DISTINCT, under which a second null is a duplicate.
  EXPECT_FALSE(TryExecute(u"INSERT INTO rt_orders (pdk, code) VALUES (2, NULL)"));
  // Both rows are in one statement, so its failure stores neither and x is still free for the next
  // insert.
  EXPECT_FALSE(TryExecute(u"INSERT INTO rt_orders (pdk, code) VALUES (3, 'x'), (4, 'x')"));
  // The comparison respects case: x and X are two values.
  EXPECT_TRUE(TryExecute(u"INSERT INTO rt_orders (pdk, code) VALUES (5, 'x'), (6, 'X')"));
}

TEST_F(LiveColumnDdl, ASetMetadataTextWithAnApostropheIsStoredUnchanged) {
  auto& note = model_.Add(*model_.root, {u"note", data_type::kVarc, 12, 0, kNull});
  auto& flag = model_.Add(*model_.root, {u"flag", data_type::kBool, 0, 0, kNull});
  auto& at = model_.Add(*model_.root, {u"at_time", data_type::kTime, 0, 0, kNull});
  Apply({model_.root}, "create");
  Execute(u"INSERT INTO rt_orders (pdk) VALUES (1)");
  std::u16string update = u"UPDATE rt_orders SET note = ";
  // The field has length 12, so the text is cut after O'Neil's, two blanks and x-. The doubled
  // apostrophes of the literal must not count towards that length.
  ASSERT_TRUE(AppendSqlLiteral(note, settings_, update, u"O'Neil's  x-cut-here"));
  update.append(u", flag = ");
  // The metadata text is upper case; the column must still receive true.
  ASSERT_TRUE(AppendSqlLiteral(flag, settings_, update, u"TRUE"));
  update.append(u", at_time = ");
  // A time without a date lands on 1900-01-01 like a time default, and .25 stays a quarter of a
  // second.
  ASSERT_TRUE(AppendSqlLiteral(at, settings_, update, u"07:05:03.25"));
  update.append(u" WHERE pdk = 1");
  Execute(update);
  EXPECT_EQ(QueryText(u"SELECT note || '|' || flag::text || '|' || at_time::text FROM rt_orders"),
            "O'Neil's  x-|true|1900-01-01 07:05:03.25");
}

// Starts each test from a table in its first declared form, so that Apply later meets a real
// difference between model and database.
class LiveColumnUpgrade : public LiveColumnDdl {
 protected:
  // Creates rt_orders with the field as first declared, then changes the
  // field and applies the upgrade.
  DataFieldDefinition& Create(const ColumnSpec& spec) {
    // The caller gets the model's own field. Changing its length, flags or default through the
    // reference is what the next sync sees as a new declaration.
    DataFieldDefinition& field = model_.Add(*model_.root, spec);
    Apply({model_.root}, "create");
    return field;
  }
};

TEST_F(LiveColumnUpgrade, AVarcIsWidened) {
  auto& field = Create({u"title", data_type::kVarc, 10, 0, kNull});
  Execute(u"INSERT INTO rt_orders (pdk, title) VALUES (1, 'abcdefghij')");
  // Only the model changes here; the column still has length 10 until Apply runs.
  field.length = 40;
  Apply({model_.root}, "widen");
  EXPECT_EQ(QueryInt(db_,
                     u"SELECT character_maximum_length::integer FROM information_schema.columns "
                     u"WHERE table_name = 'rt_orders' AND column_name = 'title'"),
            40);
}

TEST_F(LiveColumnUpgrade, ANumbIsNarrowedAndTheComparisonMarksThePossibleLoss) {
  auto& field = Create({u"amount", data_type::kNumb, 12, 2, kNull});
  // Going from 12 digits to 10 with the same scale leaves two digits fewer before the point.
  field.length = 10;
  ExistingSchema snapshot;
  ASSERT_TRUE(ReadSchema(db_, &log_, snapshot));
  ASSERT_TRUE(snapshot.BuildIndex());
  ASSERT_TRUE(db_.ResetStatement(&log_, false));
  // The comparison is called directly because a Queue counts results but does not keep their bits.
  const uint8_t change =
      CompareWithExistingColumn(field, settings_, snapshot, FindColumn(snapshot, u"rt_orders", u"amount"));
  EXPECT_NE(change & column_change::kMayLoseLength, 0) << int{change};
  // The table has no rows, so narrowing cannot fail on a value that no longer fits.
  Apply({model_.root}, "narrow");
}

TEST_F(LiveColumnUpgrade, NullRowsAreFilledWhenAFieldBecomesNotNull) {
  auto& field = Create({u"state", data_type::kVarc, 10, 0, kNull});
  Execute(u"INSERT INTO rt_orders (pdk, state) VALUES (1, NULL), (2, 'kept')");
  // Clears the nullable flag, which turns the field into a NOT NULL one.
  field.option_flags = 0;
  field.value_spec = ParsedValue::FromText(u"n'a");
  // Set before Apply, because the settings are read while the statements are built.
  settings_.allow_null_replace = true;
  Apply({model_.root}, "not null");
  // string_agg leaves nulls out, so a row that was not filled would give just kept. The row that
  // had a value keeps it.
  EXPECT_EQ(QueryText(u"SELECT string_agg(state, ',' ORDER BY pdk) FROM rt_orders"), "n'a,kept");
}

TEST_F(LiveColumnUpgrade, ADefaultIsChanged) {
  auto& field = Create({u"state", data_type::kVarc, 10, 0, kNull});
  field.value_spec = ParsedValue::FromText(u"old");
  Apply({model_.root}, "set");
  // The apostrophe has to be doubled in the new literal and still compare equal when read back.
  field.value_spec = ParsedValue::FromText(u"new'");
  Apply({model_.root}, "change");
  Execute(u"INSERT INTO rt_orders (pdk) VALUES (1)");
  EXPECT_EQ(QueryText(u"SELECT state FROM rt_orders"), "new'");
  // An empty value means no declared default, so the stored one must be dropped and not replaced.
  field.value_spec = std::monostate{};
  Apply({model_.root}, "drop");
}

TEST_F(LiveColumnUpgrade, AUniqueConstraintIsAddedAndRemoved) {
  auto& field = Create({u"code", data_type::kVarc, 10, 0, kNull});
  field.option_flags |= option_flag::kUnique;
  Apply({model_.root}, "add unique");
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM pg_constraint WHERE conname = 'uq_rt_orders_code'"), 1);
  // The complement is computed as an int and cast back to the width of the flags before it is
  // applied.
  field.option_flags &= static_cast<uint8_t>(~option_flag::kUnique);
  Apply({model_.root}, "remove unique");
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM pg_constraint WHERE conname = 'uq_rt_orders_code'"), 0);
}

TEST_F(LiveColumnUpgrade, AUniqueColumnRetypedRebuildsItsConstraint) {
  auto& field = Create({u"code", data_type::kVarc, 20, 0, kNull | option_flag::kUnique});
  // A shorter length asks for a rebuild, which takes the unique constraint down and puts it up
  // again around the change of type.
  field.length = 10;
  // Looked at but not run, so the Apply below still finds the whole change to do.
  const Queue queue = Sync({model_.root});
  const std::string text = queue.Text();
  EXPECT_NE(text.find("DROP CONSTRAINT uq_rt_orders_code"), std::string::npos) << text;
  // The constraint must return with NULLS NOT DISTINCT, or a second null would be accepted after
  // the upgrade.
  EXPECT_NE(text.find("ADD CONSTRAINT uq_rt_orders_code UNIQUE NULLS NOT DISTINCT (code)"), std::string::npos) << text;
  Apply({model_.root}, "retype");
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM pg_constraint WHERE conname = 'uq_rt_orders_code'"), 1);
}

TEST_F(LiveColumnUpgrade, TheEmailSystemColumnIsRenamedToTheMappedFieldWithItsData) {
  // Unmapped: the users area has the system column, which the resolver names.
  const std::u16string system(UserAttributeColumn(model_.test.context().references(), ReferencedField::kEmail));
  ASSERT_EQ(system, u"__email__");
  Apply({model_.users}, "create");
  // The fixture creates declared fields only, so the system column is added by hand, with the type
  // the mapped field will have.
  Execute(u"ALTER TABLE rt_users ADD " + system + u" VarChar(200) NULL");
  Execute(u"INSERT INTO rt_users (pdk, __email__) VALUES (1, 'a@example.org')");
  auto& mail = model_.Add(*model_.users, {u"mail", data_type::kVarc, 200, 0, kNull, 0, role_flag::kUserMapped});
  // The field carries the mapped role flag, and the reference slot must point at it as well;
  // together they tie it to the system column.
  model_.test.context().references().Field(ReferencedField::kEmail) = &mail;
  const Queue queue = Sync({model_.users});
  // Compared as a whole: one rename and nothing else. An ADD would leave the data behind in the
  // old column, and an ALTER would mean that the types do not match.
  EXPECT_EQ(queue.Text(), "ALTER TABLE rt_users RENAME COLUMN __email__ TO mail\n");
  Apply({model_.users}, "rename");
  // The address was stored before the rename, so finding it under the new name proves that the
  // data moved along.
  EXPECT_EQ(QueryText(u"SELECT mail FROM rt_users"), "a@example.org");
  EXPECT_EQ(QueryInt(db_,
                     u"SELECT count(*)::integer FROM information_schema.columns WHERE table_name = 'rt_users' "
                     u"AND column_name = '__email__'"),
            0);
  // With both columns there, nothing is renamed.
  Execute(u"ALTER TABLE rt_users ADD __email__ VarChar(200) NULL");
  // The field is found under its own name, so no system name is looked up. The extra column
  // belongs to no declared field and is left alone.
  EXPECT_TRUE(Sync({model_.users}).Empty());
}

}  // namespace
}  // namespace vantorel
