/*
 * Declares the history table column by column as a table definition, from which DDL can be
 * produced. The caller owns the result.
 */
#include "definitions/document_procedures/history_table.h"

#include "database/ddl/sql_table_def.h"
#include "database/ddl/sql_type_code.h"

namespace vantorel {
// Keeps the stem's case, unlike DocumentRoutineName: "Order" gives "ht_Order".
std::u16string HistoryTableName(std::u16string_view stem) {
  std::u16string name = u"ht_";
  name += stem;
  return name;
}

std::unique_ptr<SqlTableDef> HistoryTableDeclaration(std::u16string_view stem, const HistoryTableOptions& options) {
  auto table = std::make_unique<SqlTableDef>(0, options.dialect, HistoryTableName(stem), options.foreign_keys, false);
  table->SetShortDateTime(false);
  using C = SqlColumnDef;
  table->AddColumn(u"__histid__", kSqlBigInt, 0, C::kIdentity | C::kPrimaryKey);
  // Indexed but not unique, as a document has a row for each saved version.
  table->AddColumn(u"dkey", kSqlBigInt, 0, C::kIndexed | C::kDescending);
  table->AddColumn(u"userid", kSqlBigInt, 0, C::kIndexed);
  table->AddColumn(u"__histdt__", kSqlDateTime, 0, C::kIndexed | C::kClustered);
  // The default matters: kHistoryRowColumns leaves version out, so an insert with those columns
  // relies on it to satisfy NOT NULL.
  table->AddColumn(u"version", kSqlVarChar, 32, 0).default_value = options.folder_version;
  table->AddColumn(u"label", kSqlVarChar, 200, C::kNullable);
  table->AddColumn(u"date", kSqlDateTime, 0, C::kNullable);
  table->AddColumn(u"optiona", kSqlBit, 0, C::kNullable);
  table->AddColumn(u"optionb", kSqlBit, 0, C::kNullable);
  table->AddColumn(u"numkey", kSqlBigInt, 0, C::kNullable);
  table->AddColumn(u"impersonate", kSqlBigInt, 0, C::kNullable | C::kIndexed);
  return table;
}

}  // namespace vantorel
