#include "database/routines/routine_descriptor.h"

#include <sqlext.h>
#include <sqlucode.h>

#include "database/ddl/sql_names.h"
#include "database/odbc/db_connect_params.h"

namespace vantorel {
namespace {

struct TypeNames {
  SQLSMALLINT c_type;
  SQLSMALLINT sql_type;
  std::u16string_view declared;
  std::u16string_view stored;
};

// Indexed by RoutineType.
constexpr TypeNames kTypes[] = {
    {SQL_C_SLONG, SQL_INTEGER, u"integer", u"integer"},
    {SQL_C_SBIGINT, SQL_BIGINT, u"bigint", u"bigint"},
    {SQL_C_WCHAR, SQL_WVARCHAR, u"text", u"text"},
    {SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, u"timestamp", u"timestamp without time zone"},
    {SQL_C_BIT, SQL_BIT, u"boolean", u"boolean"},
    {SQL_C_BINARY, SQL_LONGVARBINARY, u"bytea", u"bytea"},
    {SQL_C_SSHORT, SQL_SMALLINT, u"smallint", u"smallint"},
};

const TypeNames& NamesOf(RoutineType type) { return kTypes[static_cast<size_t>(type)]; }

bool IsLowerPlainName(std::u16string_view name) {
  if (name.size() > RoutineDescriptor::kMaxNameLength || !IsPlainIdentifier(name)) return false;
  for (char16_t c : name) {
    if (c >= u'A' && c <= u'Z') return false;
  }
  return true;
}

bool IsGeneratedName(std::u16string_view name) {
  return name == kStatusParameterName || name.starts_with(kCursorParameterPrefix);
}

void AppendMarkers(std::u16string& out, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out.push_back(u',');
    out.push_back(u'?');
  }
}

}  // namespace

SQLSMALLINT OdbcCType(RoutineType type) { return NamesOf(type).c_type; }
SQLSMALLINT OdbcSqlType(RoutineType type) { return NamesOf(type).sql_type; }
std::u16string_view PostgresTypeName(RoutineType type) { return NamesOf(type).declared; }
std::u16string_view PostgresStoredTypeName(RoutineType type) { return NamesOf(type).stored; }

bool RoutineDescriptor::IsValid() const {
  if (!IsLowerPlainName(name)) return false;
  if (set_count_varies && result_sets.empty()) return false;
  // The longest cursor name must fit as well.
  if (!result_sets.empty() && CursorName(result_sets.size() - 1).size() > kMaxNameLength) return false;
  for (const RoutineParameter& parameter : parameters) {
    if (!IsLowerPlainName(parameter.name) || IsGeneratedName(parameter.name)) return false;
  }
  for (const ResultSetShape& shape : result_sets) {
    if (shape.columns.empty()) return false;
    for (const ResultColumn& column : shape.columns) {
      if (!IsLowerPlainName(column.name)) return false;
    }
  }
  return true;
}

std::u16string RoutineDescriptor::SqlServerCallText() const {
  std::u16string text = has_status ? u"{? = call " : u"{call ";
  text += name;
  // Without parameters the escape has no parentheses: "{call prgetusers}".
  if (!parameters.empty()) {
    text += u'(';
    AppendMarkers(text, parameters.size());
    text += u')';
  }
  text += u'}';
  return text;
}

std::u16string RoutineDescriptor::PostgresCallText() const {
  std::u16string text = u"CALL ";
  text += name;
  text += u'(';
  const size_t markers = PostgresMarkerCount();
  AppendMarkers(text, markers);
  for (size_t i = 0; i < result_sets.size(); ++i) {
    if (markers > 0 || i > 0) text += u',';
    text += u"NULL";
  }
  text += u')';
  return text;
}

std::u16string RoutineDescriptor::CallText(uint8_t dialect) const {
  return dialect == kDialectSqlServer ? SqlServerCallText() : PostgresCallText();
}

std::u16string RoutineDescriptor::CursorName(size_t index) const {
  std::u16string cursor = name;
  cursor += u'_';
  for (char c : std::to_string(index + 1)) cursor.push_back(static_cast<char16_t>(c));
  return cursor;
}

std::u16string RoutineDescriptor::PostgresStoredArguments() const {
  std::u16string text;
  auto append = [&text](std::u16string_view mode, std::u16string_view parameter, std::u16string_view type) {
    if (!text.empty()) text += u", ";
    text += mode;
    text += parameter;
    text += u' ';
    text += type;
  };
  if (has_status) append(u"INOUT ", kStatusParameterName, u"integer");
  for (const RoutineParameter& parameter : parameters) {
    append(parameter.direction == ParamDirection::kOutput ? u"INOUT " : u"IN ", parameter.name,
           PostgresStoredTypeName(parameter.type));
  }
  if (set_count_varies) append(u"INOUT ", kSetCountParameterName, u"integer");
  for (size_t i = 0; i < result_sets.size(); ++i) {
    std::u16string cursor(kCursorParameterPrefix);
    for (char c : std::to_string(i + 1)) cursor.push_back(static_cast<char16_t>(c));
    append(u"INOUT ", cursor, u"refcursor");
  }
  return text;
}

}  // namespace vantorel
