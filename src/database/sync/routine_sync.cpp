/*
 * Compares a generated routine with the snapshot and appends the statements that bring the
 * database in line with it. The CREATE head gives kind and name, the name finds the stored row,
 * and the comparison chooses between nothing, a redefinition and a new creation; the dialect picks
 * the path. The order of the appended statements matters: drop, create, revoke, grant. The parsed
 * head only views the caller's text, so it must not be read once that text has been overwritten
 * with the grant.
 */
#include "database/sync/routine_sync.h"

#include <optional>

#include "database/ddl/sql_statement_list.h"
#include "database/odbc/db_connect_params.h"
#include "database/schema/existing_schema.h"
#include "database/schema/schema_lookup_name.h"
#include "database/schema/stored_text.h"
#include "database/sync/create_to_alter.h"
#include "database/sync/created_object_name.h"
#include "database/sync/postgres_stored_form.h"
#include "database/sync/schema_grants.h"
#include "database/sync/sync_text.h"

namespace vantorel {
namespace {

// A routine the snapshot holds: its rows and its kind.
struct CatalogRoutine {
  // Points into the snapshot, which must outlive this value; FindRoutine hands one out only when
  // the rows are not null.
  const ColumnBufferSet* rows;
  uint32_t row;
  SqlObjectKind kind;

