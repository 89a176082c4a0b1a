/*
 * Builds each job procedure in two dialects, a T-SQL text and a list of PL/pgSQL statements, and
 * queues the pair together with a descriptor of the parameters and result sets. The Queue
 * functions take the table names from the writer, so no name of a job table is fixed here. In the
 * PL/pgSQL halves a parameter is written as routine.parameter, because the parameters share their
 * names with columns and a bare name would be ambiguous. The parameter list of a T-SQL text and
 * that of its descriptor are separate lists and have to be changed together. Nothing runs against
 * a database here; the functions only compose text and hand it over.
 */
#include "definitions/system_procedures/job_procedures.h"

#include <array>
#include <string>

#include "definitions/system_tables/system_table_set.h"

namespace vantorel {
namespace {

// The first set takes the highest id over the whole table, deleted jobs included, because their
// rows stay and still occupy their ids. The second set lists live jobs only. In T-SQL the error of
// the first SELECT is saved at once, since the next statement resets @@ERROR.
bool QueueLoadJobs(ProcedureWriter& writer) {
  const std::u16string& jobs = writer.Table(SystemTable::kJobs);
  const std::u16string& log = writer.Table(SystemTable::kJobLog);
  // The newest log row is the one with the highest id: a log row's dt is
  // the caller's and may run backwards.
  const std::u16string tsql = TsqlProcedureText(
      u"prloadjobs", {},
      u"SET NOCOUNT ON\nDECLARE @err Int\nSELECT MAX(id) FROM " + DboName(jobs) +
          u"\nSET @err = @@ERROR\nIF @err <> 0 RETURN @err\n"
          u"SELECT j.id, j.uid, j.impuid, j.type, j.start, j.name, j.count, jl.status, jl.dt, j.data FROM " +
          DboName(jobs) + u" j LEFT JOIN " + DboName(log) + u" jl ON jl.id = (SELECT MAX(l.id) FROM " + DboName(log) +
          u" l WHERE l.jid = j.id) WHERE j.deleted = 0\nRETURN @@ERROR");
  // The cursors set_1 and set_2 stand in the order of the result sets in LoadJobsDescriptor. The
  // LEFT JOIN keeps a job that has no log row, with status and dt null. For a job with log rows 11
  // and 14 the subquery answers 14, so exactly one log row joins and the job appears once.
  const std::u16string statements =
      u"  OPEN set_1 FOR SELECT max(j.id) FROM " + jobs +
      u" j;\n  OPEN set_2 FOR SELECT j.id, j.uid, j.impuid, j.type, j.start, j.name, j.count, jl.status, jl.dt, "
      u"j.data FROM " +
      jobs + u" j LEFT JOIN " + log + u" jl ON jl.id = (SELECT max(l.id) FROM " + log +
      u" l WHERE l.jid = j.id) WHERE j.deleted = false;\n";
  return writer.Queue(tsql, {LoadJobsRoutine(), u"", statements});
}

// The caller supplies the job's id; nothing here generates one. A new row starts live, with count
// 0 and the server's clock in dt.
bool QueueAddJob(ProcedureWriter& writer) {
  const std::u16string& jobs = writer.Table(SystemTable::kJobs);
  const TypeWords& words = writer.words();
  // Same order as the parameters of AddJobRoutine. The text types come from the writer's type
  // words, so their spelling is not fixed here.
  const std::array<TsqlParameter, 7> parameters = {{{u"id", u"BigInt"},
                                                    {u"uid", u"BigInt"},
                                                    {u"impuid", u"BigInt"},
                                                    {u"type", u"BigInt"},
                                                    {u"start", u"DateTime"},
                                                    {u"name", words.Vc(128)},
                                                    {u"data", std::u16string(words.Tx())}}};
  const std::u16string tsql = TsqlProcedureText(
      u"praddjob", parameters,
      u"INSERT INTO " + DboName(jobs) +
          u" (id, uid, impuid, type, start, deleted, name, count, data, dt) VALUES (@id, @uid, @impuid, @type, "
          u"@start, 0, @name, 0, @data, GETDATE())\nRETURN @@ERROR");
  // The T-SQL parameter is declared 128 wide and cuts a longer name by itself; the twin receives
  // plain text and has to cut it explicitly. clock_timestamp() reads the clock at the call, as
  // GETDATE() does, where now() would give the start of the transaction; the cast drops the time
  // zone.
  const std::u16string statements =
      u"  INSERT INTO " + jobs +
      u" (id, uid, impuid, type, start, deleted, name, count, data, dt) VALUES (praddjob.id, praddjob.uid, "
      u"praddjob.impuid, praddjob.type, praddjob.start, false, " +
      CutParameter(u"praddjob", u"name", 128) + u", 0, praddjob.data, CAST(clock_timestamp() AS timestamp));\n";
  return writer.Queue(tsql, {AddJobRoutine(), u"", statements});
}

// Only sets the flag, so the log rows keep their job and prloadjobs still counts the id in its
// maximum. An unknown id changes no row and is no error.
bool QueueDeleteJob(ProcedureWriter& writer) {
  const std::u16string& jobs = writer.Table(SystemTable::kJobs);
  const std::array<TsqlParameter, 1> parameters = {{{u"id", u"BigInt"}}};
  const std::u16string tsql = TsqlProcedureText(
      u"prdeljob", parameters, u"UPDATE " + DboName(jobs) + u" SET deleted = 1 WHERE id = @id\nRETURN @@ERROR");
  // The alias j and the prefix prdeljob keep the column id and the parameter id apart. The column
  // after SET stays bare, because PostgreSQL accepts no alias there.
  const std::u16string statements = u"  UPDATE " + jobs + u" j SET deleted = true WHERE j.id = prdeljob.id;\n";
  return writer.Queue(tsql, {DeleteJobRoutine(), u"", statements});
}

// Stores the count as given and does not add to it: two calls with 7 leave 7, not 14.
bool QueueJobCount(ProcedureWriter& writer) {
  const std::u16string& jobs = writer.Table(SystemTable::kJobs);
  const std::array<TsqlParameter, 2> parameters = {{{u"id", u"BigInt"}, {u"count", u"BigInt"}}};
  const std::u16string tsql = TsqlProcedureText(
      u"prjobcount", parameters, u"UPDATE " + DboName(jobs) + u" SET count = @count WHERE id = @id\nRETURN @@ERROR");
  const std::u16string statements =
      u"  UPDATE " + jobs + u" j SET count = prjobcount.count WHERE j.id = prjobcount.id;\n";
  return writer.Queue(tsql, {JobCountRoutine(), u"", statements});
}

// The log row's id is not among the inserted columns, so the table has to supply it, and
// prloadjobs depends on later rows getting higher ids. The time dt comes from the caller, not from
// the server's clock.
bool QueueAddJobLog(ProcedureWriter& writer) {
  const std::u16string& log = writer.Table(SystemTable::kJobLog);
  const TypeWords& words = writer.words();
  const std::array<TsqlParameter, 7> parameters = {{{u"jid", u"BigInt"},
                                                    {u"ord", u"BigInt"},
                                                    {u"dt", u"DateTime"},
                                                    {u"status", u"BigInt"},
                                                    {u"detail", words.Vc(800)},
                                                    {u"perf", u"DateTime"},
                                                    {u"out", std::u16string(words.Tx())}}};
  const std::u16string tsql =
      TsqlProcedureText(u"praddjoblog", parameters,
                        u"INSERT INTO " + DboName(log) +
                            u" (jid, ord, dt, status, detail, perf, out) VALUES (@jid, @ord, @dt, @status, @detail, "
                            u"@perf, @out)\nRETURN @@ERROR");
  // The column keeps its name out, in quotes, while the value is read from the parameter called
  // output in AddJobLogRoutine. The detail is cut to 800 characters, the width of the T-SQL
  // parameter.
  const std::u16string statements =
      u"  INSERT INTO " + log +
      u" (jid, ord, dt, status, detail, perf, \"out\") VALUES (praddjoblog.jid, praddjoblog.ord, praddjoblog.dt, "
      u"praddjoblog.status, " +
      CutParameter(u"praddjoblog", u"detail", 800) + u", praddjoblog.perf, praddjoblog.output);\n";
  return writer.Queue(tsql, {AddJobLogRoutine(), u"", statements});
}

// The bound is exclusive: a row whose dt equals the given time stays. A null time deletes nothing,
// since the comparison is then unknown. The purge does not spare a job's newest row, so a job
// whose log is purged entirely comes back from prloadjobs with a null status.
bool QueueDeleteJobLog(ProcedureWriter& writer) {
  const std::u16string& log = writer.Table(SystemTable::kJobLog);
  const std::array<TsqlParameter, 1> parameters = {{{u"dt", u"DateTime"}}};
  const std::u16string tsql = TsqlProcedureText(u"prdeljoblog", parameters,
                                                u"DELETE FROM " + DboName(log) + u" WHERE dt < @dt\nRETURN @@ERROR");
  const std::u16string statements = u"  DELETE FROM " + log + u" l WHERE l.dt < prdeljoblog.dt;\n";
  return writer.Queue(tsql, {DeleteJobLogRoutine(), u"", statements});
}

// The columns follow the SELECT lists of QueueLoadJobs one for one; a column added there needs its
// entry at the same place here.
RoutineDescriptor LoadJobsDescriptor() {
  RoutineDescriptor routine{u"prloadjobs", true, {}, {}};
  routine.result_sets.push_back({{{u"max", RoutineType::kBigInt}}});
  routine.result_sets.push_back({{{u"id", RoutineType::kBigInt},
                                  {u"uid", RoutineType::kBigInt},
                                  {u"impuid", RoutineType::kBigInt},
                                  {u"type", RoutineType::kBigInt},
                                  {u"start", RoutineType::kTimestamp},
                                  {u"name", RoutineType::kText},
                                  {u"count", RoutineType::kBigInt},
                                  {u"status", RoutineType::kBigInt},
                                  {u"dt", RoutineType::kTimestamp},
                                  {u"data", RoutineType::kText}}});
  return routine;
}

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold the reference. The
// other descriptors of this family work the same way.
const RoutineDescriptor& LoadJobsRoutine() {
  static const RoutineDescriptor routine = LoadJobsDescriptor();
  return routine;
}

// The second member, true, says that the routine returns a status; the empty last one says that it
// has no result sets.
const RoutineDescriptor& AddJobRoutine() {
  static const RoutineDescriptor routine{u"praddjob",
                                         true,
                                         {{u"id", RoutineType::kBigInt, ParamDirection::kInput},
                                          {u"uid", RoutineType::kBigInt, ParamDirection::kInput},
                                          {u"impuid", RoutineType::kBigInt, ParamDirection::kInput},
                                          {u"type", RoutineType::kBigInt, ParamDirection::kInput},
                                          {u"start", RoutineType::kTimestamp, ParamDirection::kInput},
                                          {u"name", RoutineType::kText, ParamDirection::kInput},
                                          {u"data", RoutineType::kText, ParamDirection::kInput}},
                                         {}};
  return routine;
}

const RoutineDescriptor& DeleteJobRoutine() {
  static const RoutineDescriptor routine{
      u"prdeljob", true, {{u"id", RoutineType::kBigInt, ParamDirection::kInput}}, {}};
  return routine;
}

const RoutineDescriptor& JobCountRoutine() {
  static const RoutineDescriptor routine{
      u"prjobcount",
      true,
      {{u"id", RoutineType::kBigInt, ParamDirection::kInput}, {u"count", RoutineType::kBigInt, ParamDirection::kInput}},
      {}};
  return routine;
}

const RoutineDescriptor& AddJobLogRoutine() {
  // "out" is a key word PostgreSQL refuses as a parameter name; the
  // parameter travels by position.
  static const RoutineDescriptor routine{u"praddjoblog",
                                         true,
                                         {{u"jid", RoutineType::kBigInt, ParamDirection::kInput},
                                          {u"ord", RoutineType::kBigInt, ParamDirection::kInput},
                                          {u"dt", RoutineType::kTimestamp, ParamDirection::kInput},
                                          {u"status", RoutineType::kBigInt, ParamDirection::kInput},
                                          {u"detail", RoutineType::kText, ParamDirection::kInput},
                                          {u"perf", RoutineType::kTimestamp, ParamDirection::kInput},
                                          {u"output", RoutineType::kText, ParamDirection::kInput}},
                                         {}};
  return routine;
}

const RoutineDescriptor& DeleteJobLogRoutine() {
  static const RoutineDescriptor routine{
      u"prdeljoblog", true, {{u"dt", RoutineType::kTimestamp, ParamDirection::kInput}}, {}};
  return routine;
}

// The call stands to the left of ||, so it runs whatever was queued before. With the operands
// swapped, the first success would short-circuit the rest and leave those procedures out.
bool GenerateJobProcedures(ProcedureWriter& writer) {
  bool queued = QueueLoadJobs(writer);
  queued = QueueAddJob(writer) || queued;
  queued = QueueDeleteJob(writer) || queued;
  queued = QueueJobCount(writer) || queued;
  queued = QueueAddJobLog(writer) || queued;
  queued = QueueDeleteJobLog(writer) || queued;
  return queued;
}

}  // namespace vantorel
