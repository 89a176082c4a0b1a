/*
 * Turns rows collected in code into the column-wise arrays of an ExistingSchema, with row states
 * and length indicators set as a block fetch would set them. The Add methods only append to
 * vectors; Fill clears the target, sizes one row set per kind from those vectors, copies the cells
 * and has the snapshot index itself. Fill changes none of the collected rows, so one filler can
 * fill several snapshots, also for different dialects. When it fails before indexing, the snapshot
 * keeps the sets made so far, with empty maps.
 */
#include "database/schema/existing_schema_fill.h"

#include <sqlext.h>

#include <algorithm>

#include "database/odbc/db_connect_params.h"

namespace vantorel {
namespace {

// Copies `value` into a cell as a driver would: cut to the cell, terminated,
// the indicator giving the full length in bytes.
template <size_t Units>
void Put(char16_t (&cell)[Units], SQLLEN& indicator, std::u16string_view value) {
  // One unit stays free for the terminator: a cell of 5 units keeps 4 characters of a 7-character
  // value, while the indicator says 14 bytes.
  const size_t n = std::min(value.size(), Units - 1);
  std::copy_n(value.begin(), n, cell);
  cell[n] = 0;
  indicator = static_cast<SQLLEN>(value.size() * sizeof(char16_t));
}

// An absent value leaves both the cell and its indicator as Create made them; no null indicator is
// written here.
template <typename T>
void PutNumber(T* values, SQLLEN* indicators, uint32_t row, std::optional<T> value) {
  if (!value) return;
  values[row] = *value;
  indicators[row] = sizeof(T);
}

// One name row per entry, with the second name when the layout has one.
std::unique_ptr<ColumnBufferSet> NamePairs(const std::vector<std::pair<std::u16string, std::u16string>>& pairs) {
  // Null means either no pairs or no memory for them; Fill tells the two apart by looking at the
  // source vector.
  if (pairs.empty()) return nullptr;
  auto set = ColumnBufferSet::Create(RowLayout::kNamePairRows, static_cast<uint32_t>(pairs.size()));
  if (!set) return nullptr;
  for (uint32_t row = 0; row < set->rows; ++row) {
    set->row_status[row] = SQL_ROW_SUCCESS;
    Put(set->name[row], set->name_length[row], pairs[row].first);
    Put(set->second_name[row], set->second_name_length[row], pairs[row].second);
  }
  return set;
}

}  // namespace

// The loop tests at its end, so an empty text still gives one row and its name is not lost. A text
// of 9000 characters gives rows of 4000, 4000 and 1000; one of exactly 8000 gives two, without an
// empty third. Indexing joins consecutive rows of one name, so two texts added back to back under
// the same name become one.
void ExistingSchemaFill::AddText(std::vector<TextRow>& rows, std::u16string_view name, std::u16string_view text) {
  size_t position = 0;
  do {
    rows.push_back({std::u16string(name), std::u16string(text.substr(position, ColumnBufferSet::kTextRowChars))});
    position += ColumnBufferSet::kTextRowChars;
  } while (position < text.size());
}

void ExistingSchemaFill::AddProcedure(std::u16string_view name, std::u16string_view text) {
  AddText(procedures_, name, text);
}

void ExistingSchemaFill::AddFunction(std::u16string_view name, std::u16string_view text) {
  AddText(functions_, name, text);
}

void ExistingSchemaFill::AddView(std::u16string_view name, std::u16string_view text) { AddText(views_, name, text); }

void ExistingSchemaFill::AddTable(std::u16string_view name) { tables_.emplace_back(name); }

// The default text stays whole here and is cut in Fill, because each of its rows must repeat the
// column's other fields.
void ExistingSchemaFill::AddColumn(const StoredColumn& column) { columns_.push_back(column); }

void ExistingSchemaFill::AddConstraint(std::u16string_view table, std::u16string_view name) {
  constraints_.emplace_back(table, name);
}

void ExistingSchemaFill::AddIndex(std::u16string_view table, std::u16string_view name) {
  indexes_.emplace_back(table, name);
}

void ExistingSchemaFill::AddViewRead(std::u16string_view view, std::u16string_view table) {
  view_reads_.emplace_back(view, table);
}

void ExistingSchemaFill::AddClusteredKey(std::u16string_view table, std::u16string_view key) {
  clustered_keys_.emplace_back(table, key);
}

bool ExistingSchemaFill::Fill(ExistingSchema& schema, uint8_t dialect) const {
  // Clear sets the dialect to 0, so the dialect is assigned after it, and before BuildIndex, which
  // depends on it.
  schema.Clear();
  schema.dialect = dialect;
  const auto texts = [](const std::vector<TextRow>& rows, std::unique_ptr<ColumnBufferSet>& target) {
    // No rows is a success that leaves the target null, the snapshot's form of an empty set.
    if (rows.empty()) return true;
    target = ColumnBufferSet::Create(RowLayout::kTextRows, static_cast<uint32_t>(rows.size()));
    if (!target) return false;
    for (uint32_t row = 0; row < target->rows; ++row) {
      target->row_status[row] = SQL_ROW_SUCCESS;
      Put(target->name[row], target->name_length[row], rows[row].name);
      Put(target->text[row], target->text_length[row], rows[row].text);
    }
    return true;
  };
  if (!texts(procedures_, schema.procedures) || !texts(functions_, schema.functions) || !texts(views_, schema.views)) {
    return false;
  }
  if (!tables_.empty()) {
    schema.tables = ColumnBufferSet::Create(RowLayout::kNameRows, static_cast<uint32_t>(tables_.size()));
    if (!schema.tables) return false;
    for (uint32_t row = 0; row < schema.tables->rows; ++row) {
      schema.tables->row_status[row] = SQL_ROW_SUCCESS;
      Put(schema.tables->name[row], schema.tables->name_length[row], tables_[row]);
    }
  }
  schema.constraints = NamePairs(constraints_);
  schema.indexes = NamePairs(indexes_);
  schema.view_reads = NamePairs(view_reads_);
  schema.clustered_keys = NamePairs(clustered_keys_);
  if ((!constraints_.empty() && !schema.constraints) || (!indexes_.empty() && !schema.indexes) ||
      (!view_reads_.empty() && !schema.view_reads) || (!clustered_keys_.empty() && !schema.clustered_keys)) {
    return false;
  }

  // A default longer than one text row takes further rows, as a catalogue
  // that stores it in pieces gives it.
  std::vector<std::pair<const StoredColumn*, std::u16string_view>> rows;
  // The pairs point into columns_ and its default texts, which stay unchanged while Fill runs.
  for (const StoredColumn& column : columns_) {
    if (!column.default_text || column.default_text->empty()) {
      // A column with no default, or an empty one, still needs one row, or it would be missing
      // from the snapshot.
      rows.emplace_back(&column, std::u16string_view());
      continue;
    }
    const std::u16string_view text = *column.default_text;
    for (size_t position = 0; position < text.size(); position += ColumnBufferSet::kTextRowChars) {
      rows.emplace_back(&column, text.substr(position, ColumnBufferSet::kTextRowChars));
    }
  }
  if (!rows.empty()) {
    schema.columns = ColumnBufferSet::Create(RowLayout::kColumnRows, static_cast<uint32_t>(rows.size()));
    if (!schema.columns) return false;
    ColumnBufferSet& set = *schema.columns;
    for (uint32_t row = 0; row < set.rows; ++row) {
      const StoredColumn& column = *rows[row].first;
      set.row_status[row] = SQL_ROW_SUCCESS;
      Put(set.name[row], set.name_length[row], column.table);
      Put(set.column_name[row], set.column_name_length[row], column.column);
      if (column.default_text) Put(set.text[row], set.text_length[row], rows[row].second);
      // The third name holds the data_type text on PostgreSQL and the default constraint's name
      // otherwise. A type_code given for a PostgreSQL column is ignored, as BuildIndex derives the
      // code from that text.
      if (dialect == kDialectPostgreSql) {
        Put(set.third_name[row], set.third_name_length[row], column.data_type);
      } else {
        if (!column.default_name.empty()) Put(set.third_name[row], set.third_name_length[row], column.default_name);
        // The template argument is spelled out because it cannot be deduced from a plain value
        // passed as an optional.
        PutNumber<uint8_t>(set.type_code.get(), set.type_code_indicator.get(), row, column.type_code);
      }
      PutNumber(set.length.get(), set.length_indicator.get(), row, column.length);
      PutNumber(set.precision.get(), set.precision_indicator.get(), row, column.precision);
      PutNumber(set.scale.get(), set.scale_indicator.get(), row, column.scale);
      PutNumber<uint8_t>(set.nullable.get(), set.nullable_indicator.get(), row, column.nullable ? 1 : 0);
      PutNumber<uint8_t>(set.identity.get(), set.identity_indicator.get(), row, column.identity ? 1 : 0);
      // No 0 is written for a column without a default, as the catalogue queries give NULL there,
      // not false.
      if (column.default_text) PutNumber<uint8_t>(set.has_default.get(), set.has_default_indicator.get(), row, 1);
    }
  }
  return schema.BuildIndex();
}

}  // namespace vantorel
