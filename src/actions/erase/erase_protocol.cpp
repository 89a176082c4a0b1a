/*
 * Each writer sends one row of the erase log to a stored routine of the main database and reads
 * back a status. The rows nest: the id that the header writer hands out goes into the document
 * writer, the document's id into the row writer and the row's id into the field writer, so they
 * are called in that order. All four bind the addresses of their own locals and run through one
 * shared helper, which finishes the call and releases the statement before any output is read.
 */
#include "actions/erase/erase_protocol.h"

#include <sql.h>
#include <sqlext.h>

#include <string>

#include "database/routines/routine_buffers.h"
#include "database/routines/routine_call.h"
#include "database/statements/statement_release.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/nodes/node_definition.h"
#include "definitions/system_procedures/erase_procedures.h"

namespace vantorel {
namespace {

// A number that goes out as NULL when it equals `same_as`: the stored
// number of an array or field is logged only where it differs.
struct NumberOrNull {
  // Equal numbers go out as NULL: 12 against 12 gives SQL_NULL_DATA, while 12 against 15 sends 12
  // with its size of 8 bytes.
  NumberOrNull(int64_t number, int64_t same_as)
      : value(number), indicator(number == same_as ? SQL_NULL_DATA : static_cast<SQLLEN>(sizeof value)) {}
  // The argument points into this object, so it has to stay in place until the call has finished.
  RoutineArgument Argument() { return {&value, 0, 0, &indicator}; }
  int64_t value;
  SQLLEN indicator;
};

// Sets the indicator here, so the 0 the callers start it with never reaches the routine. Both
// references must outlive the call because only their addresses are passed on.
RoutineArgument Number(int64_t& value, SQLLEN& indicator) {
  indicator = sizeof value;
  return {&value, 0, 0, &indicator};
}

// Runs `call` with `arguments` to its end and lets the statement go;
// answers whether it ran, and the status it answered in `status`.
bool RunProtocolCall(RoutineCall& call, Database& main, GeneralLog* log, int32_t& status,
                     const std::vector<RoutineArgument>& arguments) {
  // `status` is handed over by address before the routine runs; its value means something only
  // once this function has answered true.
  if (!call.Start(&status, arguments)) return AbandonRoutineCall(call, main, log);
  const bool done = call.Finish();
  // The statement is released whether or not Finish succeeded, so the outcome is kept in `done`
  // first.
  ReleaseStatement(main, log);
  return done;
}

}  // namespace

bool AddEraseRecord(Database& main, GeneralLog* log, int64_t user_key, std::optional<std::u16string_view> note,
                    bool erase, int64_t& erase_id) {
  int64_t user = user_key;
  SQLLEN user_indicator = 0;
  // A note of 5 units gets room for 6. Without a note, Set is never called and the routine
  // receives NULL, which keeps a missing note apart from an empty one.
  RoutineTextBuffer note_text(note ? note->size() + 1 : 1);
  if (note) note_text.Set(*note);
  uint8_t erased = erase ? 1 : 0;
  SQLLEN erased_indicator = sizeof erased;
  RoutineInt64Value id;
  int32_t status = 0;
  RoutineCall call(main, log, AddErasureRoutine());
  // The order in the list is the order of the routine's parameters, with the output id last.
  if (!RunProtocolCall(
          call, main, log, status,
          {Number(user, user_indicator), note_text.Argument(), {&erased, 1, 0, &erased_indicator}, id.Argument()})) {
    return false;
  }
  // The id is copied even when the status is not 0, so callers may use it only after a true
  // answer. A failed call leaves their variable as it was.
  erase_id = id.OrZero();
  return status == 0;
}

bool AddErasedDocument(const DocumentType& type, Database& main, GeneralLog* log, int64_t erase_id, int64_t key,
                       int64_t& document_id) {
  int64_t header = erase_id;
  SQLLEN header_indicator = 0;
  RoutineTextBuffer name(type.name().size() + 1);
  name.Set(type.name());
  int64_t document_key = key;
  SQLLEN key_indicator = 0;
  RoutineInt64Value id;
  int32_t status = 0;
  RoutineCall call(main, log, AddErasedDocumentRoutine());
  if (!RunProtocolCall(
          call, main, log, status,
          {Number(header, header_indicator), name.Argument(), Number(document_key, key_indicator), id.Argument()})) {
    return false;
  }
  document_id = id.OrZero();
  return status == 0;
}

bool AddErasedArray(const NodeDefinition& array, Database& main, GeneralLog* log, int64_t document_id, int64_t row_key,
                    int64_t history_id, int64_t& row_id) {
  int64_t document = document_id;
  SQLLEN document_indicator = 0;
  const std::u16string_view table_name = array.TableName();
  RoutineTextBuffer table(table_name.size() + 1);
  table.Set(table_name);
  int64_t key = row_key;
  SQLLEN key_indicator = 0;
  int64_t history = history_id;
  SQLLEN history_indicator = 0;
  // The field `id` is the definition's number and the method `Id()` the stored one; the first is
  // always sent, the second only where the two differ.
  int64_t defined = array.id;
  SQLLEN defined_indicator = 0;
  NumberOrNull stored(array.Id(), array.id);
  RoutineInt64Value id;
  int32_t status = 0;
  RoutineCall call(main, log, AddErasedRowRoutine());
  if (!RunProtocolCall(
          call, main, log, status,
          {Number(document, document_indicator), table.Argument(), Number(key, key_indicator),
           Number(history, history_indicator), Number(defined, defined_indicator), stored.Argument(), id.Argument()})) {
    return false;
  }
  row_id = id.OrZero();
  return status == 0;
}

ErasedFieldResult AddErasedField(const FieldDefinition& field, Database& main, GeneralLog* log, int64_t row_id,
                                 std::optional<std::u16string_view> digest) {
  int64_t row = row_id;
  SQLLEN row_indicator = 0;
  const std::u16string_view field_name = field.Name();
  RoutineTextBuffer name(field_name.size() + 1);
  name.Set(field_name);
  int64_t defined = field.id;
  SQLLEN defined_indicator = 0;
  NumberOrNull stored(field.Id(), field.id);
  RoutineTextBuffer hash(digest ? digest->size() + 1 : 1);
  if (digest) hash.Set(*digest);
  int32_t status = 0;
  RoutineCall call(main, log, AddErasedFieldRoutine());
  if (!RunProtocolCall(call, main, log, status,
                       {Number(row, row_indicator), name.Argument(), Number(defined, defined_indicator),
                        stored.Argument(), hash.Argument()})) {
    return ErasedFieldResult::kCallFailed;
  }
  // Reached only when the call itself ran, so a status other than 0 is the routine's own refusal
  // and is told apart from a failed call.
  return status == 0 ? ErasedFieldResult::kWritten : ErasedFieldResult::kRefused;
}

}  // namespace vantorel
