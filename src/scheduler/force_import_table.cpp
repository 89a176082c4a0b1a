/*
 * Turns the text of one table's CSV file into typed values and hands them row by row to the save
 * statements, or in a test run only works them out. RunForceImportTable picks the table file in
 * the first pass and the working file in later ones, lets ForceImportTablePlan match the header,
 * and has ForceImportTableRows walk the rows. The plan holds a single set of value objects that
 * every row overwrites, so a row is saved before the next one starts. Errors are logged where they
 * occur and travel up as false, which ends the run.
 */
#include "scheduler/force_import_table.h"

#include <QString>
#include <cerrno>
#include <charconv>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/history/history_stamp.h"
#include "documents/node_record.h"
#include "documents/typed_field_value.h"
#include "documents/visited_items.h"
#include "foundation/encoding/code_page.h"
#include "foundation/encoding/csv_table.h"
#include "foundation/text/utf.h"
#include "scheduler/force_import_job.h"
#include "scheduler/force_import_run.h"
#include "scheduler/force_import_statements.h"
#include "scheduler/import_columns.h"
#include "scheduler/import_files.h"

namespace vantorel {
namespace {

// Both marks are matched whole and in upper case only. They share their first character with
// literal keys such as "<42", which have no closing bracket, so they must be recognised before
// that character is stripped and the rest parsed.
constexpr std::u16string_view kCellDefault = u"<DEFAULT>";
constexpr std::u16string_view kCellOriginal = u"<ORIGINAL>";

ValueTimestamp StampTimestamp(const NSquemot::DateTimeFields& fields) {
  return {fields.year, fields.month, fields.day, fields.hour, fields.minute, fields.second, fields.fraction};
}

// The nearest node at or above `node` that has a table.
const NodeDefinition* NearestTable(const NodeDefinition* node) {
  while (node != nullptr && !node->HasTable()) node = node->parent;
  // Null when the chain ends without a table, and also for a null start.
  return node;
}

// The first test that holds decides the role, so a field that is both top key and owner key
// becomes kTopKey. A foreign key without a join target stays kOther, and its cells are then parsed
// as plain values instead of being translated.
ForceImportColumn ColumnFor(const ArrayDefinition& table, FieldDefinition& field, TypedFieldValue* value) {
  ForceImportColumn column;
  column.value = value;
  if (field.IsPrimaryKey()) {
    column.role = ForceImportColumnRole::kKey;
    column.target = &table;
  } else if (field.IsTopKey()) {
    column.role = ForceImportColumnRole::kTopKey;
    column.target = table.document_type().root_array.get();
  } else if (field.IsOwnerKey()) {
    column.role = ForceImportColumnRole::kOwnerKey;
    // Parents without a table of their own are skipped, since only a node with a table has keys
    // that an owner cell can name.
    column.target = NearestTable(table.parent);
  } else if (field.IsForeignKey() && field.join_target != nullptr) {
    column.role = ForceImportColumnRole::kReference;
    column.target = &field.join_target->node();
  }
  return column;
}

// The cells of one data row of a table file.
class ForceImportRow {
 public:
  // Keeps a reference to the table, which must outlive the row. Row 0 here is the first data row,
  // so Index() gives 1 for it.
  ForceImportRow(const NSquemot::WideCsvTable& table, uint64_t row) : table_(table), row_(row) {}
  std::u16string_view Cell(uint64_t column) const { return table_.Cell(row_, column); }
  // The row's index in its file, the header row being 0.
  uint64_t Index() const { return row_ + 1; }
  // Collects pointers, not copies of the text, in file column order, ready to be written out again
  // unchanged.
  std::vector<const char16_t*> Cells() const {
    std::vector<const char16_t*> cells;
    cells.reserve(table_.columns);
    for (uint64_t column = 0; column < table_.columns; ++column) cells.push_back(table_.Cell(row_, column));
    return cells;
  }

 private:
  const NSquemot::WideCsvTable& table_;
  uint64_t row_;
};

// The rows of one table file in one pass.
class ForceImportTableRows {
 public:
  ForceImportTableRows(const ForceImportTableContext& context, ForceImportPass& pass, const ArrayDefinition& table,
                       ForceImportTablePlan& plan, ForceImportTableStatements* statements,
                       ForceImportWorkingFile& working, std::u16string_view working_path)
      : job_(context.job),
        run_(context.run),
        pass_(pass),
        table_(table),
        plan_(plan),
        statements_(statements),
        working_(working),
        working_path_(working_path) {}

