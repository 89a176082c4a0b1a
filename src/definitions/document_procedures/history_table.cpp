#include "definitions/document_procedures/history_table.h"

#include "database/ddl/sql_table_def.h"
#include "database/ddl/sql_type_code.h"

namespace vantorel {
namespace {

SqlColumnDef& Add(SqlTableDef& table, std::u16string_view name, uint8_t type_code, uint16_t size, uint8_t flags) {
  SqlColumnDef& column = table.Column(table.AddColumns(1));
  column.name = name;
  column.type_code = type_code;
  column.size = size;
  column.flags = flags;
  return column;
}

}  // namespace

std::u16string HistoryTableName(std::u16string_view stem) {
  std::u16string name = u"ht_";
  name += stem;
  return name;
}

std::unique_ptr<SqlTableDef> HistoryTableDeclaration(std::u16string_view stem, const HistoryTableOptions& options) {
  auto table = std::make_unique<SqlTableDef>(0, options.dialect, HistoryTableName(stem), options.foreign_keys, false);
  table->SetShortDateTime(false);
  using C = SqlColumnDef;
  Add(*table, u"__histid__", kSqlBigInt, 0, C::kIdentity | C::kPrimaryKey);
  Add(*table, u"dkey", kSqlBigInt, 0, C::kIndexed | C::kDescending);
  Add(*table, u"userid", kSqlBigInt, 0, C::kIndexed);
  Add(*table, u"__histdt__", kSqlDateTime, 0, C::kIndexed | C::kClustered);
  Add(*table, u"version", kSqlVarChar, 32, 0).default_value = options.folder_version;
  Add(*table, u"label", kSqlVarChar, 200, C::kNullable);
  Add(*table, u"date", kSqlDateTime, 0, C::kNullable);
  Add(*table, u"optiona", kSqlBit, 0, C::kNullable);
  Add(*table, u"optionb", kSqlBit, 0, C::kNullable);
  Add(*table, u"numkey", kSqlBigInt, 0, C::kNullable);
  Add(*table, u"impersonate", kSqlBigInt, 0, C::kNullable | C::kIndexed);
  return table;
}

}  // namespace vantorel
