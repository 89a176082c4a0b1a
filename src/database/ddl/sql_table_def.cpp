/*
 * Holds the table description in memory: a flag byte that also packs the dialect, and a list of
 * columns. The constructor and AddColumn both grow that list through AddColumns, which links each
 * column back to its table. Columns are only appended, so the positions kept in the two unique
 * index lists stay valid.
 */
#include "database/ddl/sql_table_def.h"

#include "database/odbc/db_connect_params.h"

namespace vantorel {

size_t MaxIdentifierLength(uint8_t dialect) { return dialect == kDialectSqlServer ? 128 : 63; }

// The dialect occupies bits 3 and 4, so it must fit in 0 to 3; a dialect value of 2 with foreign
// keys gives 0x10 | 0x04 = 0x14.
SqlTableDef::SqlTableDef(size_t column_count, uint8_t dialect, std::u16string name, bool foreign_keys,
                         bool clustered_primary_key)
    : flags_(static_cast<uint8_t>(((dialect << kDialectShift) & kDialectMask) | (foreign_keys ? kForeignKeys : 0) |
                                  (clustered_primary_key ? kClusteredPrimaryKey : 0))),
      name_(std::move(name)) {
  AddColumns(column_count);
}

SqlTableDef::~SqlTableDef() = default;

size_t SqlTableDef::AddColumns(size_t count) {
  const size_t first = columns_.size();
  columns_.reserve(first + count);
  for (size_t i = 0; i < count; ++i) {
    // Each column has its own allocation, so growing the vector moves only pointers and references
    // to columns stay valid.
    auto column = std::make_unique<SqlColumnDef>();
    column->table = this;
    columns_.push_back(std::move(column));
  }
  return first;
}

SqlColumnDef& SqlTableDef::AddColumn(std::u16string_view name, uint8_t type_code, uint16_t size, uint8_t flags) {
  SqlColumnDef& column = Column(AddColumns(1));
  column.name = name;
  column.type_code = type_code;
  column.size = size;
  column.flags = flags;
  return column;
}

void SqlTableDef::SetShortDateTime(bool on) {
  flags_ = static_cast<uint8_t>(on ? flags_ | kShortDateTime : flags_ & ~kShortDateTime);
}

void SqlTableDef::SetDialect(uint8_t dialect) {
  // The old dialect bits are cleared first, since OR alone would merge the two values: 1 and 2
  // would become 3.
  flags_ = static_cast<uint8_t>((flags_ & ~kDialectMask) | ((dialect << kDialectShift) & kDialectMask));
}

void SqlTableDef::SetUniqueNullsNotDistinct(bool on) {
  flags_ = static_cast<uint8_t>(on ? flags_ | kUniqueNullsNotDistinct : flags_ & ~kUniqueNullsNotDistinct);
}

bool SqlTableDef::AddUniqueIndexColumn(size_t position) {
  if (position >= columns_.size()) return false;
  unique_index_columns_.push_back(position);
  return true;
}

bool SqlTableDef::AddPrimaryUniqueIndexColumn(size_t position) {
  if (position >= columns_.size()) return false;
  primary_unique_index_columns_.push_back(position);
  return true;
}

}  // namespace vantorel
