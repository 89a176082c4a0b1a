/*
 * Declares the three tables of the SMS store and writes their stored routines for both dialects.
 * Constant column specs become table definitions, which are compared with the main snapshot and
 * queue what differs. The routine texts then follow one of two paths: the T-SQL is written from
 * the table definitions, the PostgreSQL twins from the call descriptors of SmsRoutine. The two
 * sources have to agree in column names and order. DeclareSmsTables drives the whole and works on
 * the main database's lists alone.
 */
#include "definitions/installation/sms_tables.h"

#include <span>
#include <vector>

#include "database/ddl/sql_column_def.h"
#include "database/ddl/sql_statement_list.h"
#include "database/ddl/sql_table_def.h"
#include "database/ddl/sql_type_code.h"
#include "database/odbc/db_connect_params.h"
#include "database/routines/routine_emitter.h"
#include "database/schema/existing_schema.h"
#include "database/sync/routine_sync.h"
#include "database/sync/table_sync.h"
#include "definitions/installation/sms_routines.h"
#include "definitions/rights/role_catalog.h"

namespace vantorel {
namespace {

// A size of 0 is given for the types that have no length.
struct SmsColumnSpec {
  std::u16string_view name;
  uint8_t type_code;
  uint16_t size;
  uint8_t flags;
};

constexpr uint8_t kSmsKey = SqlColumnDef::kPrimaryKey;
constexpr uint8_t kSmsNull = SqlColumnDef::kNullable;
constexpr uint8_t kSmsNarrow = SqlColumnDef::kNotUnicode;

// The order has to match kSmsMessageColumns, as a call passes its parameters by position. `text`
// is narrow and `unicode` is not, which is why their sizes differ: SQL Server allows at most 8000
// for VarChar(n) and 4000 for NVarChar(n).
constexpr SmsColumnSpec kSmsMessageSpec[] = {{u"id", kSqlBigInt, 0, kSmsKey},
                                             {u"folder", kSqlBigInt, 0, 0},
                                             {u"phone", kSqlVarChar, 32, kSmsNarrow},
                                             {u"created", kSqlDateTime, 0, 0},
                                             {u"sent", kSqlDateTime, 0, kSmsNull},
                                             {u"received", kSqlDateTime, 0, kSmsNull},
                                             {u"valthru", kSqlDateTime, 0, kSmsNull},
                                             {u"text", kSqlVarChar, 8000, kSmsNull | kSmsNarrow},
                                             {u"unicode", kSqlVarChar, 4000, kSmsNull},
                                             {u"data", kSqlVarBinary, 8000, kSmsNull},
                                             {u"type", kSqlTinyInt, 0, 0},
                                             {u"status", kSqlTinyInt, 0, kSmsNull},
                                             {u"f_read", kSqlBit, 0, 0},
                                             {u"flash", kSqlBit, 0, 0},
                                             {u"replypath", kSqlBit, 0, 0},
                                             {u"validity", kSqlTinyInt, 0, 0}};
constexpr SmsColumnSpec kSmsFolderSpec[] = {{u"id", kSqlBigInt, 0, kSmsKey},
                                            {u"name", kSqlVarChar, 1024, 0},
                                            {u"type", kSqlTinyInt, 0, 0},
                                            {u"parent", kSqlBigInt, 0, kSmsNull},
                                            {u"level", kSqlTinyInt, 0, 0}};
// All columns belong to the key, so a row has nothing to update; saving one is a plain insert in
// both dialects.
constexpr SmsColumnSpec kSmsReportSpec[] = {
    {u"provider", kSqlBigInt, 0, kSmsKey}, {u"pid", kSqlBigInt, 0, kSmsKey}, {u"mid", kSqlBigInt, 0, kSmsKey}};

std::unique_ptr<SqlTableDef> BuildSmsTable(uint8_t dialect, std::u16string_view name,
                                           std::span<const SmsColumnSpec> columns) {
  auto table = std::make_unique<SqlTableDef>(0, dialect, std::u16string(name), true, true);
  for (const SmsColumnSpec& column : columns)
    (void)table->AddColumn(column.name, column.type_code, column.size, column.flags);
  return table;
}

// The parts the texts repeat.
std::u16string SmsColumnList(const SqlTableDef& table, std::u16string_view prefix) {
  // With the prefix "@" the same list serves as the VALUES of an insert, in the order of its
  // columns.
  std::u16string text;
  for (size_t i = 0; i < table.ColumnCount(); ++i) {
    if (i > 0) text += u", ";
    text += prefix;
    text += table.Column(i).Name();
  }
  return text;
}

// "\n@id BigInt,\n@name NVarChar(1024)" for the first `count` columns.
std::u16string SmsTsqlParameters(const SqlTableDef& table, size_t count) {
  std::u16string text;
  for (size_t i = 0; i < count; ++i) {
    const SqlColumnDef& column = table.Column(i);
    if (i > 0) text += u',';
    text += u"\n@";
    text += column.Name();
    text += u' ';
    // The flag is stored as "not Unicode" and passed on inverted: a column without it, such as the
    // folder's name, becomes NVarChar, while phone with it becomes VarChar(32).
    AppendSqlTypeName(table.dialect(), text, column.type_code, column.size, 0,
                      (column.flags & SqlColumnDef::kNotUnicode) == 0, false);
  }
  return text;
}

// `kind` keeps its underscore, so kind and table name joined give the routine's name. For "del_"
// and tblsms the result is CREATE PROCEDURE del_tblsms with the parameter @id BigInt, then DELETE
// FROM dbo.tblsms WHERE id = @id and RETURN @@ERROR. Column 0 has to be the key.
std::u16string SmsTsqlText(std::u16string_view kind, const SqlTableDef& table) {
  const std::u16string& name = table.Name();
  const std::u16string& key = table.Column(0).Name();
  const bool reports = name == kSmsReportTable;
  std::u16string text = u"CREATE PROCEDURE ";
  text += kind;
  text += name;
  if (kind == u"load_") {
    text += u"\nAS\nSELECT " + SmsColumnList(table, u"") + u"\nFROM dbo." + name + u"\nORDER BY ";
    // SmsTwinStatements sorts by the same columns; change both together, or the dialects answer
    // their rows in different orders.
    text += name == kSmsMessageTable ? u"folder" : (name == kSmsFolderTable ? u"level" : u"mid");
    return text;
  }
  if (kind == u"delall_") return text + u"\nAS\nDELETE FROM dbo." + name + u"\nRETURN @@ERROR";
  if (kind == u"del_") {
    const size_t count = reports ? table.ColumnCount() : 1;
    text += SmsTsqlParameters(table, count) + u"\nAS\nDELETE FROM dbo." + name + u" WHERE ";
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) text += u" AND ";
      text += table.Column(i).Name() + u" = @" + table.Column(i).Name();
    }
    // Every T-SQL statement sets @@ERROR anew, so the RETURN has to follow the DELETE directly; a
    // statement between them would hide its error.
    return text + u"\nRETURN @@ERROR";
  }
  // save_
  text += SmsTsqlParameters(table, table.ColumnCount()) + u"\nAS\n";
  const std::u16string insert = u"INSERT INTO dbo." + name + u" (" + SmsColumnList(table, u"") + u") VALUES (" +
                                SmsColumnList(table, u"@") + u")";
  // With no check for an existing row, a second insert of the same three values breaks the primary
  // key and answers that error as the status.
  if (reports) return text + insert + u"\nRETURN @@ERROR";
  // The key is unique, so the count is 0 or 1 and fits a TinyInt.
  text += u"DECLARE @count TinyInt\nSELECT @count = Count(*) FROM dbo." + name + u" WHERE " + key + u" = @" + key;
  // IF and ELSE each govern one statement here, without BEGIN and END, so a further statement
  // added to either branch would run in both cases.
  text += u"\nIF @count = 0 " + insert + u"\nELSE UPDATE dbo." + name + u" SET ";
  // The key is among the assigned columns too, which changes nothing: the WHERE clause has already
  // matched it to the same value.
  for (size_t i = 0; i < table.ColumnCount(); ++i) {
    if (i > 0) text += u", ";
    text += table.Column(i).Name() + u" = @" + table.Column(i).Name();
  }
  return text + u" WHERE " + key + u" = @" + key + u"\nRETURN @@ERROR";
}

