/*
 * Decides how a generated view text reaches the database and queues the result. The text is parsed
 * for its head, the view is looked up in the snapshot, and the stored text is compared with the
 * new one. The outcome is nothing, a redefinition, or a creation followed by its grant. All
 * statements go into one list, so their order there matters: a drop precedes the CREATE, and the
 * grant follows it.
 */
#include "database/sync/view_sync.h"

#include <optional>

#include "database/ddl/sql_statement_list.h"
#include "database/odbc/db_connect_params.h"
#include "database/schema/existing_schema.h"
#include "database/schema/schema_lookup_name.h"
#include "database/schema/stored_text.h"
#include "database/sync/create_to_alter.h"
#include "database/sync/created_object_name.h"
#include "database/sync/postgres_stored_form.h"
#include "database/sync/sync_text.h"

namespace vantorel {
namespace {

// The row of the view the text names, or kNotFound.
uint32_t FindStoredView(const ExistingSchema& snapshot, const CreatedObjectName& head) {
  // A text that names no view, or a snapshot without view rows, counts as not stored, so SyncView
  // queues it as a plain CREATE.
  if (head.kind != SqlObjectKind::kView || head.name.empty() || !snapshot.views) return ExistingSchema::kNotFound;
  return snapshot.FindView(SchemaLookupName(snapshot.dialect, head.name));
}

std::u16string DropViewText(std::u16string_view name) {
  std::u16string text = u"DROP VIEW ";
  text += name;
  return text;
}

}  // namespace

bool SyncView(std::u16string& text, const ExistingSchema& snapshot, SqlStatementList& routines, bool force,
              uint16_t role_number, std::u16string_view login_group) {
  const CreatedObjectName head = ParseCreatedObjectName(text);
  const bool postgres = snapshot.dialect == kDialectPostgreSql;
  // With force the lookup is skipped: the text is queued as a plain CREATE with its grant, even if
  // the snapshot holds the view.
  const uint32_t row = force ? ExistingSchema::kNotFound : FindStoredView(snapshot, head);
  bool exists = false;
  if (row != ExistingSchema::kNotFound) {
    if (!postgres) {
      if (ExistingSchema::IsSameRoutineText(*snapshot.views, row, text, 0)) return false;
      exists = true;
    } else {
      switch (ComparePostgresView(text, StoredText(*snapshot.views, row))) {
        case ObjectChange::kSame:
          return false;
        case ObjectChange::kReplace:
          exists = true;
          break;
        case ObjectChange::kDropAndCreate:
          // Dropping takes the grants with it: the view is new again.
          routines.Append(DropViewText(head.qualified));
          break;
      }
    }
  }
  if (!exists) {
    routines.Append(text);
  } else if (postgres) {
    routines.Append(WithOrReplace(text, head));
  } else {
    // The ALTER form is made from a copy, so `text` still holds the CREATE for the caller.
    std::u16string altered = text;
    routines.Append(std::move(CreateToAlter(altered)));
  }
  // ALTER VIEW and CREATE OR REPLACE keep the permissions of the view, so a redefined one needs no
  // new grant.
  if (exists || head.qualified.empty()) return true;
  std::optional<std::u16string> grant = postgres ? ViewGrantPostgres(head.qualified, role_number, login_group)
                                                 : ViewGrantSqlServer(head.qualified, role_number);
  if (grant) {
    routines.Append(*grant);
    text = std::move(*grant);
  }
  return true;
}

bool DropViewIfExists(std::u16string& text, const ExistingSchema& snapshot, SqlStatementList& routines) {
  const CreatedObjectName head = ParseCreatedObjectName(text);
  // When the view is not stored, `text` stays as it was.
  if (FindStoredView(snapshot, head) == ExistingSchema::kNotFound) return false;
  text = DropViewText(head.qualified);
  routines.Append(text);
  return true;
}

}  // namespace vantorel
