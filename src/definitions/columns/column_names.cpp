/*
 * Composes the names of a column's constraints and indexes and tests them before DDL uses them.
 * The field's own table and column names come first, because the derived names are joined from
 * them; the reference target and the pk_, uq_ and i_ names follow. Checking stops at the first
 * refusal, which is logged and passed up as false, so one call logs at most one message.
 */
#include "definitions/columns/column_names.h"

#include "database/ddl/sql_names.h"
#include "database/ddl/sql_table_def.h"
#include "definitions/columns/column_indexes.h"
#include "definitions/columns/column_references.h"
#include "definitions/definition_context.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/nodes/node_definition.h"

namespace vantorel {
namespace {

std::u16string Place(const FieldDefinition& field) {
  std::u16string place(field.node().TableName());
  place.push_back(u'.');
  place.append(field.Name());
  return place;
}

bool Refuse(const FieldDefinition& field, uint32_t message, std::u16string_view detail) {
  (void)field.document_type().context().log().LogWide(message, detail);
  return false;
}

// The place is only what the log shows; for a reference target it names the target's table and
// column, not the field's.
bool CheckName(const FieldDefinition& field, std::u16string_view name, size_t limit, std::u16string_view place) {
  if (!IsPlainIdentifier(name)) return Refuse(field, kMsgBadDefinitionName, place);
  if (name.size() > limit) return Refuse(field, kMsgDefinitionNameTooLong, place);
  return true;
}

// Tests length only, since the table and column names have already passed the identifier test when
// this runs. Prefix fk_, table orders and column fdk1 give fk_orders_fdk1, which counts as 14.
bool CheckDerived(const FieldDefinition& field, std::u16string_view prefix, std::u16string_view suffix, size_t limit) {
  const std::u16string name = ColumnObjectName(prefix, field.node().TableName(), field.Name(), suffix);
  if (name.size() <= limit) return true;
  std::u16string detail = name;
  detail.append(u" (").append(Place(field)).append(u")");
  return Refuse(field, kMsgDefinitionNameTooLong, detail);
}

}  // namespace

std::u16string ColumnObjectName(std::u16string_view prefix, std::u16string_view table, std::u16string_view column,
                                std::u16string_view suffix) {
  std::u16string name(prefix);
  name.append(table).append(u"_").append(column).append(suffix);
  return name;
}

bool CheckColumnNames(const FieldDefinition& field, uint8_t dialect) {
  const size_t limit = MaxIdentifierLength(dialect);
  const std::u16string place = Place(field);
  return CheckName(field, field.node().TableName(), limit, place) && CheckName(field, field.Name(), limit, place);
}

bool CheckColumnObjectNames(const FieldDefinition& field, uint8_t dialect) {
  if (!CheckColumnNames(field, dialect)) return false;
  const size_t limit = MaxIdentifierLength(dialect);
  const ColumnReference reference = ReferenceOf(field);
  // A paired join carries no constraint, so neither its target nor its fk_ name is checked.
  if (reference != ColumnReference::kNone && reference != ColumnReference::kPairedJoin) {
    const ReferencedColumn target = ReferencedColumnOf(field, reference);
    std::u16string place(target.table);
    place.push_back(u'.');
    place.append(target.column);
    if (!CheckName(field, target.table, limit, place) || !CheckName(field, target.column, limit, place)) return false;
    if (!CheckDerived(field, ReferencePrefix(reference), {}, limit)) return false;
  }
  if (field.IsPrimaryKey() && !CheckDerived(field, u"pk_", {}, limit)) return false;
  if (field.IsUnique() && !CheckDerived(field, u"uq_", {}, limit)) return false;
  const WantedIndexes wanted = WantedIndexesOf(field);
  // The name is checked when either database wants the index, because this function is not told
  // which one is being built.
  if ((wanted.plain_main || wanted.plain_archive) && !CheckDerived(field, u"i_", {}, limit)) return false;
  if (wanted.order && !CheckDerived(field, u"i_", u"_order", limit)) return false;
  return true;
}

}  // namespace vantorel
