/*
 * Describes the core tables and their reading routines, and brings a connected database into line
 * with them. InstallCoreSchemaOn takes a snapshot of the existing schema, compares each
 * description and routine text with it, and gathers the statements in lists that run only at its
 * end. The connection's dialect is handed to the table descriptions and chooses the routine text.
 */
#include "server_core/core_database/core_schema.h"

#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_reader.h"
#include "database/sync/routine_sync.h"
#include "database/sync/schema_statement_lists.h"
#include "database/sync/table_sync.h"

namespace vantorel {
namespace {

// One row of a table description; size stays 0 for types that take no length, such as kSqlBigInt.
struct ColumnSpec {
  const char16_t* name;
  uint8_t type_code;
  uint16_t size;
  uint8_t flags;
};

// Columns take their positions from the order of the list, and the table is created with exactly
// as many as the list holds.
std::unique_ptr<SqlTableDef> Describe(uint8_t dialect, const char16_t* name, bool clustered_primary_key,
                                      std::initializer_list<ColumnSpec> columns) {
  auto table = std::make_unique<SqlTableDef>(columns.size(), dialect, name, true, clustered_primary_key);
  size_t position = 0;
  for (const ColumnSpec& spec : columns) {
    SqlColumnDef& column = table->Column(position++);
    column.name = spec.name;
    column.type_code = spec.type_code;
    column.size = spec.size;
    column.flags = spec.flags;
  }
  return table;
}

// No flag set: a column is neither nullable nor part of the primary key.
constexpr uint8_t kNotNull = 0;

}  // namespace

// The column order matches the SELECT in ReadRolesRoutineText. On PostgreSQL that routine returns
// SETOF roles, so its result has to fit the table's columns; change both together.
std::unique_ptr<SqlTableDef> DescribeRolesTable(uint8_t dialect) {
  return Describe(dialect, u"roles", true,
                  {{u"id", kSqlBigInt, 0, SqlColumnDef::kPrimaryKey},
                   {u"uid", kSqlChar, 6, kNotNull},
                   {u"pwd", kSqlChar, 16, kNotNull}});
}

// The primary key is the pair of instance and dkey, so the same dkey may appear once under each
// instance.
std::unique_ptr<SqlTableDef> DescribeUsersTable(uint8_t dialect) {
  return Describe(dialect, u"users", false,
                  {{u"instance", kSqlVarChar, 128, SqlColumnDef::kPrimaryKey},
                   {u"dkey", kSqlBigInt, 0, SqlColumnDef::kPrimaryKey},
                   {u"sysadmin", kSqlBit, 0, SqlColumnDef::kNullable}});
}

// Only hashkey must be filled; the value columns are nullable, so a row can use the one that fits
// its setting and leave the others null.
std::unique_ptr<SqlTableDef> DescribeSettingsTable(uint8_t dialect) {
  return Describe(dialect, u"settings", false,
                  {{u"hashkey", kSqlVarChar, 128, SqlColumnDef::kPrimaryKey},
                   {u"strval", kSqlVarChar, 900, SqlColumnDef::kNullable},
                   {u"intval", kSqlBigInt, 0, SqlColumnDef::kNullable},
                   {u"boolval", kSqlBit, 0, SqlColumnDef::kNullable},
                   {u"dtval", kSqlDateTime, 0, SqlColumnDef::kNullable}});
}

// The descending order is relied on by ReadRoleAccounts, which sizes its records from the first
// row: with accounts 1 to 3, id 3 comes first and makes room for all. It also binds the columns by
// position, so id, uid, pwd must stay in this order. An unknown dialect gives an empty text.
std::u16string ReadRolesRoutineText(uint8_t dialect) {
  switch (dialect) {
    case kDialectSqlServer:
      return std::u16string(u"CREATE PROCEDURE ") + u"readroles" + u"\nAS\nSELECT id, uid, pwd FROM dbo." + u"roles" +
             u" ORDER BY id DESC";
    case kDialectPostgreSql:
      return std::u16string(u"CREATE OR REPLACE FUNCTION public.") + u"readroles" + u"()\nRETURNS SETOF " + u"roles" +
             u"\nLANGUAGE SQL\nAS $function$\nSELECT id, uid, pwd FROM " + u"roles" + u" ORDER BY id DESC;\n$function$";
    default:
      return {};
  }
}

std::u16string ReadSettingsRoutineText(uint8_t dialect) {
  switch (dialect) {
    case kDialectSqlServer:
      return std::u16string(u"CREATE PROCEDURE ") + u"readsettings" +
             u"\nAS\nSELECT hashkey, strval, intval, boolval, dtval FROM dbo." + u"settings";
    case kDialectPostgreSql:
      return std::u16string(u"CREATE OR REPLACE FUNCTION public.") + u"readsettings" + u"()\nRETURNS SETOF " +
             u"settings" + u"\nLANGUAGE SQL\nAS $function$\nSELECT hashkey, strval, intval, boolval, dtval FROM " +
             u"settings" + u";\n$function$";
    default:
      return {};
  }
}

const char16_t* ReadRolesStatement(uint8_t dialect) {
  // The call escape reaches no set-returning function on PostgreSQL.
  return dialect == kDialectPostgreSql ? u"SELECT * FROM readroles()" : u"{call readroles}";
}

bool InstallCoreSchemaOn(Database& db, GeneralLog* log) {
  ExistingSchema snapshot;
  // The snapshot is read once, before anything is compared, and serves every table and routine
  // below.
  if (!ReadSchema(db, log, snapshot)) return false;
  // A column type the index does not know only makes its table compare as
  // changed; the pass goes on.
  (void)snapshot.BuildIndex();

  const uint8_t dialect = db.dialect();
  const std::unique_ptr<SqlTableDef> tables[] = {DescribeRolesTable(dialect), DescribeUsersTable(dialect),
                                                 DescribeSettingsTable(dialect)};
  SchemaStatementLists lists;
  // The loop only queues statements, so a description that fails its check ends the installation
  // before one of them has run.
  for (const std::unique_ptr<SqlTableDef>& table : tables) {
    // The sync writes names as they stand, so each description is checked
    // before anything of it is queued.
    if (!table->CheckDefinition(log)) return false;
    (void)SyncTable(lists.tables, lists.column_changes, lists.keys, lists.indexes, lists.drops, *table, snapshot,
                    lists.drops);
  }
  for (std::u16string text : {ReadRolesRoutineText(dialect), ReadSettingsRoutineText(dialect)}) {
    // An empty text means the dialect has no such routine, and nothing is queued for it.
    if (!text.empty()) (void)SyncProcedure(text, snapshot, lists.routines, false, false);
  }
  return RunSchemaStatements(db, log, lists);
}

}  // namespace vantorel
