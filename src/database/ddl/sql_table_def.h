#pragma once
// A table the server creates and keeps up to date, described in memory, and
// the DDL written from it: CREATE TABLE, the primary and foreign keys (as
// separate ALTER TABLE statements), the unique indexes and the column
// indexes. Against an ExistingSchema the key and index builders skip what the
// database already holds and drop what it holds but no longer needs.
//
// Names from the description are written as plain identifiers; CheckDefinition
// refuses a description whose names or numeric defaults cannot be written so.
// A table belongs to one thread; it is filled in, used once and destroyed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "database/ddl/sql_column_def.h"

namespace NSquemot {
class GeneralLog;
}

namespace vantorel {

class ExistingSchema;
class SqlStatementList;

// Messages of the description checks; the detail names the culprit.
inline constexpr uint32_t kMsgBadDefinitionName = 1000980;
inline constexpr uint32_t kMsgDefinitionNameTooLong = 1000981;
inline constexpr uint32_t kMsgBadNumericDefault = 1000982;

// The longest name each dialect keeps: PostgreSQL 63 bytes, SQL Server 128
// characters; another dialect takes the shorter.
size_t MaxIdentifierLength(uint8_t dialect);

class SqlTableDef {
 public:
  // Flag bits.
  static constexpr uint8_t kShortDateTime = 0x01;
  static constexpr uint8_t kClusteredPrimaryKey = 0x02;
  static constexpr uint8_t kForeignKeys = 0x04;
  static constexpr uint8_t kDialectMask = 0x18;
  static constexpr int kDialectShift = 3;
  static constexpr uint8_t kUniqueNullsNotDistinct = 0x20;

  // A table of `column_count` empty columns, each pointing back to it.
  SqlTableDef(size_t column_count, uint8_t dialect, std::u16string name, bool foreign_keys, bool clustered_primary_key);
  ~SqlTableDef();
  SqlTableDef(const SqlTableDef&) = delete;
  SqlTableDef& operator=(const SqlTableDef&) = delete;

  // Appends `count` empty columns; answers the position of the first.
  size_t AddColumns(size_t count);
  // Appends one column of the given name, type code, size and flags.
  SqlColumnDef& AddColumn(std::u16string_view name, uint8_t type_code, uint16_t size, uint8_t flags);
  // Columns keep their address for the table's life, so other tables may
  // reference them.
  SqlColumnDef& Column(size_t position) { return *columns_[position]; }
  const SqlColumnDef& Column(size_t position) const { return *columns_[position]; }
  size_t ColumnCount() const { return columns_.size(); }
  const std::u16string& Name() const { return name_; }

  uint8_t flags() const { return flags_; }
  uint8_t dialect() const { return (flags_ & kDialectMask) >> kDialectShift; }
  bool short_date_time() const { return (flags_ & kShortDateTime) != 0; }
  void SetShortDateTime(bool on);
  // Moves the table to another dialect (a table declared once and compared
  // with databases of both dialects).
  void SetDialect(uint8_t dialect);
  // Whether the unique indexes treat NULLs as equal, as SQL Server's always
  // do: PostgreSQL then writes them NULLS NOT DISTINCT.
  bool unique_nulls_not_distinct() const { return (flags_ & kUniqueNullsNotDistinct) != 0; }
  void SetUniqueNullsNotDistinct(bool on);

  // Members of the unique index "i_<name>_unique", and of "pki_<name>_unique",
  // by column position, in index order. A position past the last column is
  // refused (false).
  [[nodiscard]] bool AddUniqueIndexColumn(size_t position);
  [[nodiscard]] bool AddPrimaryUniqueIndexColumn(size_t position);
  const std::vector<size_t>& unique_index_columns() const { return unique_index_columns_; }
  const std::vector<size_t>& primary_unique_index_columns() const { return primary_unique_index_columns_; }

  // Whether every name the table's DDL would write is a plain identifier
  // within the dialect's length (the table, the columns, their previous names,
  // the referenced tables and columns, and the derived key and index names),
  // and every default of a numeric type is a number. The first fault is
  // logged (1000980, 1000981 or 1000982, with the name) and answers false.
  [[nodiscard]] bool CheckDefinition(NSquemot::GeneralLog* log) const;

