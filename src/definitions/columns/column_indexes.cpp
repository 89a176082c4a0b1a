/*
 * Works out which plain indexes a column should have and turns the difference from the existing
 * schema into SQL. WantedIndexesOf depends on the field alone, and the name check in
 * column_names.cpp calls it too, so a new kind of index needs its name checked there. BuildIndexes
 * checks the names, then compares each index with the snapshot: creates go to the statement list
 * and drops to a separate text.
 */
#include "definitions/columns/column_indexes.h"

#include "database/ddl/sql_index_ddl.h"
#include "database/ddl/sql_statement_list.h"
#include "database/schema/existing_schema.h"
#include "database/schema/schema_lookup_name.h"
#include "definitions/columns/column_names.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/node_definition.h"

namespace vantorel {
namespace {}  // namespace

WantedIndexes WantedIndexesOf(const FieldDefinition& field) {
  WantedIndexes wanted;
  // Being unique only cancels the index that comes from IsIndexed; a unique foreign key or owner
  // key still gets one.
  const bool common = (!field.IsUnique() && field.IsIndexed()) || field.IsForeignKey() || field.IsOwnerKey();
  wanted.plain_main =
      common || field.IsAuthorField() || field.IsReaderAuthField() || field.IsLastAuthorField() || field.IsIdentity();
  wanted.plain_archive = common || field.IsPrimaryKey();
  wanted.order = field.IsPrimaryKey() && field.node().parent != nullptr;
  return wanted;
}

bool BuildIndexes(const FieldDefinition& field, uint8_t dialect, SqlStatementList& index_list,
                  std::u16string& drop_text, bool& first_drop, ExistingSchema& snapshot, bool forced, bool archive,
                  bool rebuild) {
  if (!CheckColumnObjectNames(field, dialect)) return false;
  const std::u16string_view table = field.node().TableName();
  const std::u16string_view column = field.Name();
  const WantedIndexes wanted = WantedIndexesOf(field);
  bool changed = false;

  auto build = [&](bool is_wanted, std::u16string_view suffix) {
    const std::u16string name = ColumnObjectName(u"i_", table, column, suffix);
    const bool exists = !forced && snapshot.HasIndexNamed(table, name);
    if (!is_wanted) {
      if (exists) {
        AppendDropIndex(drop_text, snapshot, table, name, first_drop);
        changed = true;
      }
      return;
    }
    if (exists) {
      if (!rebuild) return;
      // The drop and the create use the same name but go to different outputs, so drop_text has to
      // run before index_list.
      AppendDropIndex(drop_text, snapshot, table, name, first_drop);
    }
    std::u16string text = u"CREATE INDEX ";
    text.append(name).append(u" ON ").append(table).append(u"(").append(column);
    // A suffix marks the order index: table t and column psk give CREATE INDEX i_t_psk_order ON
    // t(psk, __order__).
    if (!suffix.empty()) text.append(u", __order__");
    text.push_back(u')');
    index_list.Append(std::move(text));
    changed = true;
  };

  build(archive ? wanted.plain_archive : wanted.plain_main, {});
  build(wanted.order, u"_order");
  return changed;
}

}  // namespace vantorel
