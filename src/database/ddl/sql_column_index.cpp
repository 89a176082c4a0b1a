/*
 * Brings the one index a column may own in line with the column's flags. AppendIndex looks for the
 * index first under the column's current name, then under its previous name, and writes CREATE
 * INDEX only if neither step has settled the matter. Drops are collected in the shared drop text,
 * while renames and new indexes go to the statement list.
 */
#include "database/ddl/sql_column_def.h"
#include "database/ddl/sql_index_ddl.h"
#include "database/ddl/sql_names.h"
#include "database/ddl/sql_statement_list.h"
#include "database/ddl/sql_table_def.h"
#include "database/odbc/db_connect_params.h"
#include "database/schema/existing_schema.h"
#include "database/schema/schema_lookup_name.h"

namespace vantorel {
namespace {

// Joins the raw names without quoting; quoting is added when the name is written. Table "orders"
// and column "id" give i_orders_id, so renaming a column changes the name its index is expected to
// have.
std::u16string ColumnIndexName(std::u16string_view table, std::u16string_view column) {
  std::u16string name = u"i_";
  name.append(table).append(u"_").append(column);
  return name;
}

bool HasColumn(const ExistingSchema& snapshot, std::u16string_view table, std::u16string_view column) {
  // The keys need variables of their own, because the lookup pair holds only pointers into them.
  const std::u16string table_key = SchemaLookupName(snapshot.dialect, table);
  const std::u16string column_key = SchemaLookupName(snapshot.dialect, column);
  return snapshot.FindColumn({table_key.c_str(), column_key.c_str()}) != ExistingSchema::kNotFound;
}

}  // namespace

bool SqlColumnDef::AppendIndex(std::u16string_view table_name, SqlStatementList& index_list, std::u16string* drop_text,
                               bool* first_drop, ExistingSchema* snapshot, bool rebuild, bool type_changed) const {
  const bool indexed = (flags & kIndexed) != 0;
  const std::u16string index_name = ColumnIndexName(table_name, name);
  const bool can_drop = snapshot != nullptr && drop_text != nullptr && first_drop != nullptr;
  bool changed = false;

  // The index the database already holds under the column's current name.
  if (snapshot != nullptr && !rebuild && snapshot->HasIndexNamed(table_name, index_name)) {
    // An index that is present, wanted and of unchanged type needs no statement. Otherwise it is
    // dropped, and if still wanted it is created again at the end.
    if (indexed && !type_changed) return false;
    if (can_drop) AppendDropIndex(*drop_text, *snapshot, table_name, index_name, *first_drop);
    if (!indexed) return true;
    changed = true;
  }

  // A column being renamed keeps its index under the new name, unless the
  // index is no longer wanted or must be built again for a new type.
  if (snapshot != nullptr && !previous_name.empty() && HasColumn(*snapshot, table_name, previous_name) &&
      !HasColumn(*snapshot, table_name, name)) {
    // The rename is still pending here: the snapshot has the old column and not the new one. Once
    // the database holds the new name, a previous name that is still set has no effect.
    const std::u16string old_index_name = ColumnIndexName(table_name, previous_name);
    if (!rebuild && snapshot->HasIndexNamed(table_name, old_index_name)) {
      if (!indexed || type_changed) {
        if (can_drop) AppendDropIndex(*drop_text, *snapshot, table_name, old_index_name, *first_drop);
        if (!indexed) return true;
        changed = true;
      } else {
        index_list.Append(BuildRenameIndex(snapshot->dialect, table_name, old_index_name, index_name));
        return true;
      }
    }
  }

  if (!indexed) return changed;
  const uint8_t dialect = table != nullptr ? table->dialect() : uint8_t{kDialectUnknown};
  std::u16string text =
      (flags & kClustered) != 0 && dialect == kDialectSqlServer ? u"CREATE CLUSTERED INDEX " : u"CREATE INDEX ";
  AppendIdentifier(text, index_name, dialect);
  text.append(u" ON ");
  AppendIdentifier(text, table_name, dialect);
  text.push_back(u'(');
  AppendIdentifier(text, name, dialect);
  if ((flags & kDescending) != 0) text.append(u" DESC");
  text.push_back(u')');
  index_list.Append(std::move(text));
  return true;
}

}  // namespace vantorel