  // Update rows first, then new rows, each in file order; false when the
  // run ends.
  [[nodiscard]] bool Run(const NSquemot::WideCsvTable& file) {
    // The header is fixed for the whole file, so the key column is looked up once.
    const std::size_t key = KeyColumn();
    // The file is swept twice. With the key cells 7, <5 and 8, the first sweep handles only <5 and
    // the second handles 7 and then 8.
    for (const bool updates : {true, false}) {
      for (uint64_t row = 0; row < file.DataRowCount(); ++row) {
        const ForceImportRow cells(file, row);
        // Without a key column no row can name a stored one, so all rows count as new.
        const bool is_update = key != kNone && cells.Cell(key).starts_with(u'<');
        if (is_update != updates) continue;
        if (!(updates ? Update(cells) : New(cells))) return false;
      }
    }
    return true;
  }

  // Speaks for this table alone, while the pass's flag of the same name is shared by the tables of
  // the pass.
  bool deferred() const { return deferred_; }

 private:
  static constexpr std::size_t kNone = SIZE_MAX;

  std::size_t KeyColumn() const { return ColumnOf(ForceImportColumnRole::kKey); }
  // Finds the first column with the role. That suits the key, top key and owner key; references
  // can occur several times, so New and Update loop over the columns for them instead.
  std::size_t ColumnOf(ForceImportColumnRole role) const {
    const std::vector<ForceImportColumn>& columns = plan_.columns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns[i].role == role) return i;
    }
    return kNone;
  }

  // The result is false whatever the logging does, so a caller can log and end the run in one
  // return statement.
  bool Log(uint32_t id, std::u16string_view detail) {
    (void)job_.LogWide(id, detail);
    return false;
  }

  // Writes the row to the working file for a later pass.
  bool SetAside(const ForceImportRow& row) {
    // The cells go out as they were read, not the partly filled values, so a later pass starts the
    // row from the beginning. Setting a row aside is no failure, hence true: the sweep goes on
    // with the next row.
    if (!working_.WriteRow(row.Cells())) return Log(kMsgForceImportWriteFailed, working_path_);
    deferred_ = true;
    pass_.deferred = true;
    return true;
  }

  void Touch(int64_t document_key) { run_.Touch(table_.document_type(), document_key); }

  // A new number of `field`'s own allocator; a test run's next test key.
  int64_t NewNumber(FieldDefinition& field) { return run_.test() ? run_.NextTestKey() : field.TakeNumber(); }

  // "<DEFAULT>": a new number when the field numbers itself, else its
  // default.
  void SetDefault(TypedFieldValue& value) {
    FieldDefinition& field = value.field();
    if (field.NumbersItself()) {
      value.SetInt64(NewNumber(field));
    } else {
      value.SetDefault();
    }
  }

  // The text after "<" as the value; false logged.
  bool SetAfterMark(TypedFieldValue& value, std::u16string_view cell) {
    // Only the leading mark is dropped, so "<42" is parsed as "42".
    if (!value.Parse(cell.substr(1))) return Log(kMsgForceImportCellValue, cell);
    return true;
  }

  // The cell rules of the columns that hold no key; false logged.
  bool ApplyCellRule(TypedFieldValue& value, std::u16string_view cell, bool update) {
    // Fields the run stamps itself are tested before the marks and before parsing, so text in the
    // file cannot set an author, a creation date or a reader. In an update, leaving a value alone
    // means keeping what CopyStoredRow loaded into it.
    const FieldDefinition& field = value.field();
    const HistoryStamp& stamp = run_.stamp();
    if (field.IsReaderAuthField()) {
      if (const int64_t* impersonator = run_.impersonator()) {
        value.SetInt64(*impersonator);
      } else {
        value.SetNull();
      }
    } else if (field.IsLastAuthorField()) {
      value.SetInt64(run_.user_key());
    } else if (field.IsAuthorField()) {
      // An update keeps the stored author; the file's cell is ignored either way.
      if (!update) value.SetInt64(run_.user_key());
    } else if (field.IsCreationDateField() || field.IsCreationTimeField()) {
      if (!update)
        (void)value.ConvertFromTimestamp(
            StampTimestamp(field.IsCreationDateField() ? stamp.local_date : stamp.local_time));
    } else if (field.IsChangeDateField() || field.IsChangeTimeField()) {
      // A new row is stamped whatever its cell says. An update may keep the stored change date or
      // time, but only by saying so with the mark.
      if (!update || cell != kCellOriginal) {
        (void)value.ConvertFromTimestamp(
            StampTimestamp(field.IsChangeDateField() ? stamp.local_date : stamp.local_time));
      }
    } else if (cell == kCellOriginal) {
      // A new row has no stored value to keep, so the mark falls back to the default there.
      if (!update) SetDefault(value);
    } else if (cell == kCellDefault) {
      SetDefault(value);
    } else if (!value.Parse(cell)) {
      return Log(kMsgForceImportCellValue, cell);
    }
    return true;
  }