  // Appends "CREATE TABLE <name> (" and the column definitions (no closing
  // parenthesis), and queues the column indexes, the keys and the unique
  // indexes. `first` (may be null) is cleared when the first column is
  // written.
  void AppendCreate(std::u16string& text, bool* first, SqlStatementList& index_list, SqlStatementList& key_list,
                    bool unicode) const;
  // The whole CREATE TABLE statement; keys and indexes as AppendCreate.
  std::u16string CreateStatement(SqlStatementList& index_list, SqlStatementList& key_list, bool unicode) const;

  // Queues one ALTER TABLE ... ADD statement for the primary key and the
  // foreign keys the snapshot lacks (all of them without a snapshot or with
  // `rebuild`), then SET WITHOUT CLUSTER on PostgreSQL for a nonclustered
  // primary key. A nonclustered key the snapshot holds with its table
  // clustered on it gets SET WITHOUT CLUSTER on PostgreSQL, and on SQL Server
  // is dropped (on `drop_list`, when given) and added again NONCLUSTERED.
  // Foreign keys the snapshot holds but the table no longer wants are dropped
  // in one statement on `drop_list` (when given). Answers whether anything was
  // queued.
  bool AppendKeys(SqlStatementList& key_list, const ExistingSchema* snapshot, bool rebuild,
                  SqlStatementList* drop_list) const;
  // Queues CREATE UNIQUE INDEX for "i_<name>_unique" and "pki_<name>_unique"
  // when they have columns and the snapshot lacks them (on PostgreSQL ending
  // in " NULLS NOT DISTINCT" when unique_nulls_not_distinct). Answers whether
  // anything was queued.
  bool AppendUniqueIndexes(SqlStatementList& index_list, const ExistingSchema* snapshot, bool rebuild) const;

  // Comparison with the stored table of a snapshot (table_comparison.cpp).
  //
  // Compares every column with its stored row and queues what differs: new
  // columns into `add_text` (set to "ALTER TABLE <name> ADD " on entry while
  // `first_add` is set; `first_add` is cleared by the first new column),
  // renames, default drops, ALTER COLUMN and default sets into
  // `column_changes`, then the column indexes, keys and unique indexes.
  // Indexes to drop go into `drop_index_text` (see AppendDropIndex). With
  // `rebuild` keys, indexes and defaults are queued again as for a new table.
  // `non_standard` and `length_or_precision` (may be null) are set, never
  // cleared, when a column's type change is of another kind or may lose
  // length. Answers whether anything was queued.
  bool CompareWithExisting(std::u16string& add_text, SqlStatementList& column_changes, SqlStatementList& index_list,
                           SqlStatementList& key_list, std::u16string& drop_index_text, bool& first_add,
                           bool& first_drop, ExistingSchema& snapshot, bool unicode, bool rebuild,
                           SqlStatementList* foreign_key_drops, bool* non_standard, bool* length_or_precision) const;
  // CompareWithExisting without rebuild; the ADD statement goes to
  // `table_list` and the DROP INDEX statement to `drop_list`, each only when
  // it names something.
  bool QueueAlter(SqlStatementList& table_list, SqlStatementList& column_changes, SqlStatementList& index_list,
                  SqlStatementList& key_list, SqlStatementList& drop_list, ExistingSchema& snapshot, bool unicode,
                  SqlStatementList* foreign_key_drops) const;
  // As QueueAlter, but the ADD statement is handed back through
  // `add_statement`, which stays untouched when no column is new.
  bool BuildAlter(std::u16string* add_statement, SqlStatementList& column_changes, SqlStatementList& index_list,
                  SqlStatementList& key_list, SqlStatementList& drop_list, ExistingSchema& snapshot, bool unicode,
                  SqlStatementList* foreign_key_drops) const;

 private:
  uint8_t flags_;
  std::u16string name_;
  std::vector<std::unique_ptr<SqlColumnDef>> columns_;
  std::vector<size_t> unique_index_columns_;
  std::vector<size_t> primary_unique_index_columns_;
};

}  // namespace vantorel
