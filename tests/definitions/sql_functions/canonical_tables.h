#pragma once
// The tables of a loaded definition folder on PostgreSQL: one table per
// array, with the column of every stored field as the column builders
// declare it and the array's key as primary key, and rows for them that
// name only the columns a test cares about.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "database/odbc/db_connect_params.h"
#include "definitions/columns/column_definition.h"
#include "definitions/columns/column_settings.h"
#include "definitions/definition_context.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"

namespace vantorel::test_support {

// CREATE TABLE of every array of the definitions; empty when a column is
// refused.
inline std::vector<std::u16string> DefinitionTableDdl(const DefinitionContext& context) {
  const ColumnSettings settings = ColumnSettingsOf(context.settings());
  std::vector<std::u16string> statements;
  std::set<std::u16string_view> created;
  for (const DocumentType* type : context.document_types()) {
    for (const auto& entry : type->arrays_by_table) {
      const ArrayDefinition& array = *entry.value;
      if (!created.insert(array.TableName()).second) continue;
      std::u16string ddl = u"CREATE TABLE " + std::u16string(array.TableName()) + u" (";
      for (const auto& field_entry : array.fields) {
        const FieldDefinition& field = *field_entry.second;
        if (!field.IsStored()) continue;
        if (!AppendColumnDefinition(field, settings, kDialectPostgreSql, ddl)) return {};
        ddl += u", ";
      }
      ddl += u"PRIMARY KEY (" + std::u16string(array.key_field->Name()) + u"))";
      statements.push_back(std::move(ddl));
    }
  }
  return statements;
}

// INSERT of one row into `table`: the SQL values of `values` by column, and
// for every other column the value an erasing write would leave there
// (which satisfies NOT NULL). Empty when no array has the table.
inline std::u16string DefinitionRowInsert(const DefinitionContext& context, std::u16string_view table,
                                          const std::map<std::u16string, std::u16string>& values) {
  ColumnSettings settings = ColumnSettingsOf(context.settings());
  settings.main_dialect = kDialectPostgreSql;
  for (const DocumentType* type : context.document_types()) {
    const ArrayDefinition* array = type->arrays_by_table.Find(table);
    if (array == nullptr) continue;
    std::u16string columns;
    std::u16string row;
    for (const auto& field_entry : array->fields) {
      const FieldDefinition& field = *field_entry.second;
      if (!field.IsStored()) continue;
      if (!columns.empty()) {
        columns += u", ";
        row += u", ";
      }
      columns += field.Name();
      const auto given = values.find(std::u16string(field.Name()));
      if (given != values.end()) {
        row += given->second;
      } else {
        AppendEraseValueSql(field, settings, row);
      }
    }
    std::u16string insert = u"INSERT INTO ";
    insert.append(table).append(u" (").append(columns).append(u") VALUES (").append(row).append(u")");
    return insert;
  }
  return {};
}

}  // namespace vantorel::test_support
