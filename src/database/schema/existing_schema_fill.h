#pragma once
// Fills a snapshot from rows given in code instead of a catalogue read: the
// rows are laid out exactly as the readers lay them out (texts cut into
// 4000-character rows, one row set per kind) and then indexed with
// BuildIndex. For tests of the code that compares against a snapshot.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/schema/existing_schema.h"

namespace vantorel {

// One stored column as a catalogue gives it.
struct StoredColumn {
  std::u16string table;
  std::u16string column;
  uint8_t type_code = kStoredTypeUnknown;  // SQL Server's xtype; PostgreSQL derives it from data_type
  std::u16string data_type;                // PostgreSQL's data_type text
  std::u16string default_name;             // SQL Server's default constraint
  std::optional<int32_t> length;
  std::optional<uint8_t> precision;
  std::optional<uint8_t> scale;
  bool nullable = true;
  bool identity = false;
  std::optional<std::u16string> default_text;
};

class ExistingSchemaFill {
 public:
  void AddProcedure(std::u16string_view name, std::u16string_view text);
  void AddFunction(std::u16string_view name, std::u16string_view text);
  void AddView(std::u16string_view name, std::u16string_view text);
  void AddTable(std::u16string_view name);
  void AddColumn(const StoredColumn& column);
  void AddConstraint(std::u16string_view table, std::u16string_view name);
  void AddIndex(std::u16string_view table, std::u16string_view name);
  // `view` reads `table` (a table or a view).
  void AddViewRead(std::u16string_view view, std::u16string_view table);
  // `table` is clustered on its primary key `key`.
  void AddClusteredKey(std::u16string_view table, std::u16string_view key);

  // Clears `schema`, gives it `dialect` and the rows added so far (in the
  // order added), and indexes it. Answers BuildIndex's answer; false also when
  // the arrays cannot be obtained.
  [[nodiscard]] bool Fill(ExistingSchema& schema, uint8_t dialect) const;

 private:
  struct TextRow {
    std::u16string name;
    std::u16string text;
  };
  static void AddText(std::vector<TextRow>& rows, std::u16string_view name, std::u16string_view text);

  std::vector<TextRow> procedures_;
  std::vector<TextRow> functions_;
  std::vector<TextRow> views_;
  std::vector<std::u16string> tables_;
  std::vector<StoredColumn> columns_;
  std::vector<std::pair<std::u16string, std::u16string>> constraints_;
  std::vector<std::pair<std::u16string, std::u16string>> indexes_;
  std::vector<std::pair<std::u16string, std::u16string>> view_reads_;
  std::vector<std::pair<std::u16string, std::u16string>> clustered_keys_;
};

}  // namespace vantorel