  // Owner and top key of a new row. kSet, kAside or kFailed (logged).
  enum class KeyStep : uint8_t { kSet, kAside, kFailed };
  // A marked cell such as "<42" names a key that is used as it stands. A plain cell "42" is a key
  // from the file's own numbering and has to be translated through the run; while that is not
  // possible, the answer is kAside, which New turns into a row for a later pass.
  KeyStep SetParentKey(const ForceImportColumn& column, std::u16string_view cell) {
    if (cell.starts_with(u'<')) {
      const std::optional<int64_t> key = ReadForceImportKey(cell.substr(1));
      if (!key) {
        (void)Log(kMsgForceImportCellValue, cell);
        return KeyStep::kFailed;
      }
      column.value->SetInt64(*key);
      if (column.role == ForceImportColumnRole::kTopKey) Touch(*key);
      return KeyStep::kSet;
    }
    if (column.target == nullptr || !run_.SetTranslatedKey(*column.value, *column.target, cell)) {
      return KeyStep::kAside;
    }
    return KeyStep::kSet;
  }

  // Everything that can set the row aside comes first, and only then is a number taken and the
  // remaining cells are applied. A row set aside thus uses up no key number and leaves no mapping
  // behind, although a later pass works through it again.
  bool New(const ForceImportRow& row) {
    const std::vector<ForceImportColumn>& columns = plan_.columns();
    // Owner key, then top key, then the references: any that cannot be
    // resolved yet sets the row aside.
    for (const ForceImportColumnRole role : {ForceImportColumnRole::kOwnerKey, ForceImportColumnRole::kTopKey}) {
      const std::size_t at = ColumnOf(role);
      // A table need not have both columns; a role that is missing asks nothing of the row.
      if (at == kNone) continue;
      switch (SetParentKey(columns[at], row.Cell(at))) {
        case KeyStep::kSet:
          break;
        case KeyStep::kAside:
          return SetAside(row);
        case KeyStep::kFailed:
          return false;
      }
    }
    for (std::size_t at = 0; at < columns.size(); ++at) {
      const ForceImportColumn& column = columns[at];
      if (column.role != ForceImportColumnRole::kReference) continue;
      const std::u16string_view cell = row.Cell(at);
      // The order of these tests matters. Empty gives null, the two marks give the default, "<42"
      // stores 42 itself, and a plain 42 stores the new number that belongs to old key 42. Testing
      // the "<" prefix earlier would send the marks to the parser as text.
      if (cell.empty()) {
        column.value->SetNull();
      } else if (cell == kCellDefault || cell == kCellOriginal) {
        SetDefault(*column.value);
      } else if (cell.starts_with(u'<')) {
        if (!SetAfterMark(*column.value, cell)) return false;
      } else if (!run_.SetTranslatedKey(*column.value, *column.target, cell)) {
        return SetAside(row);
      }
    }
    const std::size_t key_at = KeyColumn();
    std::u16string_view key_cell;
    if (key_at != kNone) {
      key_cell = row.Cell(key_at);
      // The file's key is never stored for a new row; it only serves as the name by which other
      // rows refer to it. With 17 in the cell and 305 as the new number, 17 is mapped to 305, and
      // a later reference to 17 in this table resolves to 305.
      const std::optional<int64_t> old_key = ReadForceImportKey(key_cell);
      if (!old_key) return Log(kMsgForceImportKeyValue, key_cell);
      FieldDefinition& key_field = columns[key_at].value->field();
      const int64_t new_key = NewNumber(key_field);
      columns[key_at].value->SetInt64(new_key);
      run_.MapKey(table_, *old_key, new_key);
    }
    // These cells cannot be postponed: one that does not parse ends the run, so they wait until
    // the row is certain to be handled in this pass.
    for (std::size_t at = 0; at < columns.size(); ++at) {
      if (columns[at].role != ForceImportColumnRole::kOther) continue;
      if (!ApplyCellRule(*columns[at].value, row.Cell(at), false)) return false;
    }
    return Save(row, key_cell, false);
  }