// A statement of a twin inside a block that turns the errors a caller may
// meet into SQL Server's numbers for them, so that a status answers the same
// on both dialects.
std::u16string SmsGuarded(std::u16string_view statement) {
  // PostgreSQL takes the first condition that matches, so OTHERS has to stay last. An error undoes
  // what the guarded statement did and is answered as a number instead of being raised; without an
  // error the block leaves return_status as it was.
  std::u16string text = u"  BEGIN\n    ";
  text += statement;
  text +=
      u";\n"
      u"  EXCEPTION\n"
      u"    WHEN unique_violation THEN return_status := 2627;\n"
      u"    WHEN foreign_key_violation THEN return_status := 547;\n"
      u"    WHEN not_null_violation THEN return_status := 515;\n"
      u"    WHEN string_data_right_truncation THEN return_status := 8152;\n"
      u"    WHEN OTHERS THEN return_status := 50000;\n"
      u"  END;\n";
  return text;
}

// The body of a twin: columns of the table are always qualified by the
// alias t and parameters by the routine's name, so that a parameter and a
// column of one name never meet.
std::u16string SmsTwinStatements(const RoutineDescriptor& routine, std::u16string_view table,
                                 std::u16string_view kind) {
  // The qualifier is the routine's own name, so a delete reads "t.id = del_tblsms.id". A bare id
  // would fit both the column and the parameter.
  const std::u16string& name = routine.name;
  if (kind == u"load_") {
    std::u16string select = u"\nSELECT ";
    for (size_t i = 0; i < routine.result_sets[0].columns.size(); ++i) {
      const ResultColumn& column = routine.result_sets[0].columns[i];
      if (i > 0) select += u", ";
      select += u"t." + column.name;
      // The columns are varchar; the function answers text.
      if (column.type == RoutineType::kText) select += u"::text";
    }
    select += u" FROM " + std::u16string(table) + u" t ORDER BY t.";
    select += table == kSmsMessageTable ? u"folder" : (table == kSmsFolderTable ? u"level" : u"mid");
    return select + u"\n";
  }
  if (kind == u"delall_") return SmsGuarded(u"DELETE FROM " + std::u16string(table));
  if (kind == u"del_") {
    std::u16string text = u"DELETE FROM " + std::u16string(table) + u" t WHERE ";
    // The descriptor sets the length of the condition: one comparison for messages and folders,
    // three joined by AND for tblsmsincidency.
    for (size_t i = 0; i < routine.parameters.size(); ++i) {
      if (i > 0) text += u" AND ";
      text += u"t." + routine.parameters[i].name + u" = " + name + u'.' + routine.parameters[i].name;
    }
    return SmsGuarded(text);
  }
  std::u16string columns;
  std::u16string values;
  std::u16string updates;
  for (size_t i = 0; i < routine.parameters.size(); ++i) {
    const std::u16string& column = routine.parameters[i].name;
    if (i > 0) {
      columns += u", ";
      values += u", ";
      updates += u", ";
    }
    // The insert's column list and the targets of SET stay unqualified, as PostgreSQL accepts no
    // alias there. EXCLUDED is the row the insert proposed, so an update takes over all of its
    // values.
    columns += column;
    values.append(name).append(1, u'.').append(column);
    updates.append(column).append(u" = EXCLUDED.").append(column);
  }
  std::u16string text = u"INSERT INTO " + std::u16string(table) + u" AS t (" + columns + u") VALUES (" + values + u")";
  // The message and folder rows are written whole whether they exist or not.
  if (table != kSmsReportTable) {
    // Naming the constraint instead of the column avoids a bare id that would clash with the
    // parameter. It relies on the primary key being called pk_ and the table name, as in
    // pk_tblsms. The report table gets no such clause, so its duplicates reach the guard and
    // answer 2627.
    text += u"\n      ON CONFLICT ON CONSTRAINT pk_" + std::u16string(table) + u" DO UPDATE SET " + updates;
  }
  return SmsGuarded(text);
}

