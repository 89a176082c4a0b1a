#pragma once
// One column of a declared table (SqlTableDef): what the server wants the
// column to be, and the DDL written from it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/ddl/sql_type_code.h"

namespace vantorel {

class ExistingSchema;
class SqlStatementList;
class SqlTableDef;

struct SqlColumnDef {
  // Flag bits.
  static constexpr uint8_t kNullable = 0x01;
  static constexpr uint8_t kPrimaryKey = 0x02;
  static constexpr uint8_t kIndexed = 0x04;     // has an index of its own
  static constexpr uint8_t kDescending = 0x08;  // that index is descending
  static constexpr uint8_t kIdentity = 0x10;
  static constexpr uint8_t kClustered = 0x20;       // that index is clustered (SQL Server only)
  static constexpr uint8_t kNotUnicode = 0x40;      // ANSI text even in a Unicode table
  static constexpr uint8_t kQuietNarrowing = 0x80;  // a narrowing change is not reported

  const std::u16string& Name() const { return name; }

  // Copies name, default, type code, size, flags, the owning table and the
  // referenced column; the previous name and the foreign-key group stay.
  void CopyFrom(const SqlColumnDef& other);

  // Appends the column definition in the owning table's dialect: name and
  // type; unless `type_only`, the identity clause, NULL or NOT NULL and,
  // unless `without_default`, the DEFAULT clause. `unicode` applies only when
  // the column is not marked kNotUnicode.
  void AppendDefinition(std::u16string& text, bool unicode, bool without_default, bool type_only,
                        bool short_date_time) const;

  // Brings the column's own index "i_<table>_<column>" in line: with a
  // snapshot (and rebuild off) an existing index is kept, dropped (through
  // `drop_text`, see AppendDropIndex) or recreated, and the index of a
  // renamed column is renamed; then the CREATE INDEX statement of an indexed
  // column goes into `index_list`. `drop_text` and `first_drop` may be null
  // only without a snapshot. Answers whether anything was queued or dropped.
  bool AppendIndex(std::u16string_view table_name, SqlStatementList& index_list, std::u16string* drop_text,
                   bool* first_drop, ExistingSchema* snapshot, bool rebuild, bool type_changed) const;

  std::u16string name;
  std::u16string previous_name;                 // empty when the column was never renamed
  std::optional<std::u16string> default_value;  // as written in the definition, without quotes
  uint8_t type_code = kSqlBigInt;
  uint8_t foreign_key_group = 0;  // 0: a key of its own; equal non-zero groups form one key
  uint16_t size = 0;              // length of text and binary types, precision of Numeric
  uint8_t flags = 0;
  SqlTableDef* table = nullptr;
  const SqlColumnDef* referenced_column = nullptr;
};

}  // namespace vantorel
