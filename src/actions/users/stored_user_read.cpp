/*
 * Reads one user through the prgetuser routine over ODBC. Both public readers prepare their
 * buffers and give CallSingleUser a function that binds them; it starts the routine, binds,
 * fetches one row and releases the statement, and the reader then converts NULLs from the buffers.
 * The buffers belong to the readers, so the columns must be unbound before those return. Results
 * are copied out only when a row was read and the call finished.
 */
#include "actions/users/stored_user_read.h"

#include <sql.h>
#include <sqlext.h>

#include <vector>

#include "database/database.h"
#include "database/routines/routine_buffers.h"
#include "database/routines/routine_call.h"
#include "database/statements/statement_release.h"
#include "definitions/definition_context.h"
#include "definitions/fields/field_definition.h"
#include "definitions/system_procedures/user_procedures.h"

namespace vantorel {
namespace {

// Each text of the element: the attribute mapped to it, the room without a
// mapped field and its column in the prgetuser row (column 2 is the role,
// 8 the division, 9 the internal id and, for array rows, 21 the document
// key).
struct StoredTextColumn {
  ReferencedField attribute;
  uint32_t default_room;
  uint16_t column;
};
// The order must be that of DetailsText, because one index serves this table, the rooms and the
// row's texts. The column is separate from the index: kFirstName is at index 6 but in column 10,
// as columns 8 and 9 hold numbers.
constexpr std::array<StoredTextColumn, kDetailsTextCount> kStoredTexts = {{
    {ReferencedField::kUserId, 129, 1},
    {ReferencedField::kDisplayName, 129, 3},
    {ReferencedField::kEmail, 129, 4},
    {ReferencedField::kFolder, 151, 5},
    {ReferencedField::kTeam, 251, 6},
    {ReferencedField::kFunction, 251, 7},
    {ReferencedField::kFirstName, 129, 10},
    {ReferencedField::kLastName, 129, 11},
    {ReferencedField::kTitle, 129, 12},
    {ReferencedField::kDegree, 129, 13},
    {ReferencedField::kIntStr, 251, 14},
    {ReferencedField::kAssistant, 151, 15},
    {ReferencedField::kPhone, 21, 16},
    {ReferencedField::kMobile, 21, 17},
    {ReferencedField::kAddress, 251, 18},
    {ReferencedField::kNotes, 251, 19},
    {ReferencedField::kLang, 5, 20},
}};
constexpr uint16_t kDivisionColumn = 8;
constexpr uint16_t kInternalIdColumn = 9;
constexpr uint16_t kDocumentKeyColumn = 21;

// Fetches the one row; SQL_NO_DATA is no row, not a failure.
StoredUserRead FetchStoredRow(Database& main, NSquemot::GeneralLog& log) {
  if (!main.CheckUsable(&log)) return StoredUserRead::kFailed;
  const SQLRETURN code = main.Api().Fetch(main.StatementHandle());
  // Tested before CheckResult, so that an unknown user is not reported as an error.
  if (code == SQL_NO_DATA) return StoredUserRead::kNone;
  return main.CheckResult(&log, code, u"Fetch", nullptr, true, false) ? StoredUserRead::kRead : StoredUserRead::kFailed;
}

// Runs prgetuser, binds the columns `bind` binds, fetches one row and lets
// the statement go.
template <typename Bind>
StoredUserRead CallSingleUser(Database& main, NSquemot::GeneralLog& log, int64_t user_key, bool rows, Bind bind) {
  // Lives for the whole call, since the started routine refers to this value as its argument.
  RoutineInt64Value key{user_key};
  RoutineCall call(main, &log, SingleUserRoutine(rows));
  // Binding comes after NextSet has reached the result set and before the fetch, which fills the
  // bound buffers.
  if (!call.Start(nullptr, {key.Argument()}) || !call.NextSet() || !bind()) {
    (void)AbandonRoutineCall(call, main, &log);
    return StoredUserRead::kFailed;
  }
  const StoredUserRead read = FetchStoredRow(main, log);
  // Also done when there was no row: the statement handle outlives the caller's buffers, and a
  // column left bound would let a later fetch write into freed memory.
  if (read == StoredUserRead::kFailed || !main.UnbindCols(&log)) {
    (void)AbandonRoutineCall(call, main, &log);
    return StoredUserRead::kFailed;
  }
  const bool finished = call.Finish();
  ReleaseStatement(main, &log);
  // A row that was fetched counts for nothing when the routine did not finish, so the caller then
  // ignores its buffers.
  return finished ? read : StoredUserRead::kFailed;
}

}  // namespace

StoredTextRooms StoredTextRoomsOf(const DefinitionContext& definitions) {
  StoredTextRooms rooms{};
  for (std::size_t i = 0; i < kDetailsTextCount; ++i) {
    const FieldDefinition* field = definitions.references().Field(kStoredTexts[i].attribute);
    // A mapped field of length 50 gets 51 units, the extra one for the terminator; an unmapped
    // field or length 0 takes the table's default.
    rooms[i] = field != nullptr && field->Length() > 0 ? field->Length() + 1 : kStoredTexts[i].default_room;
  }
  return rooms;
}

StoredUserRead ReadStoredUser(Database& main, NSquemot::GeneralLog& log, int64_t user_key, bool rows,
                              const StoredTextRooms& rooms, StoredUserRow& row) {
  std::vector<RoutineTextBuffer> texts;
  texts.reserve(kDetailsTextCount);
  // At least one unit, so that a room of 0 still holds the terminator. All buffers are created
  // before the first is bound, because growing the vector could move them.
  for (std::size_t i = 0; i < kDetailsTextCount; ++i) texts.emplace_back(std::max<uint32_t>(rooms[i], 1));
  RoutineInt64Value division;
  RoutineInt64Value internal_id;
  const StoredUserRead read = CallSingleUser(main, log, user_key, rows, [&] {
    for (std::size_t i = 0; i < kDetailsTextCount; ++i) {
      if (!texts[i].Bind(main, &log, kStoredTexts[i].column)) return false;
    }
    return division.Bind(main, &log, kDivisionColumn) && internal_id.Bind(main, &log, kInternalIdColumn);
  });
  // `row` is written only after a successful read and otherwise keeps its former content.
  if (read != StoredUserRead::kRead) return read;
  for (std::size_t i = 0; i < kDetailsTextCount; ++i) row.texts[i] = texts[i].Text().value_or(std::u16string());
  // The indicator decides, since a NULL column leaves the value itself without meaning.
  row.division = division.indicator == SQL_NULL_DATA ? 1 : division.value;
  row.internal_id = internal_id.OrZero();
  return read;
}

StoredUserRead ReadUserDocumentKey(Database& main, NSquemot::GeneralLog& log, int64_t user_key,
                                   std::optional<int64_t>& document_key) {
  RoutineInt64Value value;
  // Passes true for `rows` because only the array-row form of the routine has the document key
  // column.
  const StoredUserRead read =
      CallSingleUser(main, log, user_key, true, [&] { return value.Bind(main, &log, kDocumentKeyColumn); });
  // Without a row `document_key` is left untouched, so callers must look at the result first.
  if (read == StoredUserRead::kRead) {
    document_key = value.indicator == SQL_NULL_DATA ? std::nullopt : std::optional<int64_t>(value.value);
  }
  return read;
}

}  // namespace vantorel
