// Names a field's DDL would write are checked first: a bad name or a derived
// name too long for the dialect is refused with its message naming the
// culprit, and nothing is written or queued.
#include <gtest/gtest.h>

#include "column_model.h"
#include "database/ddl/sql_statement_list.h"
#include "database/ddl/sql_table_def.h"
#include "database/schema/existing_schema_fill.h"
#include "definitions/columns/column_constraints.h"
#include "definitions/columns/column_definition.h"
#include "definitions/columns/column_indexes.h"

namespace vantorel {
namespace {

using test_support::ColumnModel;
using test_support::DefinitionLog;

// What one run of the builders leaves behind: written is the answer of AppendColumnDefinition, and
// the lists and texts are the outputs BuildConstraints and BuildIndexes fill. An empty list
// therefore means that builder queued nothing.
struct QueuedNames {
  bool written;
  SqlStatementList keys;
  std::u16string primary_key;
  std::u16string drops;
  SqlStatementList indexes;
  std::u16string index_drops;
};

// Runs the column, constraint and index builders over one field against one snapshot that no
// column was added to. The later builders run even when the column is refused, so a single bad
// name can be logged more than once.
QueuedNames BuildAll(const DataFieldDefinition& field, uint8_t dialect) {
  QueuedNames queued;
  ExistingSchema snapshot;
  EXPECT_TRUE(ExistingSchemaFill().Fill(snapshot, dialect));
  const auto settings = ColumnModel::Settings(dialect);
  std::u16string definition;
  queued.written = AppendColumnDefinition(field, settings, dialect, definition);
  // The answer and the text have to agree: a refused column leaves the definition empty, an
  // accepted one puts something in it.
  EXPECT_EQ(definition.empty(), !queued.written);
  // The answers of the next two builders are dropped; the tests judge them by the lists they fill
  // and by the log.
  bool first_drop = true;
  (void)BuildConstraints(field, settings, dialect, queued.keys, queued.primary_key, queued.drops, first_drop, snapshot,
                         true, false);
  bool first_index_drop = true;
  (void)BuildIndexes(field, dialect, queued.indexes, queued.index_drops, first_index_drop, snapshot, true, false,
                     false);
  return queued;
}

TEST(ColumnNames, AColumnNameWithABlankIsRefusedNamingTheField) {
  for (uint8_t dialect : {kDialectSqlServer, kDialectPostgreSql}) {
    ColumnModel model;
    // The indexed and unique flags matter here: without them the key and index lists could be
    // empty for want of anything to queue, and the checks below would prove nothing about the
    // name.
    auto& field = model.Add(*model.root, {u"bad name", data_type::kVarc, 10, 0,
                                          option_flag::kNullable | option_flag::kIndexed | option_flag::kUnique});
    const QueuedNames queued = BuildAll(field, dialect);
    EXPECT_FALSE(queued.written);
    EXPECT_TRUE(queued.keys.Empty());
    EXPECT_TRUE(queued.indexes.Empty());
    // BuildAlterColumn is not part of BuildAll. It returns its statement, so a refusal shows as
    // empty text, and its message lands in the log read below.
    EXPECT_TRUE(BuildAlterColumn(field, ColumnModel::Settings(dialect), dialect, true, true).empty());
    const auto& entries = model.test.log().entries;
    // A loop over an empty log would pass without checking anything, hence this assert. The number
    // of entries is left open; what counts is that each one names the same field.
    ASSERT_FALSE(entries.empty());
    for (const auto& entry : entries)
      EXPECT_EQ(entry, (DefinitionLog::Entry{kMsgBadDefinitionName, "rt_orders.bad name"}));
  }
}

TEST(ColumnNames, ADerivedIndexNamePastSixtyThreeBytesIsRefusedOnPostgresOnly) {
  // "i_rt_orders_" + 52 characters is 64 characters; the column itself fits.
  const std::u16string column(52, u'c');
  // Each dialect gets its own model and so its own log; otherwise the PostgreSQL refusal would
  // break the empty-log check for SQL Server at the end.
  ColumnModel postgres_model;
  auto& on_postgres = postgres_model.Add(
      *postgres_model.root, {column, data_type::kVarc, 10, 0, option_flag::kNullable | option_flag::kIndexed});
  const QueuedNames refused = BuildAll(on_postgres, kDialectPostgreSql);
  EXPECT_TRUE(refused.written);  // the column itself is fine
  EXPECT_TRUE(refused.indexes.Empty());
  EXPECT_TRUE(refused.keys.Empty());
  const auto& entries = postgres_model.test.log().entries;
  ASSERT_FALSE(entries.empty());
  const std::string place = "rt_orders." + std::string(52, 'c');
  // The message gives the derived name first, then the field it came from in parentheses, because
  // the 64-character name itself appears nowhere in the definition.
  EXPECT_EQ(entries.front(), (DefinitionLog::Entry{kMsgDefinitionNameTooLong,
                                                   "i_rt_orders_" + std::string(52, 'c') + " (" + place + ")"}));

  ColumnModel sql_server_model;
  auto& on_sql_server = sql_server_model.Add(
      *sql_server_model.root, {column, data_type::kVarc, 10, 0, option_flag::kNullable | option_flag::kIndexed});
  const QueuedNames accepted = BuildAll(on_sql_server, kDialectSqlServer);
  // The same 64-character name is queued here as one index, without a message.
  EXPECT_EQ(accepted.indexes.Size(), 1u);
  EXPECT_TRUE(sql_server_model.test.log().entries.empty());
}

}  // namespace
}  // namespace vantorel
