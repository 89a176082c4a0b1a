/*
 * Turns row sets read from the database catalogue into lookup maps and answers questions about
 * what already exists there. BuildIndex runs once the row sets and the dialect are in place; it
 * groups rows that continue one text, maps names to their first row and, on PostgreSQL, derives
 * type codes and missing lengths. The lookups then return row numbers into those sets. Map keys
 * and returned views point into the row buffers, so they are valid only until Clear or a
 * replacement of the set.
 */
#include "database/schema/existing_schema.h"

#include <sqlext.h>

#include <algorithm>
#include <string>

#include "database/odbc/db_connect_params.h"
#include "database/schema/schema_lookup_name.h"

namespace vantorel {
namespace {

// Marks consecutive rows [first, first + size) as one text: each row counts
// the rows of the group after it.
void SetContinuations(ColumnBufferSet& rows, uint32_t first, uint32_t size) {
  // Three rows starting at 5 get the counts 2, 1 and 0. A group of at most 256 rows keeps the
  // largest count at 255, which just fits the 8 bits.
  for (uint32_t i = 0; i < size; ++i) rows.continuation[first + i] = static_cast<uint8_t>(size - 1 - i);
}

// Types that DerivePostgresTypes gives a length of 1 when the catalogue reports none.
bool HasCharacterLength(uint8_t code) {
  switch (code) {
    case kStoredTypeImage:
    case kStoredTypeText:
    case kStoredTypeBit:
    case kStoredTypeNumeric:
    case kStoredTypeVarChar:
    case kStoredTypeChar:
      return true;
    default:
      return false;
  }
}

// Types whose missing length is worked out from their precision in bits.
bool HasPrecisionLength(uint8_t code) {
  switch (code) {
    case kStoredTypeSmallInt:
    case kStoredTypeInt:
    case kStoredTypeReal:
    case kStoredTypeFloat:
    case kStoredTypeBigInt:
      return true;
    default:
      return false;
  }
}

}  // namespace

ExistingSchema::ExistingSchema() = default;

// Going through Clear empties the maps before the buffers go, whatever order the members are
// declared in.
ExistingSchema::~ExistingSchema() { Clear(); }

void ExistingSchema::Clear() {
  // The maps' keys point into the row sets: empty them first.
  procedure_map_.clear();
  function_map_.clear();
  table_map_.clear();
  view_map_.clear();
  constraint_map_.clear();
  column_map_.clear();
  index_map_.clear();
  procedures.reset();
  functions.reset();
  views.reset();
  tables.reset();
  columns.reset();
  constraints.reset();
  indexes.reset();
  view_reads.reset();
  clustered_keys.reset();
  dialect = 0;
}

uint32_t ExistingSchema::Find(const SchemaNameMap& map, std::u16string_view name) {
  const auto it = map.find(name);
  return it == map.end() ? kNotFound : it->second;
}

uint32_t ExistingSchema::Find(const SchemaPairMap& map, const SqlColumnRef& ref) {
  // A null pointer must not reach the key, since a string view cannot be built from one; such a
  // reference counts as not found.
  if (ref.table == nullptr || ref.name == nullptr) return kNotFound;
  const auto it = map.find(SchemaNamePair{ref.table, ref.name});
  return it == map.end() ? kNotFound : it->second;
}

// Scans the pairs of reading view and object read. A view appears once for each matching row, and
// the result is empty when the pairs were not loaded.
std::vector<std::u16string_view> ExistingSchema::ViewsReading(std::u16string_view name) const {
  std::vector<std::u16string_view> views;
  if (!view_reads) return views;
  for (uint32_t row = 0; row < view_reads->rows; ++row) {
    if (view_reads->SecondName(row) == name) views.push_back(view_reads->Name(row));
  }
  return views;
}

// Also false when the clustered keys were not loaded, so false alone does not prove that the table
// is clustered otherwise.
bool ExistingSchema::IsClusteredOnKey(std::u16string_view table, std::u16string_view key) const {
  if (!clustered_keys) return false;
  for (uint32_t row = 0; row < clustered_keys->rows; ++row) {
    if (clustered_keys->Name(row) == table && clustered_keys->SecondName(row) == key) return true;
  }
  return false;
}

// Rows of one text must be adjacent and in order, because a group ends where the name changes. The
// names a, a, a, b give groups at rows 0 and 3, and the map holds a at 0 and b at 3.
void ExistingSchema::IndexTexts(ColumnBufferSet* rows, SchemaNameMap& map) {
  if (rows == nullptr) return;
  uint32_t first = 0;
  while (first < rows->rows) {
    const std::u16string_view name = rows->Name(first);
    uint32_t size = 1;
    while (first + size < rows->rows && size < ColumnBufferSet::kMaxRowsPerText && rows->Name(first + size) == name) {
      ++size;
    }
    SetContinuations(*rows, first, size);
    map.emplace(name, first);
    first += size;
  }
}

void ExistingSchema::IndexColumns() {
  ColumnBufferSet& rows = *columns;
  uint32_t first = 0;
  while (first < rows.rows) {
    // Table and column together form the key, so a default text spread over several rows still
    // counts as one column.
    const SchemaNamePair key{rows.Name(first), rows.ColumnName(first)};
    uint32_t size = 1;
    while (first + size < rows.rows && size < ColumnBufferSet::kMaxRowsPerText &&
           SchemaNamePair{rows.Name(first + size), rows.ColumnName(first + size)} == key) {
      ++size;
    }
    SetContinuations(rows, first, size);
    column_map_.emplace(key, first);
    first += size;
  }
}

// Fills in type codes from the type names in the third-name column. An unknown type makes the
// result false but does not stop the loop, so the remaining rows are still completed.
bool ExistingSchema::DerivePostgresTypes() {
  ColumnBufferSet& rows = *columns;
  bool all_known = true;
  for (uint32_t row = 0; row < rows.rows; ++row) {
    const uint8_t code = StoredTypeOfPostgresType(rows.ThirdName(row));
    if (code == kStoredTypeUnknown) all_known = false;
    rows.type_code[row] = code;
    // Without a non-null indicator ValueOrZero would ignore the code just stored.
    rows.type_code_indicator[row] = sizeof(uint8_t);
    if (rows.length_indicator[row] != SQL_NULL_DATA) continue;
    if (HasCharacterLength(code)) {
      rows.length[row] = 1;
    } else if (HasPrecisionLength(code)) {
      // Rounds bits up to whole bytes: 32 gives 39 / 8 = 4, and 53 gives 60 / 8 = 7.
      rows.length[row] = (rows.precision[row] + 7) / 8;
    } else {
      continue;
    }
    rows.length_indicator[row] = sizeof(int32_t);
  }
  return all_known;
}

// Row sets that are absent are skipped and leave their maps empty. False means a PostgreSQL column
// has an unknown type; the maps are filled even then.
bool ExistingSchema::BuildIndex() {
  IndexTexts(procedures.get(), procedure_map_);
  IndexTexts(functions.get(), function_map_);
  IndexTexts(views.get(), view_map_);
  if (tables) {
    for (uint32_t row = 0; row < tables->rows; ++row) table_map_.emplace(tables->Name(row), row);
  }
  if (constraints) {
    for (uint32_t row = 0; row < constraints->rows; ++row) constraint_map_.emplace(constraints->SecondName(row), row);
  }
  if (indexes) {
    for (uint32_t row = 0; row < indexes->rows; ++row) {
      index_map_.emplace(SchemaNamePair{indexes->Name(row), indexes->SecondName(row)}, row);
    }
  }
  if (!columns) return true;
  IndexColumns();
  return dialect == kDialectPostgreSql ? DerivePostgresTypes() : true;
}

// Compares a stored text, split into rows of 4000 characters, with `text`. The stored one may
// carry `skip` extra characters at each end, or one more than that; these are allowed for in the
// length but their content is not compared.
bool ExistingSchema::IsSameRoutineText(const ColumnBufferSet& rows, uint32_t first_row, std::u16string_view text,
                                       uint32_t skip) {
  if (!rows.HasText() || first_row >= rows.rows) return false;
  const uint32_t continued = rows.continuation[first_row];
  const uint32_t last_row = first_row + continued;
  if (last_row >= rows.rows) return false;
  const std::u16string_view last = rows.Text(last_row);
  // Signed 64-bit arithmetic lets the differences below go negative instead of wrapping around.
  const int64_t stored = int64_t{ColumnBufferSet::kTextRowChars} * continued + static_cast<int64_t>(last.size());
  const int64_t wanted = static_cast<int64_t>(text.size());
  int64_t wrap = skip;
  // With 10 characters wanted and a skip of 1, a stored length of 12 matches directly, 14 raises
  // the wrap to 2, and any other length is a mismatch.
  if (wanted + 2 * wrap != stored) {
    if (stored - 2 * wrap - wanted != 2) return false;
    ++wrap;
  }
  size_t position = 0;
  if (continued > 0) {
    const std::u16string_view first = rows.Text(first_row);
    // The leading wrap uses up part of the first row. For 5000 wanted characters and a wrap of 1,
    // row one supplies 3999 and the last row, 1002 long, supplies the other 1001 plus the closing
    // character.
    const size_t head = ColumnBufferSet::kTextRowChars - static_cast<size_t>(wrap);
    if (first.size() < static_cast<size_t>(wrap) || first.substr(static_cast<size_t>(wrap)) != text.substr(0, head)) {
      return false;
    }
    position = head;
    for (uint32_t row = first_row + 1; row < last_row; ++row) {
      if (rows.Text(row) != text.substr(position, ColumnBufferSet::kTextRowChars)) return false;
      position += ColumnBufferSet::kTextRowChars;
    }
  }
  // The limit keeps substr from throwing when the position lies past the end of the text.
  const std::u16string_view rest = text.substr(std::min(position, text.size()));
  // In a single-row text the leading wrap is still ahead; in a longer one the first row has
  // already accounted for it.
  const size_t start = continued == 0 ? static_cast<size_t>(wrap) : 0;
  if (start > last.size()) return false;
  return last.substr(start, rest.size()) == rest;
}

bool ExistingSchema::HasIndexNamed(std::u16string_view table, std::u16string_view index) const {
  // Both names are first brought into the form used for lookups in this dialect. The local strings
  // own the characters that the reference passed to FindIndex points to.
  const std::u16string table_key = SchemaLookupName(dialect, table);
  const std::u16string index_key = SchemaLookupName(dialect, index);
  return FindIndex({table_key.c_str(), index_key.c_str()}) != kNotFound;
}

}  // namespace vantorel