  // Loads the stored record into the values and then lays the file's cells over it, so whatever a
  // cell leaves alone keeps its stored content. References are looked up before anything else, so
  // a row that has to wait is set aside without reading its document.
  bool Update(const ForceImportRow& row) {
    const std::vector<ForceImportColumn>& columns = plan_.columns();
    // The references that name new rows must have their keys already.
    std::unordered_map<std::size_t, int64_t> found;
    for (std::size_t at = 0; at < columns.size(); ++at) {
      const std::u16string_view cell = row.Cell(at);
      // An empty cell sets null below and needs no key.
      if (columns[at].role != ForceImportColumnRole::kReference || cell.empty() || cell.starts_with(u'<')) continue;
      // The key is kept by column index and not put into the value yet, because the values are
      // cleared and refilled from the stored record further down.
      int64_t new_key = 0;
      if (!run_.LookupKey(new_key, *columns[at].target, cell)) return SetAside(row);
      found[at] = new_key;
    }
    const std::size_t key_at = KeyColumn();
    // Run sends a row here only if a key column exists and its cell starts with "<", so the index
    // is valid and there is a character to drop.
    const std::u16string_view key_cell = row.Cell(key_at);
    const std::optional<int64_t> key = ReadForceImportKey(key_cell.substr(1));
    if (!key) return Log(kMsgForceImportKeyValue, key_cell);
    int64_t document_key = *key;
    std::optional<int64_t> row_key;
    const std::size_t top_at = ColumnOf(ForceImportColumnRole::kTopKey);
    // A row below the root is found by two keys, so its top key cell must be marked as well. With
    // "<12" as key and "<3" as top key, row 12 is sought in document 3. In the root table the key
    // is the document key itself and row_key stays empty.
    if (table_.parent != nullptr) {
      const std::u16string_view top_cell = top_at != kNone ? row.Cell(top_at) : std::u16string_view();
      const std::optional<int64_t> top =
          top_cell.starts_with(u'<') ? ReadForceImportKey(top_cell.substr(1)) : std::optional<int64_t>();
      if (!top) return Log(kMsgForceImportKeyValue, top_cell);
      document_key = *top;
      row_key = *key;
    }
    // CopyStoredRow skips fields for which the record holds no value. Without this clearing, such
    // a field would carry over the content of the previous row.
    for (TypedFieldValue* value : plan_.values()) value->SetNull();
    switch (CopyStoredRow(document_key, row_key)) {
      case StoredRow::kCopied:
        break;
      case StoredRow::kUnchecked:
        // Nothing stored to copy from: the keys stand as the cells say.
        columns[key_at].value->SetInt64(*key);
        if (top_at != kNone) columns[top_at].value->SetInt64(document_key);
        break;
      case StoredRow::kNoDocument:
        return Log(kMsgForceImportNoDocument, NSquemot::ToUtf16(std::to_string(document_key)));
      case StoredRow::kNoRow:
        return Log(kMsgForceImportNoRow, NSquemot::ToUtf16(std::to_string(*row_key)));
      case StoredRow::kFailed:
        return Log(kMsgForceImportFailed, job_.name);
    }
    // Reached only when the switch has not ended the run, so a document that could not be found is
    // not touched.
    Touch(document_key);
    // The row's own key below the root, otherwise the document's: 12 in the example of document 3
    // and row 12, and 3 for the root row.
    const int64_t record_key = row_key.value_or(document_key);
    for (std::size_t at = 0; at < columns.size(); ++at) {
      const ForceImportColumn& column = columns[at];
      const std::u16string_view cell = row.Cell(at);
      TypedFieldValue& value = *column.value;
      switch (column.role) {
        // Keys stay as they were loaded, so an update cannot move a row to another owner or
        // document; a differing owner cell has no effect.
        case ForceImportColumnRole::kKey:
        case ForceImportColumnRole::kTopKey:
        case ForceImportColumnRole::kOwnerKey:
          break;
        case ForceImportColumnRole::kReference:
          if (cell.empty()) {
            value.SetNull();
          } else if (!cell.starts_with(u'<')) {
            // The first loop filled an entry for exactly these cells, neither empty nor marked, so
            // the lookup cannot miss.
            value.SetInt64(found[at]);
          } else if (cell == kCellDefault) {
            SetDefault(value);
          } else if (cell != kCellOriginal && !SetAfterMark(value, cell)) {
            // The original mark fails the first half of this test and so falls through with the
            // stored reference untouched. Any other marked text has to parse as the value.
            return false;
          }
          break;
        case ForceImportColumnRole::kOther:
          if (!ApplyCellRule(value, cell, true)) return false;
          break;
      }
      // The breaks above leave only the switch, so this is called for key columns too, and before
      // the row is saved.
      FileDependentNodes(run_.stamp(), value.field(), record_key);
    }
    return Save(row, key_cell, true);
  }

