/*
 * Turns an array's field definitions into row procedure columns, has the texts built for the
 * dialect of each database, and queues the creates or drops into the node's schema lists. Column
 * names are checked before anything is queued, so a refusal leaves the lists untouched.
 * ArrayRowRoutines derives its descriptors through the same ArrayRowProcedureInputs, which keeps
 * the calls made later in line with the routines created here as long as the fields and role 1's
 * rights stay the same.
 */
#include "definitions/arrays/row_procedures.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "database/ddl/sql_names.h"
#include "database/ddl/sql_type_code.h"
#include "database/odbc/db_connect_params.h"
#include "database/schema/existing_schema.h"
#include "database/sync/routine_sync.h"
#include "definitions/arrays/array_schema_messages.h"
#include "definitions/arrays/node_schema_lists.h"
#include "definitions/columns/column_settings.h"
#include "definitions/definition_context.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/rights/rights_bitmap.h"
#include "foundation/log/general_log.h"
#include "foundation/text/ascii.h"
#include "server_core/settings/server_settings.h"

namespace vantorel {
namespace {

bool HasColumn(const FieldDefinition& field) { return field.IsStored() && !field.IsMetaField(); }

// Index 0 stands for role 1. An empty list counts as "not present".
bool InFirstRole(const std::vector<uint8_t>& presence) { return !presence.empty() && presence[0] != 0; }

// Whether role 1 sees the field in the current view. The role settings live
// only while the instance starts; afterwards the rights bitmap that
// validation built from them answers the same.
bool FieldInFirstRole(const FieldDefinition& field) {
  return field.settings ? InFirstRole(field.settings->current_presence) : field.RoleBit(0, kRightCurrentView);
}

// The first column name a PostgreSQL twin cannot carry, or an empty text.
std::u16string_view UnfitColumnName(const RowProcedureInputs& inputs) {
  // Both lists are searched, as a field outside role 1 appears only in the archive columns. Names
  // are compared in lower case because the twin's parameters are folded that way: a field "Key"
  // collides with the read's parameter "key" and is reported in its own spelling.
  for (const auto* columns : {&inputs.columns, &inputs.archive_columns}) {
    for (const RowProcedureColumn& column : *columns) {
      const std::u16string folded = NSquemot::LowerAsciiCopy(column.name);
      if (IsQuotedPostgresKeyWord(folded) || folded == u"return_status" || folded.starts_with(u"set_") ||
          folded == u"key" || folded == u"dt") {
        return column.name;
      }
    }
  }
  return {};
}

// A CREATE text that names the routine for its drop.
std::u16string DropHead(uint8_t dialect, std::u16string_view kind, std::u16string_view name) {
  // Gives "CREATE FUNCTION public.pr_x()" for a PostgreSQL read and "CREATE PROCEDURE pr_x" on SQL
  // Server.
  std::u16string text = u"CREATE ";
  text.append(kind).append(dialect == kDialectPostgreSql ? u" public." : u" ").append(name);
  if (dialect == kDialectPostgreSql) text.append(u"()");
  return text;
}

// The descriptors are kept beside the texts because a drop needs the routine's name and kind even
// when its text is empty.
struct DialectTexts {
  RowProcedureTexts texts;
  RowRoutines routines;
};

DialectTexts TextsFor(const ArrayDefinition& array, uint8_t dialect) {
  DialectTexts result;
  const RowProcedureInputs inputs = ArrayRowProcedureInputs(array, dialect);
  result.routines = RowRoutineDescriptors(inputs);
  result.texts =
      dialect == kDialectPostgreSql ? PostgresRowProcedures(inputs, result.routines) : SqlServerRowProcedures(inputs);
  return result;
}

}  // namespace

RowProcedureInputs ArrayRowProcedureInputs(const ArrayDefinition& array, uint8_t dialect) {
  const ColumnSettings settings = ColumnSettingsOf(array.document_type().context().settings());
  RowProcedureInputs inputs;
  inputs.stem = array.TableStem();
  inputs.nested = array.parent != nullptr;
  for (const auto& [field_id, field] : array.fields) {
    if (!HasColumn(*field)) continue;
    RowProcedureColumn column;
    column.name = field->Name();
    // Capped to 16 bits for the type name. PostgresRowValueType below takes the full length and
    // does its own capping.
    const auto size = static_cast<uint16_t>(std::min<uint32_t>(field->Length(), UINT16_MAX));
    AppendSqlTypeName(dialect, column.type, field->DataType(), size, field->Scale(), settings.unicodedb,
                      settings.usesmalldatetime);
    // Filled for PostgreSQL whatever `dialect` is, as the descriptors are built from it for both
    // servers; only column.type follows the dialect.
    column.value = PostgresRowValueType(field->DataType(), field->Length(), field->Scale(), settings.usesmalldatetime);
    // The archive list takes a copy first, because the next line may move the column away. Each
    // procedure column is thus also an archive column.
    inputs.archive_columns.push_back(column);
    if (FieldInFirstRole(*field)) inputs.columns.push_back(std::move(column));
  }
  return inputs;
}

RowRoutines ArrayRowRoutines(const ArrayDefinition& array) {
  // The dialect passed here affects only the declared type names, which the descriptors do not
  // use, so the result also fits a SQL Server database.
  return RowRoutineDescriptors(ArrayRowProcedureInputs(array, kDialectPostgreSql));
}

bool GenerateArrayRowProcedures(ArrayDefinition& array, NSquemot::GeneralLog& log, const ExistingSchema& main_snapshot,
                                const ExistingSchema& archive_snapshot, bool forced_rebuild, bool& changed) {
  // Nothing to generate counts as success, so the caller goes on with the next node.
  if (!array.settings || array.IsMetaNode()) return true;
  const uint8_t main_dialect = main_snapshot.dialect;
  const uint8_t archive_dialect = archive_snapshot.dialect;
  // One PostgreSQL database out of the two is enough to require the check.
  if (main_dialect == kDialectPostgreSql || archive_dialect == kDialectPostgreSql) {
    const RowProcedureInputs inputs = ArrayRowProcedureInputs(array, kDialectPostgreSql);
    const std::u16string_view unfit = UnfitColumnName(inputs);
    if (!unfit.empty()) {
      std::u16string detail(array.TableName());
      detail.append(u".").append(unfit);
      (void)log.LogWide(kMsgRowRoutineColumnName, detail);
      return false;
    }
  }
  DialectTexts main = TextsFor(array, main_dialect);
  DialectTexts archive = TextsFor(array, archive_dialect);
  NodeSchemaLists& lists = array.settings->schema_lists;
  // Whether there are columns does not depend on the dialect, so the main database's answer also
  // decides about the archive save.
  const bool has_columns = !ArrayRowProcedureInputs(array, main_dialect).columns.empty();
  // This is role 1's view of the node itself, separate from its view of the single fields that
  // has_columns reflects.
  const bool first_role = InFirstRole(array.settings->current_presence);
  const auto sync = [&](std::u16string& text, const ExistingSchema& snapshot, SqlStatementList& list) {
    // An empty text stands for a routine that cannot exist and is passed over. `changed` is only
    // ever set, so earlier changes are not lost.
    if (!text.empty() && SyncProcedure(text, snapshot, list, forced_rebuild, false)) changed = true;
  };
  const auto drop = [&](uint8_t dialect, const RoutineDescriptor& routine, const ExistingSchema& snapshot,
                        SqlStatementList& list) {
    // The kind must match how the routine was created: PostgreSQL reads are functions, everything
    // else is a procedure.
    const std::u16string_view kind =
        dialect == kDialectPostgreSql && routine.set_returning ? u"FUNCTION" : u"PROCEDURE";
    if (DropProcedureIfExists(DropHead(dialect, kind, routine.name), snapshot, list)) changed = true;
  };

  if (has_columns) {
    sync(main.texts.main_read, main_snapshot, lists.main_procedures);
  } else if (!forced_rebuild) {
    drop(main_dialect, main.routines.main_read, main_snapshot, lists.main_procedures);
  }
  // Without a procedure column the writing procedures would have no valid
  // text: they are dropped like those of a node role 1 does not have.
  if (first_role && has_columns) {
    sync(main.texts.main_save, main_snapshot, lists.main_procedures);
    sync(main.texts.main_insert, main_snapshot, lists.main_procedures);
    sync(archive.texts.archive_save, archive_snapshot, lists.archive_procedures);
  } else {
    drop(main_dialect, main.routines.main_save, main_snapshot, lists.main_procedures);
    drop(main_dialect, main.routines.main_insert, main_snapshot, lists.main_procedures);
    drop(archive_dialect, archive.routines.archive_save, archive_snapshot, lists.archive_procedures);
  }
  // Queued whatever role 1 sees, so versions already stored stay readable after it loses the node.
  sync(archive.texts.archive_read, archive_snapshot, lists.archive_procedures);
  return true;
}

}  // namespace vantorel
