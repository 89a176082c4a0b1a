#pragma once
// A snapshot of what a database already holds: routine and view texts,
// tables, columns with their stored types, constraints, plain indexes and
// the primary keys the table is clustered on, each set read in one block fetch (ReadSchema) and then indexed by
// name. The DDL generators compare what they want against it and queue only
// the statements that make a difference.
//
// Life cycle: built empty, read once, indexed once (BuildIndex), used, then
// cleared. A snapshot belongs to one thread.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "database/ddl/sql_column_ref.h"
#include "database/schema/column_buffer_set.h"
#include "database/schema/schema_name_maps.h"
#include "database/schema/stored_type_codes.h"

namespace vantorel {

class ExistingSchema {
 public:
  // What the lookups answer for a name that is not there.
  static constexpr uint32_t kNotFound = UINT32_MAX;

  ExistingSchema();
  ~ExistingSchema();
  ExistingSchema(const ExistingSchema&) = delete;
  ExistingSchema& operator=(const ExistingSchema&) = delete;

  // Groups the text rows (continuation counts), fills the seven maps and, for
  // PostgreSQL, derives the stored type codes and lengths from the data_type
  // texts. False when a PostgreSQL column has a data_type without a code (it
  // gets code 0; every other column is still indexed).
  [[nodiscard]] bool BuildIndex();

  // Whether `text` equals the stored text that starts at `first_row` of a
  // text-rows or column-rows set. `skip` is the number of wrapper characters
  // expected around the stored text (0 for routines and views, 1 or 2 for
  // column defaults); a stored text exactly two characters longer than that is
  // compared with one more wrapper character at each end.
  static bool IsSameRoutineText(const ColumnBufferSet& rows, uint32_t first_row, std::u16string_view text,
                                uint32_t skip);

  // Frees every row set, empties the maps and sets the dialect to 0.
  void Clear();

  // The row index of an object, or kNotFound. Names compare exactly.
  uint32_t FindProcedure(std::u16string_view name) const { return Find(procedure_map_, name); }
  uint32_t FindFunction(std::u16string_view name) const { return Find(function_map_, name); }
  uint32_t FindTable(std::u16string_view name) const { return Find(table_map_, name); }
  uint32_t FindView(std::u16string_view name) const { return Find(view_map_, name); }
  uint32_t FindConstraint(std::u16string_view name) const { return Find(constraint_map_, name); }
  uint32_t FindColumn(const SqlColumnRef& ref) const { return Find(column_map_, ref); }
  uint32_t FindIndex(const SqlColumnRef& ref) const { return Find(index_map_, ref); }
  // Whether `table` has an index named `index`, both named as written.
  bool HasIndexNamed(std::u16string_view table, std::u16string_view index) const;
  // The views that read the table or view `name` directly (PostgreSQL only;
  // empty when the set was not read).
  std::vector<std::u16string_view> ViewsReading(std::u16string_view name) const;
  // Whether the table is clustered on its primary key `key`: on SQL Server
  // the key is the clustered index, on PostgreSQL the table was clustered on
  // the key's index (CLUSTER ... USING / ALTER TABLE ... CLUSTER ON). Names
  // compare exactly.
  bool IsClusteredOnKey(std::u16string_view table, std::u16string_view key) const;

  // 1 SQL Server, 2 PostgreSQL, 0 not read.
  uint8_t dialect = 0;
  // Null when the set's count query counted no rows.
  std::unique_ptr<ColumnBufferSet> procedures;   // text rows: name, text
  std::unique_ptr<ColumnBufferSet> functions;    // text rows: name, text
  std::unique_ptr<ColumnBufferSet> views;        // text rows: name, definition
  std::unique_ptr<ColumnBufferSet> tables;       // name rows: table
  std::unique_ptr<ColumnBufferSet> columns;      // column rows
  std::unique_ptr<ColumnBufferSet> constraints;  // name-pair rows: table, constraint
  std::unique_ptr<ColumnBufferSet> indexes;      // name-pair rows: table, index
  // PostgreSQL: name-pair rows: view, a table or view it reads.
  std::unique_ptr<ColumnBufferSet> view_reads;
  // name-pair rows: table, primary key the table is clustered on.
  std::unique_ptr<ColumnBufferSet> clustered_keys;

 private:
  static uint32_t Find(const SchemaNameMap& map, std::u16string_view name);
  static uint32_t Find(const SchemaPairMap& map, const SqlColumnRef& ref);
  // Groups consecutive rows with the same name into one text and maps the
  // name to the group's first row (the first group of a name wins).
  static void IndexTexts(ColumnBufferSet* rows, SchemaNameMap& map);
  void IndexColumns();
  // PostgreSQL: stored type codes and lengths from the data_type texts.
  [[nodiscard]] bool DerivePostgresTypes();

  SchemaNameMap procedure_map_;
  SchemaNameMap function_map_;
  SchemaNameMap table_map_;
  SchemaNameMap view_map_;
  SchemaNameMap constraint_map_;
  SchemaPairMap column_map_;
  SchemaPairMap index_map_;
};

}  // namespace vantorel