  // The row's save calls; a test run saves nothing.
  bool Save(const ForceImportRow& row, std::u16string_view key_cell, bool update) {
    if (statements_ == nullptr) return true;
    // The row number counts within the file being read, which in later passes is the working file.
    // For a new row key_cell is still the old key as the file has it, not the number just
    // assigned, and it is empty without a key column.
    const ForceImportRowPlace place{static_cast<uint32_t>(row.Index()), !update, key_cell};
    if (!statements_->SaveRow(plan_.values(), place)) return false;
    // Set only after a real save, so setting a row aside does not count as progress, and a test
    // run never reports any.
    pass_.progress = true;
    return true;
  }

  // Keeps a missing document apart from a missing row, because Update logs a different message and
  // key for each.
  enum class StoredRow : uint8_t { kCopied, kUnchecked, kNoDocument, kNoRow, kFailed };

  // Copies the stored record of an update row into the row's values,
  // holding its document only for the copy. A run that writes reads it
  // through its own main connection, inside its transaction; a test run
  // through the instance's shared connections, and without document
  // caches (no application context) it checks nothing (kUnchecked).
  StoredRow CopyStoredRow(int64_t document_key, std::optional<int64_t> row_key) {
    // The cast also yields null when the type has no document store at all. A run that writes
    // treats that as a failure, since it could not load the fields that the cells leave alone.
    auto* cache = dynamic_cast<DocumentCache*>(table_.document_type().documents.get());
    if (cache == nullptr) return run_.test() ? StoredRow::kUnchecked : StoredRow::kFailed;
    DocumentItem* item = nullptr;
    if (run_.test()) {
      if (!cache->Acquire(nullptr, document_key, item, &job_)) return StoredRow::kFailed;
    } else {
      Database* main = run_.main();
      if (main == nullptr || !cache->AcquireAt(*main, document_key, item, &job_, nullptr)) return StoredRow::kFailed;
    }
    // The acquire succeeded but handed out no item: the key names no document, and nothing is held
    // that would need releasing.
    if (item == nullptr) return StoredRow::kNoDocument;
    NodeRecord* record = &item->root_record();
    // The root record is the starting point, and a row key narrows it to the matching record of
    // this table somewhere in the tree.
    if (row_key) record = record->FindRecordInTree(table_, row_key);
    StoredRow result = record == nullptr ? StoredRow::kNoRow : StoredRow::kCopied;
    if (record != nullptr) {
      for (TypedFieldValue* value : plan_.values()) {
        FieldValue* stored = record->Value(value->field());
        // A failed copy is only noted and the loop goes on; returning here would skip the release
        // below and leave the document locked.
        if (stored != nullptr && !value->CopyFrom(*stored)) result = StoredRow::kFailed;
      }
    }
    // The release has to match the lock this thread really holds, so the item is asked instead of
    // assuming a read lock.
    if (item->IsWriteLockedByMe()) {
      ThreadVisitedItems visited;
      item->ReleaseWriteLevelTree(*visited);
    } else {
      item->ReleaseReadLockTree();
    }
    // A read inside the run's transaction may have seen the run's own
    // writes, which a rollback takes back: the cache must not keep them.
    if (!run_.test()) (void)cache->Remove(document_key);
    return result;
  }

