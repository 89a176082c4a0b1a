/*
 * Generates the procedures behind performance measurements, in two independent groups. One group
 * inserts a timestamped row of counters and deletes old rows; the other writes, reads and empties
 * a scratch table. The counter names live in one array, from which the column list, the values of
 * both dialects and the routine's parameters are derived, so that they cannot drift apart. Every
 * helper queues its T-SQL text, its PostgreSQL statements and its descriptor together.
 */
#include "definitions/system_procedures/performance_procedures.h"

#include <string>
#include <vector>

#include "definitions/system_tables/system_table_set.h"

namespace vantorel {

// The order here is the parameter order of praddperf, so moving an entry changes which counter a
// positional argument fills. Each name is also spliced into the SQL as a column name and must
// exist in the table.
const std::array<std::u16string_view, 25> kPerformanceOrder = {
    u"cpu",       u"alloc",       u"rand",         u"cpuint",      u"write",      u"hash",      u"del",
    u"act_read",  u"act_write",   u"act_del",      u"hist_read",   u"hist_write", u"hist_del",  u"web_read",
    u"web_write", u"web_del",     u"files_read",   u"files_write", u"files_del",  u"sweb_read", u"sweb_write",
    u"sweb_del",  u"sfiles_read", u"sfiles_write", u"sfiles_del"};

namespace {

// tblperftest.txt; SQL Server's national text stops at 4000, as the
// column's own national form does.
constexpr std::size_t kScratchTextWidth = 4096;
constexpr std::size_t kScratchNationalWidth = 4000;

bool QueueAddPerformance(ProcedureWriter& writer) {
  const std::u16string& table = writer.Table(SystemTable::kPerf);
  std::vector<TsqlParameter> parameters;
  std::u16string columns = u"dt";
  std::u16string values = u"GETDATE()";
  // clock_timestamp() gives the moment of the call, as GETDATE() does, where now() would stay at
  // the start of the transaction. The cast drops the time zone and leaves the session's local
  // time.
  std::u16string pg_values = u"CAST(clock_timestamp() AS timestamp)";
  // The three lists grow in step. After the first turn they read "dt, cpu", "GETDATE(), @cpu" and
  // "CAST(clock_timestamp() AS timestamp), praddperf.cpu".
  for (std::u16string_view name : kPerformanceOrder) {
    parameters.push_back({name, u"BigInt"});
    columns += u", " + std::u16string(name);
    values += u", @" + std::u16string(name);
    pg_values += u", praddperf." + std::u16string(name);
  }
  const std::u16string tsql = TsqlProcedureText(
      u"praddperf", parameters,
      u"INSERT INTO " + DboName(table) + u" (" + columns + u") VALUES (" + values + u")\nRETURN @@ERROR");
  const std::u16string statements = u"  INSERT INTO " + table + u" (" + columns + u") VALUES (" + pg_values + u");\n";
  return writer.Queue(tsql, {AddPerformanceRoutine(), u"", statements});
}

bool QueueDeletePerformance(ProcedureWriter& writer) {
  const std::u16string& table = writer.Table(SystemTable::kPerf);
  const std::array<TsqlParameter, 1> parameters = {{{u"dt", u"DateTime"}}};
  const std::u16string tsql = TsqlProcedureText(u"prdelperf", parameters,
                                                u"DELETE FROM " + DboName(table) + u" WHERE dt < @dt\nRETURN @@ERROR");
  // The comparison is strict: a row stamped exactly at the given time stays. Column and parameter
  // are both called dt, so each needs its prefix for PostgreSQL to tell them apart. A NULL
  // argument deletes nothing, because no comparison with it is true.
  const std::u16string statements = u"  DELETE FROM " + table + u" p WHERE p.dt < prdelperf.dt;\n";
  return writer.Queue(tsql, {DeletePerformanceRoutine(), u"", statements});
}

bool QueueScratchRead(ProcedureWriter& writer) {
  const std::u16string& table = writer.Table(SystemTable::kPerfTest);
  const std::u16string tsql = TsqlProcedureText(
      u"prperfread", {}, u"SET NOCOUNT ON\nSELECT id, txt FROM " + DboName(table) + u" ORDER BY txt\nRETURN @@ERROR");
  // The cast matches the kText result column, while the sort uses the stored column itself.
  const std::u16string statements = u"  RETURN QUERY SELECT p.id, p.txt::text FROM " + table + u" p ORDER BY p.txt;\n";
  return writer.Queue(tsql, {PerformanceReadRoutine(), u"", statements});
}

// On SQL Server with national text the parameter is 4000 wide; otherwise it is 4096. PostgreSQL
// cuts the argument to that width before storing it, so a text of 5000 characters ends at 4096.
bool QueueScratchWrite(ProcedureWriter& writer) {
  const std::u16string& table = writer.Table(SystemTable::kPerfTest);
  // NVarChar(4096) is more than SQL Server accepts: the national form takes
  // the width of the column it fills.
  const std::size_t width = writer.words().unicode() && !writer.postgres() ? kScratchNationalWidth : kScratchTextWidth;
  const std::array<TsqlParameter, 2> parameters = {{{u"id", u"BigInt"}, {u"txt", writer.words().Vc(width)}}};
  const std::u16string tsql = TsqlProcedureText(
      u"prperfwrite", parameters, u"INSERT INTO " + DboName(table) + u" (id, txt) VALUES (@id, @txt)\nRETURN @@ERROR");
  const std::u16string statements = u"  INSERT INTO " + table + u" (id, txt) VALUES (prperfwrite.id, " +
                                    CutParameter(u"prperfwrite", u"txt", width) + u");\n";
  return writer.Queue(tsql, {PerformanceWriteRoutine(), u"", statements});
}

// There is no WHERE clause: the procedure takes no arguments and empties the whole scratch table.
bool QueueScratchDelete(ProcedureWriter& writer) {
  const std::u16string& table = writer.Table(SystemTable::kPerfTest);
  const std::u16string tsql =
      TsqlProcedureText(u"prperfdel", {}, u"DELETE FROM " + DboName(table) + u"\nRETURN @@ERROR");
  const std::u16string statements = u"  DELETE FROM " + table + u";\n";
  return writer.Queue(tsql, {PerformanceDeleteRoutine(), u"", statements});
}

RoutineDescriptor AddPerformanceDescriptor() {
  RoutineDescriptor routine{u"praddperf", true, {}, {}};
  // Walks the same array as QueueAddPerformance, which keeps the declared parameters identical to
  // the praddperf names used in the PostgreSQL body.
  for (std::u16string_view name : kPerformanceOrder) {
    routine.parameters.push_back({std::u16string(name), RoutineType::kBigInt, ParamDirection::kInput});
  }
  return routine;
}

RoutineDescriptor ScratchReadDescriptor() {
  RoutineDescriptor routine{u"prperfread", false, {}, {}};
  routine.result_sets.push_back({{{u"id", RoutineType::kBigInt}, {u"txt", RoutineType::kText}}});
  // Needed because the body answers through RETURN QUERY and not through an opened cursor.
  routine.set_returning = true;
  return routine;
}

}  // namespace

const RoutineDescriptor& AddPerformanceRoutine() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const RoutineDescriptor routine = AddPerformanceDescriptor();
  return routine;
}

