/*
 * Writes the T-SQL and PL/pgSQL text of the procedures that store, read, purge and re-key the
 * statistics rows. Kinds() is the one table behind the add and get procedures: a kind's column
 * list yields the descriptor, the parameters and both bodies, so they agree in names and order.
 * KindRoutines() holds two descriptors per kind, which the accessors and
 * GenerateStatisticsProcedures address by position. The hour row has to be added before its
 * details, because praddstat first deletes what is stored under the id. prfixstatid moves rows
 * from the older key layout to the newer one.
 */
#include "definitions/system_procedures/statistics_procedures.h"

#include <span>
#include <vector>

#include "database/ddl/sql_column_def.h"
#include "database/ddl/sql_table_def.h"
#include "definitions/system_tables/system_table_set.h"

namespace vantorel {

// The order is a contract: it gives the positions of praddstat's parameters after id and of the
// columns prgetstat answers, so moving a name shifts what callers bind by position. The names also
// go into the SQL as column names of the hour table. The array size has to follow the list, as a
// size too large leaves empty names at the end and breaks the column list.
const std::array<std::u16string_view, 60> kStatisticsOrder = {u"flags",
                                                              u"system_query_misses",
                                                              u"system_query_hits",
                                                              u"system_query_avg",
                                                              u"system_query_count",
                                                              u"system_query_size",
                                                              u"system_query_timelimit",
                                                              u"system_query_sizelimit",
                                                              u"system_draft_misses",
                                                              u"system_draft_hits",
                                                              u"system_draft_avg",
                                                              u"system_draft_count",
                                                              u"system_draft_size",
                                                              u"system_draft_timelimit",
                                                              u"system_draft_sizelimit",
                                                              u"system_disposed",
                                                              u"system_serviceloop",
                                                              u"system_dberror",
                                                              u"system_value",
                                                              u"system_job_count",
                                                              u"system_job_fimp",
                                                              u"system_job_imp",
                                                              u"system_job_exp",
                                                              u"system_job_file",
                                                              u"system_job_srv",
                                                              u"system_job_act",
                                                              u"system_job_req",
                                                              u"web_requests",
                                                              u"web_filerequests",
                                                              u"web_xmlrequests",
                                                              u"web_sessions",
                                                              u"web_compcount",
                                                              u"web_compression",
                                                              u"web_webloop",
                                                              u"web_disposed",
                                                              u"web_value",
                                                              u"web_misses",
                                                              u"web_hits",
                                                              u"web_avg",
                                                              u"web_count",
                                                              u"web_size",
                                                              u"web_timelimit",
                                                              u"web_sizelimit",
                                                              u"exchange_exchangeloop",
                                                              u"exchange_value",
                                                              u"web_sum2",
                                                              u"web_disp",
                                                              u"mem",
                                                              u"query_sum2",
                                                              u"query_disp",
                                                              u"draft_sum2",
                                                              u"draft_disp",
                                                              u"web_download",
                                                              u"web_sessionsterm",
                                                              u"web_sessionlasts",
                                                              u"web_xmldown",
                                                              u"web_soapdown",
                                                              u"web_filedown",
                                                              u"web_bigdown",
                                                              u"system_users"};

// These counters come after the text column doc. That puts cache_misses third among the parameters
// of pradddocstat, after id and doc, and second in the set of prgetdocstat, which leaves out id.
const std::array<std::u16string_view, 37> kDocumentStatisticsOrder = {
    u"cache_misses",     u"cache_hits",          u"cache_avg",          u"cache_count",    u"cache_size",
    u"cache_timelimit",  u"cache_sizelimit",     u"state_misses",       u"state_hits",     u"state_avg",
    u"state_timelimit",  u"histstate_misses",    u"histstate_hits",     u"histstate_avg",  u"histstate_timelimit",
    u"view_misses",      u"view_hits",           u"view_avg",           u"view_timelimit", u"histview_misses",
    u"histview_hits",    u"histview_avg",        u"histview_timelimit", u"adddoc",         u"cache_sum2",
    u"cache_disp",       u"state_sum2",          u"state_disp",         u"histstate_sum2", u"histstate_disp",
    u"view_sum2",        u"view_disp",           u"histview_sum2",      u"histview_disp",  u"abssize",
    u"state_collisions", u"histstate_collisions"};

namespace {

// The width of the text columns of the detail rows (doc, type, name).
constexpr std::size_t kStatNameWidth = 128;

// One column a statistics kind passes and answers after id: a BigInt, or a
// text of kStatNameWidth.
struct StatColumn {
  std::u16string_view name;
  bool text = false;
};

// One kind of statistics row with its add and get procedure.
struct StatKind {
  std::u16string_view add;
  std::u16string_view get;
  SystemTable table;
  std::vector<StatColumn> columns;
};

std::vector<StatColumn> Counters(std::span<const std::u16string_view> names, std::vector<StatColumn> first = {}) {
  for (std::u16string_view name : names) first.push_back({name});
  return first;
}

// Built once, on first use. The position of a kind is its index for KindRoutines(), so a kind
// inserted between others shifts the fixed numbers in the accessors further down, while one added
// at the end leaves them valid.
const std::vector<StatKind>& Kinds() {
  static const std::vector<StatKind> kinds = {
      {u"praddstat", u"prgetstat", SystemTable::kStatistics, Counters(kStatisticsOrder)},
      {u"pradddocstat", u"prgetdocstat", SystemTable::kDocStats, Counters(kDocumentStatisticsOrder, {{u"doc", true}})},
      {u"praddsyncstat",
       u"prgetsyncstat",
       SystemTable::kSyncStats,
       {{u"uid"}, {u"doc"}, {u"sent"}, {u"notif"}, {u"handled"}, {u"loop"}}},
      {u"praddquerystat",
       u"prgetquerystat",
       SystemTable::kQueryStats,
       {{u"uid"},
        {u"setting"},
        {u"type", true},
        {u"cnt"},
        {u"average"},
        {u"sum2"},
        {u"disp"},
        {u"averagefetch"},
        {u"sum2fetch"},
        {u"dispfetch"}}},
      {u"praddindexstat", u"prgetindexstat", SystemTable::kIndexStats, {{u"xdsid"}, {u"cnt"}}},
      {u"praddactstat",
       u"prgetactstat",
       SystemTable::kActStats,
       {{u"name", true}, {u"success"}, {u"fail"}, {u"average"}, {u"sum2"}, {u"disp"}, {u"maxdepth"}}},
  };
  return kinds;
}

RoutineType TypeOf(const StatColumn& column) { return column.text ? RoutineType::kText : RoutineType::kBigInt; }

RoutineDescriptor AddDescriptor(const StatKind& kind) {
  RoutineDescriptor routine{
      std::u16string(kind.add), true, {{u"id", RoutineType::kBigInt, ParamDirection::kInput}}, {}};
  for (const StatColumn& column : kind.columns)
    routine.parameters.push_back({std::u16string(column.name), TypeOf(column), ParamDirection::kInput});
  return routine;
}

// Every get procedure is called without its status ("{call prgetstat(?)}"),
// and its twin is a set-returning function: the start-up reads 840 hours
// through them, each one SELECT from the connection's prepared statements.
RoutineDescriptor GetDescriptor(const StatKind& kind) {
  RoutineDescriptor routine{
      std::u16string(kind.get), false, {{u"id", RoutineType::kBigInt, ParamDirection::kInput}}, {}};
  // The shape leaves out id, which the caller passed, and so does the SELECT in QueueGet. The two
  // have to match, as RETURN QUERY fails when the number or types of the columns differ from those
  // declared.
  ResultSetShape shape;
  for (const StatColumn& column : kind.columns) shape.columns.push_back({std::u16string(column.name), TypeOf(column)});
  routine.result_sets.push_back(std::move(shape));
  routine.set_returning = true;
  return routine;
}

// The descriptors of every kind, add and get, in the order of Kinds().
const std::vector<RoutineDescriptor>& KindRoutines() {
  // Filled once and not changed afterwards, so the references the accessors hand out stay valid.
  static const std::vector<RoutineDescriptor> routines = [] {
    std::vector<RoutineDescriptor> list;
    for (const StatKind& kind : Kinds()) {
      list.push_back(AddDescriptor(kind));
      list.push_back(GetDescriptor(kind));
    }
    return list;
  }();
  return routines;
}

// The detail tables before the hour rows they refer to.
constexpr std::array<SystemTable, 6> kPurgeOrder = {SystemTable::kQueryStats, SystemTable::kIndexStats,
                                                    SystemTable::kActStats,   SystemTable::kSyncStats,
                                                    SystemTable::kDocStats,   SystemTable::kStatistics};

// The hour row's procedure first deletes what is stored under its key, the
// detail rows and the hour row, in the caller's transaction: an hour saved
// again (a save that failed after its hour row, two roll-overs within one
// hour) replaces the earlier rows, so the later save wins.
void AppendHourReplacement(ProcedureWriter& writer, std::u16string& tsql, std::u16string& statements) {
  // The PostgreSQL deletes name the parameter as praddstat.id, so this text fits that procedure
  // alone.
  tsql += u"DECLARE @err Int";
  for (SystemTable table : kPurgeOrder) {
    // The next statement resets @@ERROR, so it is copied to @err straight after the DELETE; a
    // failure returns before the INSERT is reached.
    tsql += u"\nDELETE FROM " + DboName(writer.Table(table)) +
            u" WHERE id = @id\nSET @err = @@ERROR\nIF @err <> 0 RETURN @err";
    statements += u"  DELETE FROM " + writer.Table(table) + u" s WHERE s.id = praddstat.id;\n";
  }
  tsql += u'\n';
}

bool QueueAddStatistic(ProcedureWriter& writer, const StatKind& kind, const RoutineDescriptor& routine) {
  const std::u16string& table = writer.Table(kind.table);
  // The name and value lists grow side by side. For praddindexstat they end as "id, xdsid, cnt",
  // "@id, @xdsid, @cnt" and "praddindexstat.id, praddindexstat.xdsid, praddindexstat.cnt"; the
  // function's name in front marks a parameter in PL/pgSQL.
  std::vector<TsqlParameter> parameters = {{u"id", u"BigInt"}};
  std::u16string columns = u"id";
  std::u16string values = u"@id";
  std::u16string pg_values = std::u16string(kind.add) + u".id";
  for (const StatColumn& column : kind.columns) {
    parameters.push_back({column.name, column.text ? writer.words().Vc(kStatNameWidth) : u"BigInt"});
    columns += u", ";
    columns += column.name;
    values += u", @";
    values += column.name;
    pg_values += u", ";
    // PostgreSQL keeps no length on a function's parameter, so a text is cut in the expression,
    // where T-SQL cuts it by the parameter's declared width.
    pg_values += column.text ? CutParameter(kind.add, column.name, kStatNameWidth)
                             : std::u16string(kind.add) + u'.' + std::u16string(column.name);
  }
  std::u16string body;
  std::u16string statements;
  // A detail procedure just inserts. Earlier details are removed by praddstat, so details added
  // before their hour row would be deleted again when it is saved.
  if (kind.table == SystemTable::kStatistics) AppendHourReplacement(writer, body, statements);
  body += u"INSERT INTO " + DboName(table) + u" (" + columns + u") VALUES (" + values + u")\nRETURN @@ERROR";
  statements += u"  INSERT INTO " + table + u" (" + columns + u") VALUES (" + pg_values + u");\n";
  return writer.Queue(TsqlProcedureText(kind.add, parameters, body), {routine, u"", statements});
}

bool QueueGet(ProcedureWriter& writer, const StatKind& kind, const RoutineDescriptor& routine) {
  const std::u16string& table = writer.Table(kind.table);
  const std::array<TsqlParameter, 1> parameters = {{{u"id", u"BigInt"}}};
  std::u16string columns;
  std::u16string pg_columns;
  for (const StatColumn& column : kind.columns) {
    if (!columns.empty()) {
      columns += u", ";
      pg_columns += u", ";
    }
    columns += column.name;
    pg_columns += u"s.";
    pg_columns += column.name;
    // A set-returning function answers its declared types.
    if (column.text) pg_columns += u"::text";
  }
  const std::u16string tsql = TsqlProcedureText(
      kind.get, parameters,
      u"SET NOCOUNT ON\nSELECT " + columns + u" FROM " + DboName(table) + u" WHERE id = @id\nRETURN @@ERROR");
  // Parameter and column are both called id: the alias s marks the column and the function's name
  // the parameter, as PL/pgSQL rejects the bare name as ambiguous.
  const std::u16string query =
      u"SELECT " + pg_columns + u" FROM " + table + u" s WHERE s.id = " + std::u16string(kind.get) + u".id;\n";
  const std::u16string statements = u"  RETURN QUERY " + query;
  return writer.Queue(tsql, {routine, u"", statements});
}

// Deletes the rows with a key strictly below id, so the rows of id itself stay. The T-SQL body
// stops at the first error and returns it. It opens no transaction, so deletes already done are
// undone just when the caller's transaction rolls back.
bool QueueDeleteStatistics(ProcedureWriter& writer) {
  const std::array<TsqlParameter, 1> parameters = {{{u"id", u"BigInt"}}};
  std::u16string body = u"DECLARE @err Int";
  std::u16string statements;
  for (SystemTable table : kPurgeOrder) {
    body += u"\nDELETE FROM " + DboName(writer.Table(table)) +
            u" WHERE id < @id\nSET @err = @@ERROR\nIF @err <> 0 RETURN @err";
    statements += u"  DELETE FROM " + writer.Table(table) + u" s WHERE s.id < prdelstats.id;\n";
  }
  body += u"\nRETURN 0";
  return writer.Queue(TsqlProcedureText(u"prdelstats", parameters, body), {DeleteStatisticsRoutine(), u"", statements});
}

// 256^n as T-SQL writes it: POWER keeps the type of its first argument, and
// an Int overflows from 256^4 on.
std::u16string Power256(std::size_t n) { return u"POWER(CAST(256 AS BigInt), " + Decimal(n) + u")"; }

// The keys of the older packing.
std::u16string OldKeyLimitSqlServer() { return u"CAST(2 AS BigInt) * " + Power256(7); }
// The same bound as the T-SQL form: 2 * 256^7 and 2 << 56 are both 2^57. A key below it has at
// most 1 in its top byte, while a rewritten one has 127, so a rewritten key lies above the bound
// and is not rewritten a second time.
constexpr std::u16string_view kOldKeyLimitPostgres = u"(2::bigint << 56)";

// K(id): 127 in the top byte, the old key's bytes b0..b4 in bytes 6..2, and
// its bits 48 to 62 in the lowest two bytes; byte b5 is not carried over.
std::u16string NewKeySqlServer(std::u16string_view id) {
  const std::u16string key(id);
  // Traced with the key 0x0107060504030201: the lowest byte 01 goes to byte 6, then 02, 03, 04 and
  // 05 to bytes 5 to 2, 06 is dropped, and 0x0107 fills the lowest two bytes, which gives
  // 0x7F01020304050107. 127 is the largest top byte a BigInt takes without turning negative.
  std::u16string text = u"CAST(127 AS BigInt) * " + Power256(7) + u" + (" + key + u" & 255) * " + Power256(6);
  for (std::size_t byte = 1; byte <= 4; ++byte) {
    // Division by a power of 256 stands for a right shift and multiplication for a left one; the
    // parts do not overlap, so adding them equals OR. The parentheses are needed, as & and + have
    // the same precedence in T-SQL.
    text += u" + ((" + key + u" / " + Power256(byte) + u") & 255) * " + Power256(6 - byte);
  }
  text += u" + ((" + key + u" / " + Power256(6) + u") & 32767)";
  return text;
}

std::u16string NewKeyPostgres(std::u16string_view id) {
  const std::u16string key(id);
  // Has to yield the same number as NewKeySqlServer for the same key. The cast comes before the
  // shift, because a plain 127 is a 4-byte integer and has no room for a shift by 56.
  std::u16string text = u"(127::bigint << 56) | ((" + key + u" & 255) << 48)";
  for (std::size_t byte = 1; byte <= 4; ++byte) {
    // Byte 1 is shifted right by 8 and left by 40, byte 4 right by 32 and left by 16, the places
    // that 256^5 and 256^2 give in the T-SQL form.
    text += u" | (((" + key + u" >> " + Decimal(8 * byte) + u") & 255) << " + Decimal(48 - 8 * byte) + u")";
  }
  text += u" | ((" + key + u" >> 48) & 32767)";
  return text;
}

// Keys are rewritten in every table that refers to tblstatistics before its
// old rows go: a detail row left on an old key would stop the delete at its
// foreign key (or be orphaned without one).
constexpr std::array<SystemTable, 5> kRewrittenDetails = {SystemTable::kQueryStats, SystemTable::kSyncStats,
                                                          SystemTable::kDocStats, SystemTable::kIndexStats,
                                                          SystemTable::kActStats};

bool QueueFixStatisticsId(ProcedureWriter& writer) {
  const SqlTableDef& hours = writer.tables().Table(SystemTable::kStatistics);
  const std::u16string& table = hours.Name();
  std::u16string columns;
  std::u16string old_columns;
  // Column 0 is the id, which gets the new key in the SELECT; the remaining columns are copied as
  // they are. They come from the table definition and not from kStatisticsOrder, so the copy
  // follows the table.
  for (std::size_t i = 1; i < hours.ColumnCount(); ++i) {
    columns += u", " + hours.Column(i).Name();
    old_columns += u", s." + hours.Column(i).Name();
  }
  // The error is kept in @err before ROLLBACK TRANSACTION resets @@ERROR, and the procedure ends
  // with the older rows back in place.
  const std::u16string check = u"\nSET @err = @@ERROR\nIF @err <> 0 BEGIN ROLLBACK TRANSACTION RETURN @err END";
  // Without older keys the procedure returns before BEGIN TRANSACTION, so a run with nothing to do
  // leaves no transaction open. Otherwise the hours are first copied under their new keys, so that
  // the details have a row to refer to when their id changes.
  std::u16string body = u"DECLARE @err Int\nIF NOT EXISTS (SELECT id FROM " + DboName(table) + u" WHERE id < " +
                        OldKeyLimitSqlServer() + u") RETURN @@ERROR\nBEGIN TRANSACTION\nINSERT INTO " + DboName(table) +
                        u" (id" + columns + u") SELECT " + NewKeySqlServer(u"s.id") + old_columns + u" FROM " +
                        DboName(table) + u" s WHERE s.id < " + OldKeyLimitSqlServer() + check;
  // The twin has no transaction statements: an error in PL/pgSQL undoes the work of the statement
  // that called it.
  std::u16string statements = u"  IF NOT EXISTS (SELECT s.id FROM " + table + u" s WHERE s.id < " +
                              std::u16string(kOldKeyLimitPostgres) + u") THEN\n    RETURN;\n  END IF;\n  INSERT INTO " +
                              table + u" (id" + columns + u") SELECT " + NewKeyPostgres(u"s.id") + old_columns +
                              u" FROM " + table + u" s WHERE s.id < " + std::u16string(kOldKeyLimitPostgres) + u";\n";
  for (SystemTable detail : kRewrittenDetails) {
    body += u'\n';
    AppendStatisticsIdRewrite(body, writer.Table(detail)) += check;
    statements += u"  ";
    AppendStatisticsIdRewritePostgres(statements, writer.Table(detail)) += u";\n";
  }
  // The older hours go last, once their details refer to the copies; the bound spares those
  // copies, whose keys lie above it.
  body += u"\nDELETE FROM " + DboName(table) + u" WHERE id < " + OldKeyLimitSqlServer() + check +
          u"\nCOMMIT TRANSACTION\nRETURN @@ERROR";
  statements += u"  DELETE FROM " + table + u" s WHERE s.id < " + std::u16string(kOldKeyLimitPostgres) + u";\n";
  return writer.Queue(TsqlProcedureText(u"prfixstatid", {}, body), {FixStatisticsIdRoutine(), u"", statements});
}

}  // namespace

// The UPDATE is left without a terminator and the text is returned, so the caller can append its
// error check. The WHERE passes over keys already in the newer layout, so running it again changes
// nothing.
std::u16string& AppendStatisticsIdRewrite(std::u16string& text, std::u16string_view table) {
  text +=
      u"UPDATE " + DboName(table) + u" SET id = " + NewKeySqlServer(u"id") + u" WHERE id < " + OldKeyLimitSqlServer();
  return text;
}

std::u16string& AppendStatisticsIdRewritePostgres(std::u16string& text, std::u16string_view table) {
  // SET names the column without the alias, as PostgreSQL does not accept a qualified target
  // there.
  text += u"UPDATE " + std::u16string(table) + u" s SET id = " + NewKeyPostgres(u"s.id") + u" WHERE s.id < " +
          std::u16string(kOldKeyLimitPostgres);
  return text;
}

// The numbers follow Kinds(): the kind at position p has its add at 2 * p and its get at 2 * p +
// 1, so the query statistics, at position 3, are found at 6 and 7.
const RoutineDescriptor& AddStatisticsRoutine() { return KindRoutines()[0]; }
const RoutineDescriptor& GetStatisticsRoutine() { return KindRoutines()[1]; }
const RoutineDescriptor& AddDocumentStatisticsRoutine() { return KindRoutines()[2]; }
const RoutineDescriptor& GetDocumentStatisticsRoutine() { return KindRoutines()[3]; }
const RoutineDescriptor& AddSyncStatisticsRoutine() { return KindRoutines()[4]; }
const RoutineDescriptor& GetSyncStatisticsRoutine() { return KindRoutines()[5]; }
const RoutineDescriptor& AddQueryStatisticsRoutine() { return KindRoutines()[6]; }
const RoutineDescriptor& GetQueryStatisticsRoutine() { return KindRoutines()[7]; }
const RoutineDescriptor& AddIndexStatisticsRoutine() { return KindRoutines()[8]; }
const RoutineDescriptor& GetIndexStatisticsRoutine() { return KindRoutines()[9]; }
const RoutineDescriptor& AddActionStatisticsRoutine() { return KindRoutines()[10]; }
const RoutineDescriptor& GetActionStatisticsRoutine() { return KindRoutines()[11]; }

const RoutineDescriptor& DeleteStatisticsRoutine() {
  static const RoutineDescriptor routine{
      u"prdelstats", true, {{u"id", RoutineType::kBigInt, ParamDirection::kInput}}, {}};
  return routine;
}

const RoutineDescriptor& FixStatisticsIdRoutine() {
  static const RoutineDescriptor routine{u"prfixstatid", true, {}, {}};
  return routine;
}

bool GenerateStatisticsProcedures(ProcedureWriter& writer) {
  bool queued = false;
  const std::vector<StatKind>& kinds = Kinds();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    // The call comes left of ||, so a procedure is still written when an earlier one was already
    // queued.
    queued = QueueAddStatistic(writer, kinds[i], KindRoutines()[2 * i]) || queued;
    queued = QueueGet(writer, kinds[i], KindRoutines()[2 * i + 1]) || queued;
  }
  queued = QueueDeleteStatistics(writer) || queued;
  queued = QueueFixStatisticsId(writer) || queued;
  return queued;
}

}  // namespace vantorel
