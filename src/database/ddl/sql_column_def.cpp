/*
 * Copies a column declaration and writes the column's part of a table statement. AppendDefinition
 * adds the clauses in a fixed order, name, type, identity, nullability and default, and takes the
 * dialect from the owning table.
 */
#include "database/ddl/sql_column_def.h"

#include "database/ddl/sql_names.h"
#include "database/ddl/sql_table_def.h"
#include "database/odbc/db_connect_params.h"

namespace vantorel {

void SqlColumnDef::CopyFrom(const SqlColumnDef& other) {
  name = other.name;
  default_value = other.default_value;
  type_code = other.type_code;
  size = other.size;
  flags = other.flags;
  table = other.table;
  referenced_column = other.referenced_column;
}

void SqlColumnDef::AppendDefinition(std::u16string& text, bool unicode, bool without_default, bool type_only,
                                    bool short_date_time) const {
  // A column without a table still gets a definition, but no identity clause, since that is
  // written only for the two known dialects.
  const uint8_t dialect = table != nullptr ? table->dialect() : uint8_t{kDialectUnknown};
  AppendIdentifier(text, name, dialect);
  text.push_back(u' ');
  AppendSqlTypeName(dialect, text, type_code, size, 0, unicode && (flags & kNotUnicode) == 0, short_date_time);
  if (type_only) return;
  if ((flags & kIdentity) != 0) {
    if (dialect == kDialectSqlServer) {
      text.append(u" IDENTITY");
    } else if (dialect == kDialectPostgreSql) {
      text.append(u" GENERATED ALWAYS AS IDENTITY");
    }
  }
  text.append((flags & kNullable) != 0 ? u" NULL" : u" NOT NULL");
  if (!without_default && default_value) AppendDefaultClause(dialect, text, type_code, *default_value);
}

}  // namespace vantorel
