#pragma once
// The database statements of a forced import run.
//
// Each row of a table goes to the main database, then to the archive,
// through the table's row routines (their descriptors, as the document
// store calls them): an update row through the main ps_, a new row through
// the main pn_ (ps_ only updates a row that is there), and either through
// the archive ps_, which stores the version. The values travel in the
// routines' parameter order, the fields ForceImportFields names; an array
// row adds its order number and deleted mark (the largest 64-bit value and
// 0, which a run never sets) and on the archive the run's time; a root row
// adds on the archive the job's user, the history id (an output), the
// run's time, the job's name and its id.
//
// A call runs from the connection's cache of prepared statements, so a
// table's statements are prepared once on each connection and bound afresh
// for every row. Call texts are built without a length limit.
//
// The archive calls run on a thread of their own, fed in row order once a
// row's main call succeeded, so that the two databases work at once: row
// i's archive call overlaps later rows' main calls. On PostgreSQL the main
// calls of new rows go out in batches of rows (an update row sends those
// waiting first), and so do the archive calls. A failure on either side
// stops the other at its next row. When both sides fail, the failure of
// the earlier row is the one reported, as if each row's archive call had
// run before the next row's main call.
//
// After the last table, WriteTouchedDocuments stamps every existing
// document the run changed through the type's pt_ routines on both
// databases and writes the history rows the stamp has collected.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "definitions/arrays/row_procedure_texts.h"
#include "scheduler/force_import_archive_calls.h"

namespace vantorel {

class ArrayDefinition;
class FieldDefinition;
class ForceImportRun;
class HistoryStamp;
class TypedFieldValue;

// The fields of `table` whose values the save routines take, in their
// parameter order; empty when the table has no save routines (no field has
// a column in the first role).
std::vector<FieldDefinition*> ForceImportFields(const ArrayDefinition& table);

// Files, for every attached node that shows `field` (and those showing
// them), that node with `key` into the stamp's due change stamps, each node
// once.
void FileDependentNodes(HistoryStamp& stamp, const FieldDefinition& field, int64_t key);

// Where a row stands in its file, for the messages of a failed row.
struct ForceImportRowPlace {
  uint32_t index = 0;  // the header row is 0
  bool new_row = false;
  std::u16string_view key_cell;
};

class ForceImportTableStatements {
 public:
  explicit ForceImportTableStatements(ForceImportRun& run) : run_(run) {}
  ~ForceImportTableStatements() { Reset(); }
  ForceImportTableStatements(const ForceImportTableStatements&) = delete;
  ForceImportTableStatements& operator=(const ForceImportTableStatements&) = delete;

  // Takes the routines of `table` for the rows that follow and starts the
  // archive calls' thread; false, logged with the job's name, when the
  // table has none or no thread starts. Nothing goes out before the first
  // row.
  [[nodiscard]] bool Prepare(const ArrayDefinition& table);
  // The fields of the prepared table, as ForceImportFields.
  const std::vector<FieldDefinition*>& fields() const { return fields_; }
  // Runs the row's main statement with `values` (one per field, in that
  // order) and queues its archive statement; on PostgreSQL a new row's
  // main statement may wait for its batch until Finish. False, logged, when
  // a call failed (2033351 with the job's name, or "name index(key)" for a
  // new row) or a routine answered other than 0 (2033363 with "DB:result,
  // table[index]" or "ARCHDB:..."), on this row or an earlier row.
  [[nodiscard]] bool SaveRow(std::span<TypedFieldValue* const> values, const ForceImportRowPlace& place);
  // Sends the main calls still waiting and waits for the queued archive
  // calls; false, logged as SaveRow, when one failed. A table's rows are
  // written only once it answered true.
  [[nodiscard]] bool Finish();
  // Lets the table's statements go: at the end of the table or when it
  // failed.
  void Reset();

 private:
  // What every archive call of the table sends beside the row's values,
  // fixed before the queue's thread starts and read only by it.
  struct ArchiveInputs {
    int64_t order = 0;
    uint8_t deleted = 0;
    SQLLEN order_indicator = 0;
    SQLLEN deleted_indicator = 0;
    SQL_TIMESTAMP_STRUCT universal{};
    SQLLEN universal_indicator = 0;
    int64_t author = 0;
    SQLLEN author_indicator = 0;
    std::u16string label;
    SQLLEN label_indicator = 0;
    int64_t job_id = 0;
    SQLLEN job_id_indicator = 0;
  };

  // Appends to a queued row's values what every archive call of the table
  // sends beside them.
  void AddArchiveInputs(ForceImportArchiveRow& row);
  // The archive call of one queued row, on the queue's thread.
  bool CallArchive(ForceImportArchiveRow& row, NSquemot::GeneralLog& log);
  // The archive calls of queued rows, in order, up to the first that fails;
  // how many succeeded.
  size_t CallArchiveRows(std::span<ForceImportArchiveRow* const> rows, NSquemot::GeneralLog& log);
  // Appends to a waiting new row's values what its main call sends beside
  // them.
  void AddMainInputs(ForceImportArchiveRow& row);
  // The main call of one waiting new row.
  bool CallMain(ForceImportArchiveRow& row);
  // Runs the main calls of the waiting new rows and queues their archive
  // calls; false, logged as SaveRow, at the first failure.
  [[nodiscard]] bool FlushMain();
  // Runs `routine` for `rows` in order on `connection`, up to the first row
  // that fails; how many succeeded. On PostgreSQL several rows go out as one
  // batch behind a savepoint (`savepoint`: the connection holds one of this
  // table's); a batch that fails or is answered other than 0 is undone and
  // its rows run again one at a time through `single`, which logs.
  size_t CallRows(Database& connection, bool& savepoint, const RoutineDescriptor& routine,
                  std::span<ForceImportArchiveRow* const> rows,
                  const std::function<bool(ForceImportArchiveRow&)>& single);
  // Logs the failure of a row as SaveRow; false.
  bool RowFailed(bool archive, bool call_failed, int32_t status, uint32_t index, bool new_row,
                 std::u16string_view key_cell);
  // Waits for the archive calls queued so far; false, logged, when one
  // failed.
  bool ArchiveSettled();

  ForceImportRun& run_;
  const ArrayDefinition* table_ = nullptr;
  RowRoutines routines_;
  std::vector<FieldDefinition*> fields_;
  ArchiveInputs archive_inputs_;
  // The connections hold a savepoint of the table's batches: the main one
  // (job's thread), the archive one (queue's thread only, while it lives).
  bool main_savepoint_ = false;
  bool archive_savepoint_ = false;
  // New rows whose main calls wait for their batch, in row order; the rows
  // are the archive queue's.
  std::vector<ForceImportArchiveRow*> pending_;
  // The rows' arguments, kept for their capacity.
  std::vector<RoutineArgument> arguments_;
  // Last: its thread uses the members above, and is joined first.
  std::unique_ptr<ForceImportArchiveQueue> archive_calls_;
};

// Step after the last table: the pt_ calls of every touched document
// (after filing the dependent nodes of its type's fields into the stamp),
// then the stamp's history rows on both databases. False, logged, at the
// first failure. Not in test mode.
[[nodiscard]] bool WriteTouchedDocuments(ForceImportRun& run);

}  // namespace vantorel