struct SmsProcedureName {
  std::u16string_view kind;
  std::u16string_view table;
};

// Splits after the first underscore and keeps it in the kind: "delall_tblsmsincidency" gives
// "delall_" and "tblsmsincidency". Without an underscore both parts are empty. The parts are views
// into `name` and must not outlive its text.
SmsProcedureName SplitSmsName(std::u16string_view name) {
  const size_t underscore = name.find(u'_');
  if (underscore == std::u16string_view::npos) return {};
  return {name.substr(0, underscore + 1), name.substr(underscore + 1)};
}

}  // namespace

SmsTables BuildSmsTables(uint8_t dialect) {
  SmsTables tables;
  tables.folders = BuildSmsTable(dialect, kSmsFolderTable, kSmsFolderSpec);
  tables.messages = BuildSmsTable(dialect, kSmsMessageTable, kSmsMessageSpec);
  tables.reports = BuildSmsTable(dialect, kSmsReportTable, kSmsReportSpec);
  // The indexes follow the column order of the specs and have to move with it. The pointers lead
  // into the table definitions themselves, which stay in place when the struct is returned,
  // because only their owning pointers move. All three tables have to live as long as one that
  // refers to another is in use.
  tables.folders->Column(3).referenced_column = &tables.folders->Column(0);   // parent
  tables.messages->Column(1).referenced_column = &tables.folders->Column(0);  // folder
  tables.reports->Column(2).referenced_column = &tables.messages->Column(0);  // mid
  return tables;
}