const RoutineDescriptor& DeletePerformanceRoutine() {
  static const RoutineDescriptor routine{
      u"prdelperf", true, {{u"dt", RoutineType::kTimestamp, ParamDirection::kInput}}, {}};
  return routine;
}

const RoutineDescriptor& PerformanceWriteRoutine() {
  static const RoutineDescriptor routine{
      u"prperfwrite",
      true,
      {{u"id", RoutineType::kBigInt, ParamDirection::kInput}, {u"txt", RoutineType::kText, ParamDirection::kInput}},
      {}};
  return routine;
}

const RoutineDescriptor& PerformanceReadRoutine() {
  static const RoutineDescriptor routine = ScratchReadDescriptor();
  return routine;
}

const RoutineDescriptor& PerformanceDeleteRoutine() {
  static const RoutineDescriptor routine{u"prperfdel", true, {}, {}};
  return routine;
}

bool GeneratePerformanceRecordProcedures(ProcedureWriter& writer) {
  bool queued = QueueAddPerformance(writer);
  // Calling the helper ahead of the || makes it run even when the previous one has already queued
  // something.
  queued = QueueDeletePerformance(writer) || queued;
  return queued;
}

bool GeneratePerformanceScratchProcedures(ProcedureWriter& writer) {
  bool queued = QueueScratchRead(writer);
  queued = QueueScratchWrite(writer) || queued;
  queued = QueueScratchDelete(writer) || queued;
  return queued;
}

}  // namespace vantorel