  std::u16string Text() const { return StoredText(*rows, row); }
};

bool IsRoutine(SqlObjectKind kind) { return kind == SqlObjectKind::kProcedure || kind == SqlObjectKind::kFunction; }

std::optional<CatalogRoutine> FindRoutine(const ExistingSchema& snapshot, SqlObjectKind kind,
                                          std::u16string_view lookup) {
  if (lookup.empty()) return std::nullopt;
  // Every kind other than a function is looked up among the procedures, and the answer then says
  // kProcedure.
  const bool function = kind == SqlObjectKind::kFunction;
  const uint32_t row = function ? snapshot.FindFunction(lookup) : snapshot.FindProcedure(lookup);
  const ColumnBufferSet* rows = function ? snapshot.functions.get() : snapshot.procedures.get();
  if (row == ExistingSchema::kNotFound || !rows) return std::nullopt;
  return CatalogRoutine{rows, row, function ? SqlObjectKind::kFunction : SqlObjectKind::kProcedure};
}

// PostgreSQL keeps functions and procedures apart; a routine that changed
// from one to the other is found under its old kind.
std::optional<CatalogRoutine> FindPostgresRoutine(const ExistingSchema& snapshot, SqlObjectKind kind,
                                                  std::u16string_view lookup) {
  std::optional<CatalogRoutine> stored = FindRoutine(snapshot, kind, lookup);
  if (stored) return stored;
  const SqlObjectKind other = kind == SqlObjectKind::kFunction ? SqlObjectKind::kProcedure : SqlObjectKind::kFunction;
  return FindRoutine(snapshot, other, lookup);
}

// "DROP FUNCTION|PROCEDURE name(<stored argument types>)".
std::u16string DropRoutinePostgres(const CatalogRoutine& stored, std::u16string_view name) {
  std::u16string text = u"DROP ";
  text += ObjectKeyword(stored.kind);
  text += u' ';
  text += name;
  // Held in a local because `form` only has views into it; a temporary would be gone before the
  // arguments are read.
  const std::u16string stored_text = stored.Text();
  const PostgresRoutineText form = ParsePostgresRoutine(stored_text);
  // PostgreSQL allows several routines of one name, so the argument types select the one to drop.
  // They come from the stored text, since the generated one may already have different ones.
  if (form.has_arguments) {
    text += u'(';
    text += SignatureArguments(form.arguments);
    text += u')';
  }
  return text;
}

bool SyncRoutinePostgres(std::u16string& text, const CreatedObjectName& head, const ExistingSchema& snapshot,
                         SqlStatementList& routines, bool force, bool grant, std::u16string_view login_group) {
  if (!IsRoutine(head.kind)) {
    // Nothing to compare it with: queued as given.
    routines.Append(text);
    return true;
  }
  // Stays true after a drop, because the routine created next starts without the old one's
  // privileges and needs the revoke and the grant again. Only a replace keeps them and clears
  // this.
  bool is_new = true;
  if (!force) {
    const std::optional<CatalogRoutine> stored =
        FindPostgresRoutine(snapshot, head.kind, SchemaLookupName(snapshot.dialect, head.name));
    if (stored) {
      switch (ComparePostgresRoutine(text, stored->Text())) {
        case ObjectChange::kSame:
          return false;
        case ObjectChange::kReplace:
          is_new = false;
          break;
        case ObjectChange::kDropAndCreate:
          routines.Append(DropRoutinePostgres(*stored, head.qualified));
          break;
      }
    }
  }
  routines.Append(is_new ? text : WithOrReplace(text, head));
  if (!is_new) return true;
  const std::u16string_view arguments = ParsePostgresRoutine(text).arguments;
  // PostgreSQL gives PUBLIC the right to execute a new routine by default, so the revoke is queued
  // even when no grant is asked for.
  routines.Append(RoutineRevokePostgres(head.kind, head.qualified, arguments));
  if (grant && !login_group.empty()) {
    std::u16string grant_text = RoutineGrantPostgres(head.kind, head.qualified, arguments, login_group);
    routines.Append(grant_text);
    // Assigned last, because `head` and `arguments` are views into `text` and must not be used
    // after this.
    text = std::move(grant_text);
  }
  return true;
}

}  // namespace

bool SyncProcedure(std::u16string& text, const ExistingSchema& snapshot, SqlStatementList& routines, bool force,
                   bool grant, std::u16string_view login_group) {
  const CreatedObjectName head = ParseCreatedObjectName(text);
  if (snapshot.dialect == kDialectPostgreSql) {
    return SyncRoutinePostgres(text, head, snapshot, routines, force, grant, login_group);
  }
  bool exists = false;
  if (!force) {
    const std::optional<CatalogRoutine> stored =
        FindRoutine(snapshot, head.kind, SchemaLookupName(snapshot.dialect, head.name));
    if (stored) {
      if (ExistingSchema::IsSameRoutineText(*stored->rows, stored->row, text, 0)) return false;
      exists = true;
    }
  }
  // The edit is made on a copy, since `head.qualified` below still reads from `text`.
  std::u16string queued = text;
  // ALTER keeps the permissions already given on the procedure, so the grant below is queued only
  // for a new one.
  if (exists) CreateToAlter(queued);
  routines.Append(std::move(queued));
  // A text whose name cannot be read gets no grant: "GRANT EXECUTE ON  TO
  // public" would only fail the run.
  if (grant && !exists && !head.qualified.empty()) {
    text = ProcedureGrantSqlServer(head.qualified);
    routines.Append(text);
  }
  return true;
}

bool DropProcedureIfExists(std::u16string_view text, const ExistingSchema& snapshot, SqlStatementList& routines) {
  const CreatedObjectName head = ParseCreatedObjectName(text);
  const std::u16string lookup = SchemaLookupName(snapshot.dialect, head.name);
  if (snapshot.dialect == kDialectPostgreSql) {
    if (!IsRoutine(head.kind)) return false;
    // The stored routine may be of the other kind, so the drop takes kind and arguments from the
    // stored row and only the name from the generated text.
    const std::optional<CatalogRoutine> stored = FindPostgresRoutine(snapshot, head.kind, lookup);
    if (!stored) return false;
    routines.Append(DropRoutinePostgres(*stored, head.qualified));
    return true;
  }
  if (head.kind == SqlObjectKind::kFunction) {
    if (!FindRoutine(snapshot, head.kind, lookup)) return false;
    routines.Append(u"DROP FUNCTION " + std::u16string(head.qualified));
    return true;
  }
  if (!FindRoutine(snapshot, SqlObjectKind::kProcedure, lookup)) return false;
  routines.Append(DropProcedureText(head.qualified));
  return true;
}

std::u16string DropProcedureText(std::u16string_view name) {
  std::u16string text = u"DROP PROCEDURE ";
  text += name;
  return text;
}

}  // namespace vantorel