std::u16string SmsProcedureText(std::u16string_view name, const SqlTableDef& messages, const SqlTableDef& folders,
                                const SqlTableDef& reports) {
  const SmsProcedureName parts = SplitSmsName(name);
  // This rejects a name that splits well but is no routine, such as "delall_tblsms", for which
  // SmsTsqlText would otherwise write a text.
  if (SmsRoutine(name).name.empty()) return {};
  for (const SqlTableDef* table : {&messages, &folders, &reports}) {
    if (table->Name() == parts.table) return SmsTsqlText(parts.kind, *table);
  }
  return {};
}

// An unknown name gives an empty text. The load_ routines become functions that return a query;
// the others pass through PostgresRoutineSource, which wraps their guarded statement into a
// routine body.
std::u16string SmsPostgresTwinText(std::u16string_view name) {
  const RoutineDescriptor& routine = SmsRoutine(name);
  if (routine.name.empty()) return {};
  const SmsProcedureName parts = SplitSmsName(name);
  // A load is one query the caller's SELECT takes in whole.
  if (parts.kind == u"load_") {
    return PostgresQueryFunctionText(routine, SmsTwinStatements(routine, parts.table, parts.kind));
  }
  return PostgresCreateText(routine,
                            PostgresRoutineSource(routine, u"", SmsTwinStatements(routine, parts.table, parts.kind)));
}

bool GenerateSmsProcedures(SqlStatementList& procedures, const SqlTableDef& messages, const SqlTableDef& folders,
                           const SqlTableDef& reports, const ExistingSchema& snapshot) {
  bool queued = false;
  for (std::u16string_view name : kSmsRoutineNames) {
    // Any dialect other than SQL Server gets the PostgreSQL twin.
    std::u16string text = snapshot.dialect == kDialectSqlServer ? SmsProcedureText(name, messages, folders, reports)
                                                                : SmsPostgresTwinText(name);
    if (SyncProcedure(text, snapshot, procedures, false, false)) queued = true;
  }
  return queued;
}

// Returns whether anything was queued, which GenerateSchema turns into `changed`. The queued
// statements are plain text, so the table definitions may end with this function.
bool DeclareSmsTables(ExistingSchema& main_snapshot, MainSchemaLists& lists) {
  SmsTables tables = BuildSmsTables(main_snapshot.dialect);
  SchemaStatementLists& statements = lists.statements;
  bool queued = false;
  // Folders come before messages and messages before reports, so a referenced table is queued
  // ahead of the one that refers to it. A table that queues something does not end the loop; each
  // one is compared.
  for (SqlTableDef* table : {tables.folders.get(), tables.messages.get(), tables.reports.get()}) {
    if (SyncTable(statements.tables, statements.column_changes, statements.keys, statements.indexes, statements.drops,
                  *table, main_snapshot, statements.drops)) {
      queued = true;
    }
  }
  if (GenerateSmsProcedures(statements.routines, *tables.messages, *tables.folders, *tables.reports, main_snapshot)) {
    queued = true;
  }
  return queued;
}

}  // namespace vantorel
