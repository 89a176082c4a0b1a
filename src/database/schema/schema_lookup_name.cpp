/*
 * Copies and lower-cases a SQL Server name whole, while any other dialect code goes through
 * FoldedIdentifier.
 */
#include "database/schema/schema_lookup_name.h"

#include "database/ddl/sql_names.h"
#include "database/odbc/db_connect_params.h"
#include "foundation/text/text_case.h"

namespace vantorel {

std::u16string SchemaLookupName(uint8_t dialect, std::u16string_view name) {
  if (dialect != kDialectSqlServer) return FoldedIdentifier(name);
  std::u16string lower(name);
  NSquemot::ToLowerW(lower);
  return lower;
}

}  // namespace vantorel