  // The references and the path view are borrowed from RunForceImportTable and its caller, and
  // must outlive this object.
  ForceImportJob& job_;
  ForceImportRun& run_;
  ForceImportPass& pass_;
  const ArrayDefinition& table_;
  ForceImportTablePlan& plan_;
  ForceImportTableStatements* statements_;  // null in a test run
  ForceImportWorkingFile& working_;
  std::u16string_view working_path_;
  bool deferred_ = false;
};

// The text of a table file's bytes; false when no character results.
bool TableFileText(int32_t codepage, std::string_view bytes, std::u16string& text) {
  // An empty file fails just like a failed conversion, because both leave no characters.
  text.clear();
  // The UTF-16 setting names no code page a table file could be read in.
  if (codepage < 0) return false;
  // A setting of 0 stands for the ANSI code page; a positive one, such as 1252, is used as it is.
  const uint32_t code_page = codepage == 0 ? NSquemot::kAnsiCodePage : static_cast<uint32_t>(codepage);
  text = NSquemot::CodePageToUtf16(code_page, bytes);
  return !text.empty();
}

}  // namespace

// Strict on purpose of the whole cell being the number: "42", "0042" and "-5" are read, while an
// empty cell, "+5", " 5", "5x" and a number beyond 64 bits give none. A signed 64-bit number needs
// at most 20 characters, so the limit of 24 leaves room for a few leading zeros.
std::optional<int64_t> ReadForceImportKey(std::u16string_view cell) {
  if (cell.empty() || cell.size() > 24) return std::nullopt;
  std::string digits(cell.size(), '\0');
  for (std::size_t i = 0; i < cell.size(); ++i) {
    // Past this test each unit fits into one char, so the narrowing loses nothing and cannot turn
    // a foreign character into a digit.
    if (cell[i] > 0x7F) return std::nullopt;
    digits[i] = static_cast<char>(cell[i]);
  }
  int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Both halves are needed: overflow shows as an error code, while trailing text shows only in
  // where the reading stopped.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// owned_ holds the objects and values_ lists the same ones as plain pointers in the same order.
// The pointers stay good while the vectors grow, since each object has its own allocation.
ForceImportTablePlan::ForceImportTablePlan(const ArrayDefinition& table) : table_(table) {
  for (FieldDefinition* field : ForceImportFields(table)) {
    owned_.push_back(std::make_unique<TypedFieldValue>(nullptr, *field));
    values_.push_back(owned_.back().get());
  }
}

// Defined here because the header only forward-declares TypedFieldValue, and the unique_ptr
// members need the full type to destroy it.
ForceImportTablePlan::~ForceImportTablePlan() = default;

// A field can be taken once. For a table with the fields id and name, the headers ID, Name, id
// give 2, the index of the repeated one. After a failure columns_ holds just the headers matched
// so far, so it is usable only when none is returned.
std::optional<uint64_t> ForceImportTablePlan::Match(const std::vector<std::u16string_view>& headers) {
  columns_.clear();
  std::vector<bool> taken(values_.size(), false);
  for (uint64_t index = 0; index < headers.size(); ++index) {
    const std::u16string header =
        QString::fromUtf16(headers[index].data(), static_cast<int>(headers[index].size())).toLower().toStdU16String();
    std::size_t match = values_.size();
    for (std::size_t i = 0; i < values_.size(); ++i) {
      if (!taken[i] && values_[i]->field().Name() == header) {
        match = i;
        break;
      }
    }
    if (match == values_.size()) return index;
    taken[match] = true;
    // Columns are appended in header order, so columns_[i] describes cell i of each row; New and
    // Update rely on that when they use one index for both.
    columns_.push_back(ColumnFor(table_, values_[match]->field(), values_[match]));
  }
  return std::nullopt;
}

// Each step guards the next: the source is read whole and closed before the working file is opened
// for writing, the header goes out before any row set aside, and the working file is closed before
// it may be removed. Whatever fails after the run has begun returns false.
bool RunForceImportTable(const ForceImportTableContext& context, ForceImportPass& pass, const ArrayDefinition& table) {
  const std::u16string stem(table.TableStem());
  const std::u16string table_file = stem + u".csv";
  const std::u16string working_file = u"_" + stem + u".csv";
  const std::u16string& source = pass.first ? table_file : working_file;
  const ForceImportFolder& folder = context.folder;
  ForceImportRun& run = context.run;
  ForceImportJob& job = context.job;
  // A file that cannot be opened is no error, since a folder need not cover every table. In later
  // passes it is the usual case for a table that had nothing set aside, because its working file
  // was removed.
  NSquemot::OwnedDescriptor in(folder.OpenForReading(source));
  if (!in.valid()) {
    // A working file an earlier run left is stale once its table file is
    // gone.
    if (pass.first) (void)folder.Remove(working_file);
    return true;
  }
  // The run begins with the first table whose file opens, so a folder without any table file never
  // starts one.
  if (!run.started()) {
    (void)job.LogWide(run.test() ? kMsgForceImportTestStart : kMsgForceImportStart, job.name);
    if (!run.Begin()) {
      (void)job.LogWide(kMsgForceImportBeginFailed, job.name);
      return false;
    }
  }
  const std::u16string path = folder.path() + source;
  const std::u16string working_path = folder.path() + working_file;
  (void)job.LogWide(kMsgForceImportFile, path);
  if (IsImportUsersNode(context.definitions, table)) run.set_users_touched();
  std::string bytes;
  if (ReadWholeFile(in.get(), kImportFileLimit, bytes) != 0) {
    (void)job.LogWide(kMsgForceImportUnreadable, path);
    return false;
  }
  // In later passes this is the very file that is about to be opened for writing, so the
  // descriptor is given up first.
  in.Reset(-1);
  if (pass.first && !run.test() && (job.import_options() & kForceImportDelete) != 0) run.AddFile(table_file);
  // Later passes read the working file whole before emptying it here.
  ForceImportWorkingFile working(folder.OpenForWriting(working_file));
  if (!working.valid()) {
    (void)job.LogWide(kMsgForceImportOpenFailed, working_path);
    return false;
  }
  std::u16string text;
  if (pass.first) {
    run.AddFile(working_file);
    if (!TableFileText(context.codepage, bytes, text)) {
      // The converter's count of characters out, which is 0 on failure.
      (void)job.LogUInt64(kMsgForceImportCodePage, text.size());
      return false;
    }
  } else {
    // The working file is written by this code and not in the configured code page, so it has its
    // own reader.
    text = WorkingFileText(bytes);
  }
  const std::unique_ptr<NSquemot::WideCsvTable> file = SplitForceImportText(text);
  if (file == nullptr) {
    (void)job.LogWide(kMsgForceImportNotParsed, path);
    return false;
  }
  // The header is copied first so that a later pass can split and match the working file just like
  // the table file.
  if (!file->WriteRow(working.writer(), 0)) {
    (void)job.LogWide(kMsgForceImportWriteFailed, working_path);
    return false;
  }
  ForceImportTablePlan plan(table);
  // Together with Match, which refuses unknown and repeated names, equal counts mean that each
  // field has exactly one column and no value goes without a cell.
  if (file->columns != plan.FieldCount()) {
    (void)job.LogUInt64(kMsgForceImportColumnCount, plan.FieldCount());
    return false;
  }
  std::vector<std::u16string_view> headers;
  headers.reserve(file->columns);
  // The first cells of the split table are its header row. The views point into the table, which
  // lives until the end of the function.
  for (uint64_t column = 0; column < file->columns; ++column) headers.emplace_back(file->cells[column]);
  if (const std::optional<uint64_t> unmatched = plan.Match(headers)) {
    (void)job.LogUInt64(kMsgForceImportColumnName, *unmatched);
    return false;
  }
  // Reset when the table ends, however it ends.
  ForceImportTableStatements statements(run);
  if (!run.test() && !statements.Prepare(table)) return false;
  // The null pointer is what makes it a test: rows are still resolved and their values set, but
  // Save returns before writing.
  ForceImportTableRows rows(context, pass, table, plan, run.test() ? nullptr : &statements, working, working_path);
  if (!rows.Run(*file) || !statements.Finish()) return false;
  statements.Reset();
  // Checked because buffered output may fail only at closing, which would silently lose rows that
  // were set aside.
  if (!working.Close()) {
    (void)job.LogWide(kMsgForceImportCloseFailed, working_path);
    return false;
  }
  // Asks the rows object and not the pass, whose flag may come from another table. If the file
  // stayed without rows set aside, a later pass would open it for nothing.
  if (!rows.deferred()) {
    const int error = folder.Remove(working_file);
    // A file that is already gone is as good as removed.
    if (error != 0 && error != ENOENT) {
      (void)job.LogWide(kMsgForceImportCloseFailed, working_path);
      return false;
    }
  }
  return true;
}

}  // namespace vantorel
