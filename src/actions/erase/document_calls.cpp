/*
 * Asks the database about one document, or deletes or erases it, through routines whose
 * descriptors are built from the type's stem. Each public function binds the document key as the
 * single argument, starts the routine, fetches rows where it expects them, and then calls Finish
 * before ReleaseStatement. A failed start or column read leaves through AbandonRoutineCall, whose
 * result goes back to the caller.
 */
#include "actions/erase/document_calls.h"

#include <sql.h>
#include <sqlext.h>

#include <array>

#include "database/routines/routine_call.h"
#include "database/statements/statement_release.h"
#include "definitions/document_procedures/document_routines.h"
#include "definitions/nodes/document_type.h"

namespace vantorel {
namespace {

// A text column of the current row, read in pieces so that no length is
// cut; NULL reads as empty.
bool ReadWideColumn(Database& database, GeneralLog* log, uint16_t column, std::u16string& text) {
  text.clear();
  std::array<char16_t, 257> piece{};
  for (;;) {
    // Starts as SQL_NO_DATA so that a read which leaves it untouched ends the loop with the text
    // gathered so far.
    SQLLEN indicator = SQL_NO_DATA;
    if (!database.GetData(log, column, SQL_C_WCHAR, piece.data(), sizeof piece, &indicator)) return false;
    if (indicator == SQL_NO_DATA || indicator == SQL_NULL_DATA) return true;
    const std::size_t room = piece.size() - 1;
    // The indicator gives the bytes that were left before this read, and one unit of the piece is
    // kept for the terminator. A text of 600 units reports 1200, 688 and 176 bytes, so 256, 256
    // and 88 units are appended and the third read ends the loop.
    const std::size_t units =
        indicator == SQL_NO_TOTAL ? room : std::min(room, static_cast<std::size_t>(indicator) / sizeof(char16_t));
    text.append(piece.data(), units);
    if (indicator != SQL_NO_TOTAL && static_cast<std::size_t>(indicator) / sizeof(char16_t) <= room) return true;
  }
}

bool ReadBigInt(Database& database, GeneralLog* log, uint16_t column, int64_t& value) {
  SQLLEN indicator = 0;
  value = 0;
  if (!database.GetData(log, column, SQL_C_SBIGINT, &value, sizeof value, &indicator)) return false;
  // NULL becomes 0, so a caller cannot tell it from a stored 0.
  if (indicator == SQL_NULL_DATA) value = 0;
  return true;
}

}  // namespace

bool DocumentExists(const DocumentType& type, int64_t key, Database& database, bool& exists, GeneralLog* log,
                    bool* deleted) {
  const RoutineDescriptor routine = DeletedFlagRoutine(DocumentStem(type));
  int64_t document_key = key;
  SQLLEN key_indicator = sizeof document_key;
  RoutineCall call(database, log, routine);
  if (!call.Start(nullptr, {{&document_key, 0, 0, &key_indicator}}) || !call.NextSet()) {
    return AbandonRoutineCall(call, database, log);
  }
  exists = database.Fetch(log);
  // A document without a row counts as deleted too. No row gives exists false and marked true; a
  // row with 0 or NULL gives true and false; a row with 1 gives true and true.
  bool marked = !exists;
  if (exists) {
    uint8_t mark = 0;
    SQLLEN mark_indicator = 0;
    if (!database.GetData(log, 1, SQL_C_BIT, &mark, sizeof mark, &mark_indicator)) {
      return AbandonRoutineCall(call, database, log);
    }
    marked = mark_indicator != SQL_NULL_DATA && mark != 0;
  }
  const bool done = call.Finish();
  ReleaseStatement(database, log);
  // Written only on this path: after an abandoned call `*deleted` keeps its old value, so it means
  // something only when the call went through.
  if (deleted != nullptr) *deleted = marked;
  return done;
}

bool CallDocumentProcedure(const DocumentType& type, int64_t key, Database& database, GeneralLog* log, char letter) {
  const std::u16string stem = DocumentStem(type);
  // Only the letter 'e' erases; every other letter takes the delete routine.
  const RoutineDescriptor routine = letter == 'e' ? EraseDocumentRoutine(stem) : DeleteDocumentRoutine(stem);
  int64_t document_key = key;
  SQLLEN key_indicator = sizeof document_key;
  int32_t status = 0;
  RoutineCall call(database, log, routine);
  if (!call.Start(&status, {{&document_key, 0, 0, &key_indicator}})) return AbandonRoutineCall(call, database, log);
  const bool done = call.Finish();
  ReleaseStatement(database, log);
  // The status is looked at only after Finish, since ODBC drivers may deliver a return value only
  // once the results are used up. A non-zero status counts as failure.
  return done && status == 0;
}

bool ReadReferences(const DocumentType& type, int64_t key, Database& database, GeneralLog* log,
                    const std::function<void(const DocumentReference&)>& row) {
  const RoutineDescriptor routine = ReferencesRoutine(DocumentStem(type));
  int64_t document_key = key;
  SQLLEN key_indicator = sizeof document_key;
  RoutineCall call(database, log, routine);
  if (!call.Start(nullptr, {{&document_key, 0, 0, &key_indicator}}) || !call.NextSet()) {
    return AbandonRoutineCall(call, database, log);
  }
  DocumentReference reference;
  while (database.Fetch(log)) {
    // The columns are read in ascending order, which ODBC drivers may require of SQLGetData.
    if (!ReadWideColumn(database, log, 1, reference.document) || !ReadWideColumn(database, log, 2, reference.array) ||
        !ReadWideColumn(database, log, 3, reference.key_name) ||
        !ReadBigInt(database, log, 4, reference.document_key) || !ReadBigInt(database, log, 5, reference.parent_key)) {
      return AbandonRoutineCall(call, database, log);
    }
    // The same `reference` is refilled for the next row, so the callback must copy what it keeps.
    // It runs while the result set is still open and must not use this statement. Rows already
    // handed over stay so even if a later read fails.
    row(reference);
  }
  const bool done = call.Finish();
  ReleaseStatement(database, log);
  return done;
}

}  // namespace vantorel
