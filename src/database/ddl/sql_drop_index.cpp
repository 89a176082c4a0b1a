/*
 * Adds one index to a DROP INDEX list that grows over several calls, for example "DROP INDEX
 * orders.i_orders_id, orders.i_orders_name" on SQL Server.
 */
#include "database/ddl/sql_index_ddl.h"
#include "database/ddl/sql_names.h"
#include "database/odbc/db_connect_params.h"
#include "database/schema/existing_schema.h"
#include "database/schema/schema_lookup_name.h"

namespace vantorel {

void AppendDropIndex(std::u16string& drop_text, ExistingSchema& snapshot, std::u16string_view table,
                     std::u16string_view index, bool& first_drop) {
  const std::u16string table_key = SchemaLookupName(snapshot.dialect, table);
  const std::u16string index_key = SchemaLookupName(snapshot.dialect, index);
  const uint32_t row = snapshot.FindIndex({table_key.c_str(), index_key.c_str()});
  // The row must be known to exist before it is used as an index into the mark bytes.
  if (row == ExistingSchema::kNotFound || snapshot.indexes == nullptr || snapshot.indexes->mark[row] != 0) return;
  if (first_drop) {
    drop_text.append(u"DROP INDEX ");
    first_drop = false;
  } else {
    drop_text.append(u", ");
  }
  if (snapshot.dialect == kDialectSqlServer) {
    AppendIdentifier(drop_text, table, snapshot.dialect);
    drop_text.push_back(u'.');
  }
  AppendIdentifier(drop_text, index, snapshot.dialect);
  // A later call for the same index sees this mark and returns early, so the index is not listed
  // twice.
  snapshot.indexes->mark[row] = 1;
}

}  // namespace vantorel
