/*
 * Generates the eight procedures that work on the table of registrations, each as a T-SQL text and
 * a PostgreSQL twin that have to give the same results. A registration is found by its code `ref`
 * and may be limited by a use count `cnt` and an end time `till`; `deldt` marks it deleted.
 * praddreg inserts the row, prfindreg reads it and consumes a use, prdecreg gives a use back, and
 * prdelreg and prdelregs mark it deleted. Only prdelregs removes rows.
 * GenerateRegistrationProcedures passes the table name to one Queue function per procedure, which
 * pairs both texts with the routine's descriptor and hands them to the writer.
 */
#include "definitions/system_procedures/registration_procedures.h"

#include <array>
#include <string>

#include "database/ddl/sql_statement_list.h"
#include "definitions/system_tables/system_table_set.h"
#include "server_core/settings/server_settings.h"

namespace vantorel {
namespace {

// Only the Char parameters give a size. Text parameters carry none, so the twins cut them to the
// SQL Server width in their own statements.
RoutineParameter RegistrationIn(std::u16string name, RoutineType type, uint16_t size = 0) {
  return {std::move(name), type, ParamDirection::kInput, size};
}

// SQL Server's validity test of a registration; `now` is GETDATE() or the
// twin's clock variable.
std::u16string ValidSqlServer() {
  // A NULL till means no end and a NULL cnt means no limit on uses. With cnt = 0, or with till
  // equal to the present moment, the test fails. prfindreg's twin spells out the same conditions
  // on its record, so a change here has to be made there too.
  return u"deldt IS NULL AND (till IS NULL OR till > GETDATE()) AND (cnt IS NULL OR cnt > 0)";
}

// "lower(r.ref) = lower(left(<routine>.ref, 32))": the code compared as SQL
// Server's collation compares it, through the expression index on lower(ref).
std::u16string RefMatches(std::u16string_view routine) {
  // Expects the table under the alias r. The cut is applied to the parameter and not to the
  // column, since the index serves only its own expression. For prdecreg the result is
  // "lower(r.ref) = lower(left(prdecreg.ref, 32))". A NULL code matches no row, which is why
  // prgetreg tests for NULL separately.
  return u"lower(r.ref) = lower(" + CutParameter(routine, u"ref", 32) + u")";
}

// Names and order follow the T-SQL parameter block in QueueAddRegistration, and the twin's
// statements refer to the parameters as praddreg.<name>, so a renamed or moved parameter has to be
// changed in all of these places. The parameter `optrol` fills the column optroles.
RoutineDescriptor AddDescriptor() {
  return {u"praddreg",
          true,
          {RegistrationIn(u"ref", RoutineType::kText), RegistrationIn(u"uid", RoutineType::kBigInt),
           RegistrationIn(u"typ", RoutineType::kText), RegistrationIn(u"cnt", RoutineType::kBigInt),
           RegistrationIn(u"till", RoutineType::kTimestamp), RegistrationIn(u"pars", RoutineType::kText),
           RegistrationIn(u"resp", RoutineType::kText), RegistrationIn(u"optrol", RoutineType::kText),
           RegistrationIn(u"req", RoutineType::kText), RegistrationIn(u"denypage", RoutineType::kText),
           RegistrationIn(u"login", RoutineType::kBigInt), RegistrationIn(u"what", RoutineType::kChar, 1),
           RegistrationIn(u"resp_red", RoutineType::kBool), RegistrationIn(u"deny_red", RoutineType::kBool),
           RegistrationIn(u"impersonate", RoutineType::kBigInt)},
          {}};
}

// The thirteen result columns stand in the order of the T-SQL SELECT and of both cursors the twin
// opens. The routine is not set-returning: it also updates the row, and the twin hands its result
// back through the cursor set_1.
RoutineDescriptor FindDescriptor() {
  RoutineDescriptor routine{u"prfindreg", true, {RegistrationIn(u"ref", RoutineType::kText)}, {}};
  routine.result_sets.push_back({{{u"uid", RoutineType::kBigInt},
                                  {u"pars", RoutineType::kText},
                                  {u"resp", RoutineType::kText},
                                  {u"cnt", RoutineType::kBigInt},
                                  {u"optroles", RoutineType::kText},
                                  {u"denypage", RoutineType::kText},
                                  {u"valid", RoutineType::kBool},
                                  {u"login", RoutineType::kBigInt},
                                  {u"what", RoutineType::kText},
                                  {u"resp_red", RoutineType::kBool},
                                  {u"deny_red", RoutineType::kBool},
                                  {u"impersonate", RoutineType::kBigInt},
                                  {u"req", RoutineType::kText}}});
  return routine;
}

RoutineDescriptor OwnerDescriptor() {
  RoutineDescriptor routine{u"prtestreg", false, {RegistrationIn(u"ref", RoutineType::kText)}, {}};
  routine.result_sets.push_back({{{u"uid", RoutineType::kBigInt}}});
  // The twin only reads, so it can be a function that returns its rows with RETURN QUERY instead
  // of opening a cursor.
  routine.set_returning = true;
  return routine;
}

// prgetreg's result columns whose names its parameters take carry "reg_"
// (a function's result columns and parameters share one name space).
RoutineDescriptor ListDescriptor() {
  RoutineDescriptor routine{u"prgetreg",
                            false,
                            {RegistrationIn(u"ref", RoutineType::kText), RegistrationIn(u"uid", RoutineType::kBigInt),
                             RegistrationIn(u"typ", RoutineType::kText), RegistrationIn(u"deld", RoutineType::kBool),
                             RegistrationIn(u"what", RoutineType::kChar, 1)},
                            {}};
  // ref, uid, typ and what are both parameters and columns and so need the prefix; deldt does not,
  // because the parameter is called deld. The SQL Server text returns the plain names, so only the
  // position of a column is the same on both databases.
  routine.result_sets.push_back({{{u"reg_ref", RoutineType::kText},
                                  {u"reg_uid", RoutineType::kBigInt},
                                  {u"reg_typ", RoutineType::kText},
                                  {u"cnt", RoutineType::kBigInt},
                                  {u"till", RoutineType::kTimestamp},
                                  {u"pars", RoutineType::kText},
                                  {u"resp", RoutineType::kText},
                                  {u"deldt", RoutineType::kTimestamp},
                                  {u"optroles", RoutineType::kText},
                                  {u"denypage", RoutineType::kText},
                                  {u"login", RoutineType::kBigInt},
                                  {u"reg_what", RoutineType::kText},
                                  {u"resp_red", RoutineType::kBool},
                                  {u"deny_red", RoutineType::kBool},
                                  {u"impersonate", RoutineType::kBigInt},
                                  {u"dt", RoutineType::kTimestamp},
                                  {u"req", RoutineType::kText}}});
  routine.set_returning = true;
  return routine;
}

// The procedure returns -1 and inserts nothing when the code is already in the table. The test
// does not look at deldt, so the code of a deleted registration stays taken until prdelregs
// removes the row.
bool QueueAddRegistration(ProcedureWriter& writer, const std::u16string& table) {
  const TypeWords& words = writer.words();
  const std::array<TsqlParameter, 15> parameters = {{{u"ref", words.Vc(32)},
                                                     {u"uid", u"BigInt"},
                                                     {u"typ", words.Vc(255)},
                                                     {u"cnt", u"BigInt"},
                                                     {u"till", u"DateTime"},
                                                     {u"pars", words.Vc(512)},
                                                     {u"resp", words.Vc(512)},
                                                     {u"optrol", words.Vc(64)},
                                                     {u"req", std::u16string(words.Tx())},
                                                     {u"denypage", words.Vc(512)},
                                                     {u"login", u"BigInt"},
                                                     {u"what", u"Char(1)"},
                                                     {u"resp_red", u"Bit"},
                                                     {u"deny_red", u"Bit"},
                                                     {u"impersonate", u"BigInt"}}};
  // Shared by both INSERT statements, whose value lists have to keep this order. The seventeen
  // columns take the fifteen parameters, a NULL for deldt in eighth place and the time of the
  // insert for dt at the end.
  const std::u16string columns =
      u" (ref, uid, typ, cnt, till, pars, resp, deldt, optroles, req, denypage, login, what, resp_red, deny_red, "
      u"impersonate, dt) VALUES (";
  const std::u16string tsql = TsqlProcedureText(
      u"praddreg", parameters,
      u"SET NOCOUNT ON\nIF (SELECT COUNT(*) FROM dbo." + table +
          u" WHERE ref = @ref) > 0\nRETURN -1\nINSERT INTO dbo." + table + columns +
          u"@ref, @uid, @typ, @cnt, @till, @pars, @resp, NULL, @optrol, @req, @denypage, @login, @what, @resp_red, "
          u"@deny_red, @impersonate, GETDATE())\nRETURN @@ERROR");
  // SQL Server cuts a parameter to its declared width without an error, so the twin does the same
  // with left(): a code of 40 characters is stored as its first 32 on both. req is a Text
  // parameter there and is taken whole. clock_timestamp() is used because now() would stand still
  // at the start of the transaction, unlike GETDATE().
  const std::u16string statements =
      u"  IF EXISTS (SELECT 1 FROM " + table + u" r WHERE " + RefMatches(u"praddreg") +
      u") THEN\n    return_status := -1;\n    RETURN;\n  END IF;\n  INSERT INTO " + table + columns +
      CutParameter(u"praddreg", u"ref", 32) + u", praddreg.uid, " + CutParameter(u"praddreg", u"typ", 255) +
      u", praddreg.cnt, praddreg.till, " + CutParameter(u"praddreg", u"pars", 512) + u", " +
      CutParameter(u"praddreg", u"resp", 512) + u", NULL, " + CutParameter(u"praddreg", u"optrol", 64) +
      u", praddreg.req, " + CutParameter(u"praddreg", u"denypage", 512) +
      u", praddreg.login, praddreg.what, praddreg.resp_red, praddreg.deny_red, praddreg.impersonate, "
      u"CAST(clock_timestamp() AS timestamp));\n";
  return writer.Queue(tsql, {AddRegistrationRoutine(), u"", statements});
}

// The row is read under an update lock held to the commit, so that a second
// caller waits and then reads the use the first one consumed: without it
// both read the last use as valid.
bool QueueFind(ProcedureWriter& writer, const std::u16string& table) {
  const std::array<TsqlParameter, 1> parameters = {{{u"ref", TypeWords::VarChar(32)}}};
  // The SELECT returns cnt as it was before this use, and the UPDATE then takes one off a valid,
  // limited registration. With cnt = 1 the first caller gets valid = 1 and leaves 0; the next gets
  // valid = 0 and the count stays. @@ROWCOUNT has to be read right behind the SELECT and @@ERROR
  // right behind the UPDATE, as each following statement resets them.
  const std::u16string tsql = TsqlProcedureText(
      u"prfindreg", parameters,
      u"SET NOCOUNT ON\nDECLARE @err Int\nBEGIN TRAN\nSELECT uid, pars, resp, cnt, optroles, denypage, CAST(CASE "
      u"WHEN " +
          ValidSqlServer() +
          u" THEN 1 ELSE 0 END AS Bit) AS valid, login, what, resp_red, deny_red, impersonate, req " + u"FROM dbo." +
          table + u" WITH (UPDLOCK, HOLDLOCK) WHERE ref = @ref\nIF @@ROWCOUNT > 0\nBEGIN\nUPDATE dbo." + table +
          u" SET cnt = cnt - 1 WHERE ref = @ref AND " + ValidSqlServer() +
          u" AND cnt IS NOT NULL\nSET @err = @@ERROR\nIF @err <> 0\nBEGIN\nROLLBACK TRAN\nRETURN @err\nEND\nEND\n"
          u"COMMIT TRAN\nRETURN @@ERROR");
  // The clock is read once, so the reported validity and the decision to consume a use agree even
  // if till passes between the two steps.
  const std::u16string declarations = u"  t timestamp := CAST(clock_timestamp() AS timestamp);\n  reg record;\n";
  // For an unknown code the twin still opens set_1, on a SELECT without rows whose typed NULLs
  // give the thirteen columns, so the caller finds a result set either way. Otherwise reg keeps
  // the row as it was before the update, and the cursor reports that state. FOR UPDATE holds the
  // row until the surrounding transaction ends. An unlimited registration is not updated: with a
  // NULL cnt the comparison reg.cnt > 0 is NULL, which IF treats as false.
  const std::u16string statements =
      u"  SELECT r.* INTO reg FROM " + table + u" r WHERE " + RefMatches(u"prfindreg") +
      u" FOR UPDATE;\n"
      u"  IF NOT FOUND THEN\n"
      u"    OPEN set_1 FOR SELECT NULL::bigint, NULL::text, NULL::text, NULL::bigint, NULL::text, NULL::text, "
      u"NULL::boolean, NULL::bigint, NULL::text, NULL::boolean, NULL::boolean, NULL::bigint, NULL::text WHERE false;\n"
      u"    RETURN;\n"
      u"  END IF;\n"
      u"  OPEN set_1 FOR SELECT reg.uid, reg.pars::text, reg.resp::text, reg.cnt, reg.optroles::text, "
      u"reg.denypage::text, (reg.deldt IS NULL AND (reg.till IS NULL OR reg.till > t) AND (reg.cnt IS NULL OR "
      u"reg.cnt > 0)), reg.login, reg.what::text, reg.resp_red, reg.deny_red, reg.impersonate, reg.req::text;\n"
      u"  IF reg.deldt IS NULL AND (reg.till IS NULL OR reg.till > t) AND reg.cnt > 0 THEN\n"
      u"    UPDATE " +
      table + u" r SET cnt = r.cnt - 1 WHERE r.ref = reg.ref;\n  END IF;\n";
  return writer.Queue(tsql, {FindRegistrationRoutine(), declarations, statements});
}

// Looks at neither deldt, till nor cnt and consumes no use: a deleted or spent registration still
// answers its uid until the row is removed. An unknown code gives no row.
bool QueueOwner(ProcedureWriter& writer, const std::u16string& table) {
  const std::array<TsqlParameter, 1> parameters = {{{u"ref", writer.words().Vc(32)}}};
  const std::u16string tsql = TsqlProcedureText(
      u"prtestreg", parameters, u"SET NOCOUNT ON\nSELECT uid FROM dbo." + table + u" WHERE ref = @ref\nRETURN @@ERROR");
  const std::u16string statements =
      u"  RETURN QUERY SELECT r.uid FROM " + table + u" r WHERE " + RefMatches(u"prtestreg") + u";\n";
  return writer.Queue(tsql, {RegistrationOwnerRoutine(), u"", statements});
}

// Reverses the count prfindreg took: with cnt = 1 the find leaves 0, and this makes it 1 again, so
// the registration passes the count test once more. NULL plus one is NULL, so an unlimited
// registration stays unlimited. deldt is left alone, so a deleted registration does not come back
// to life.
bool QueueGiveBack(ProcedureWriter& writer, const std::u16string& table) {
  const std::array<TsqlParameter, 1> parameters = {{{u"ref", writer.words().Vc(32)}}};
  const std::u16string tsql = TsqlProcedureText(
      u"prdecreg", parameters, u"UPDATE dbo." + table + u" SET cnt = cnt + 1 WHERE ref = @ref\nRETURN @@ERROR");
  const std::u16string statements =
      u"  UPDATE " + table + u" r SET cnt = r.cnt + 1 WHERE " + RefMatches(u"prdecreg") + u";\n";
  return writer.Queue(tsql, {GiveBackRegistrationUseRoutine(), u"", statements});
}

bool QueueLogin(ProcedureWriter& writer, const std::u16string& table) {
  const std::array<TsqlParameter, 2> parameters = {{{u"ref", writer.words().Vc(32)}, {u"login", u"BigInt"}}};
  const std::u16string tsql = TsqlProcedureText(
      u"prloginreg", parameters, u"UPDATE dbo." + table + u" SET login = @login WHERE ref = @ref\nRETURN @@ERROR");
  // The value has to be written as prloginreg.login because the column has the same name, and a
  // bare `login` would be ambiguous in PL/pgSQL. The column to the left of the equals sign takes
  // no alias, as PostgreSQL does not accept one there.
  const std::u16string statements =
      u"  UPDATE " + table + u" r SET login = prloginreg.login WHERE " + RefMatches(u"prloginreg") + u";\n";
  return writer.Queue(tsql, {RegistrationLoginRoutine(), u"", statements});
}

// Marks the row and leaves it in the table. The test for a NULL deldt keeps the time of the first
// deletion when the procedure is called again, and prdelregs measures the age of the row from that
// time.
bool QueueDelete(ProcedureWriter& writer, const std::u16string& table, bool dispose) {
  const std::array<TsqlParameter, 1> parameters = {{{u"ref", TypeWords::VarChar(32)}}};
  // Continues the SET list behind deldt, hence the leading comma; the same words serve both
  // dialects.
  const std::u16string clear = dispose ? u", req = NULL" : u"";
  const std::u16string tsql = TsqlProcedureText(u"prdelreg", parameters,
                                                u"UPDATE dbo." + table + u" SET deldt = GETDATE()" + clear +
                                                    u" WHERE ref = @ref AND deldt IS NULL\nRETURN @@ERROR");
  const std::u16string statements = u"  UPDATE " + table + u" r SET deldt = CAST(clock_timestamp() AS timestamp)" +
                                    clear + u" WHERE " + RefMatches(u"prdelreg") + u" AND r.deldt IS NULL;\n";
  return writer.Queue(tsql, {DeleteRegistrationRoutine(), u"", statements});
}

// Works in two steps: it marks the registrations whose uses or time have run out, then removes
// marked rows by age if `del` is given. `del` is a number of seconds added to the present time, so
// -3600 removes rows deleted more than an hour ago, and NULL removes nothing.
bool QueueDeleteSpent(ProcedureWriter& writer, const std::u16string& table, bool dispose) {
  const std::array<TsqlParameter, 1> parameters = {{{u"del", u"Integer"}}};
  const std::u16string clear = dispose ? u", req = NULL" : u"";
  // A NULL cnt or till makes its comparison unknown, so a registration without limits is not
  // marked. The error is kept in @err because the IF that tests it resets @@ERROR; a failed
  // marking returns before any row is removed.
  const std::u16string tsql = TsqlProcedureText(
      u"prdelregs", parameters,
      u"DECLARE @err Int\nUPDATE dbo." + table + u" SET deldt = GETDATE()" + clear +
          u" WHERE deldt IS NULL AND (cnt <= 0 OR till < GETDATE())\nSET @err = @@ERROR\nIF @err <> 0\nRETURN @err\n"
          u"IF @del IS NOT NULL\nDELETE FROM dbo." +
          table + u" WHERE deldt IS NOT NULL AND deldt < DATEADD(ss, @del, GETDATE())\nRETURN @@ERROR");
  // Marking and removal share this one time. With del = 0 a row marked in this call has deldt
  // equal to t, which is not below it, and stays until a later call; with del = 60 it is removed
  // at once.
  const std::u16string declarations = u"  t timestamp := CAST(clock_timestamp() AS timestamp);\n";
  const std::u16string statements = u"  UPDATE " + table + u" r SET deldt = t" + clear +
                                    u" WHERE r.deldt IS NULL AND (r.cnt <= 0 OR r.till < t);\n"
                                    u"  IF prdelregs.del IS NOT NULL THEN\n    DELETE FROM " +
                                    table +
                                    u" r WHERE r.deldt IS NOT NULL AND r.deldt < t + make_interval(secs => "
                                    u"prdelregs.del);\n  END IF;\n";
  // The setting is part of the text through `clear`, so switching it on changes the procedure and
  // queues it. That makes `queued` the sign to clear the old requests as well, and an unchanged
  // procedure does not repeat the clearing.
  const bool queued = writer.Queue(tsql, {DeleteSpentRegistrationsRoutine(), declarations, statements});
  // Registrations deleted before the setting was switched on keep their
  // requests otherwise.
  if (queued && dispose) writer.procedures().Append(DisposeRequestsText(table, writer.postgres()));
  return queued;
}

// Each parameter left NULL drops its condition, except `deld`, which selects by deletion: NULL
// lists only the live registrations, 1 lists the live and the deleted ones, and 0 only the deleted
// ones.
bool QueueRegistrationList(ProcedureWriter& writer, const std::u16string& table) {
  const TypeWords& words = writer.words();
  const std::array<TsqlParameter, 5> parameters = {
      {{u"ref", words.Vc(32)}, {u"uid", u"BigInt"}, {u"typ", words.Vc(255)}, {u"deld", u"Bit"}, {u"what", u"Char(1)"}}};
  const std::u16string tsql = TsqlProcedureText(
      u"prgetreg", parameters,
      u"SET NOCOUNT ON\nSELECT ref, uid, typ, cnt, till, pars, resp, deldt, optroles, denypage, login, what, "
      u"resp_red, deny_red, impersonate, dt, req FROM dbo." +
          table +
          u" WHERE (@ref IS NULL OR ref = @ref) AND (@uid IS NULL OR uid = @uid) AND (@typ IS NULL OR typ LIKE "
          u"@typ) AND (@what IS NULL OR what = @what) AND ((deldt IS NULL AND (@deld IS NULL OR @deld = 1)) OR "
          u"(deldt IS NOT NULL AND @deld IS NOT NULL))\nRETURN @@ERROR");
  // T-SQL's LIKE knows [...] classes and PostgreSQL's does not, so the twin raises an error
  // instead of quietly returning other rows; a NULL pattern passes this test. ILIKE and lower()
  // compare without regard to case. RETURN QUERY accepts only the exact column types the function
  // declares, which is why the text columns are cast.
  const std::u16string statements =
      u"  IF strpos(prgetreg.typ, '[') > 0 THEN\n"
      u"    RAISE EXCEPTION 'prgetreg: a [...] class in the type pattern is not supported' USING ERRCODE = "
      u"'0A000';\n"
      u"  END IF;\n"
      u"  RETURN QUERY SELECT r.ref::text, r.uid, r.typ::text, r.cnt, r.till, r.pars::text, r.resp::text, r.deldt, "
      u"r.optroles::text, r.denypage::text, r.login, r.what::text, r.resp_red, r.deny_red, r.impersonate, r.dt, "
      u"r.req FROM " +
      table + u" r WHERE (prgetreg.ref IS NULL OR " + RefMatches(u"prgetreg") +
      u") AND (prgetreg.uid IS NULL OR r.uid = prgetreg.uid) AND (prgetreg.typ IS NULL OR r.typ ILIKE " +
      CutParameter(u"prgetreg", u"typ", 255) +
      u" ESCAPE '') AND (prgetreg.what IS NULL OR lower(r.what) = lower(prgetreg.what)) AND ((r.deldt IS NULL AND "
      u"(prgetreg.deld IS NULL OR prgetreg.deld)) OR (r.deldt IS NOT NULL AND prgetreg.deld IS NOT NULL));\n";
  return writer.Queue(tsql, {ListRegistrationsRoutine(), u"", statements});
}

}  // namespace

// The descriptor is built on the first call and lives until the program ends, so the reference
// PostgresTwin keeps to it stays valid. The other routine functions below work the same way.
const RoutineDescriptor& AddRegistrationRoutine() {
  static const RoutineDescriptor routine = AddDescriptor();
  return routine;
}

const RoutineDescriptor& FindRegistrationRoutine() {
  static const RoutineDescriptor routine = FindDescriptor();
  return routine;
}

const RoutineDescriptor& RegistrationOwnerRoutine() {
  static const RoutineDescriptor routine = OwnerDescriptor();
  return routine;
}

// Has no result set: the twin only updates the row.
const RoutineDescriptor& GiveBackRegistrationUseRoutine() {
  static const RoutineDescriptor routine{u"prdecreg", true, {RegistrationIn(u"ref", RoutineType::kText)}, {}};
  return routine;
}

// The twin's statement reads both parameters by these names, qualified with the routine's name.
const RoutineDescriptor& RegistrationLoginRoutine() {
  static const RoutineDescriptor routine{
      u"prloginreg",
      true,
      {RegistrationIn(u"ref", RoutineType::kText), RegistrationIn(u"login", RoutineType::kBigInt)},
      {}};
  return routine;
}

const RoutineDescriptor& DeleteRegistrationRoutine() {
  static const RoutineDescriptor routine{u"prdelreg", true, {RegistrationIn(u"ref", RoutineType::kText)}, {}};
  return routine;
}

// `del` is an integer count of seconds that may be negative or NULL; the twin passes it to
// make_interval.
const RoutineDescriptor& DeleteSpentRegistrationsRoutine() {
  static const RoutineDescriptor routine{u"prdelregs", true, {RegistrationIn(u"del", RoutineType::kInt)}, {}};
  return routine;
}

const RoutineDescriptor& ListRegistrationsRoutine() {
  static const RoutineDescriptor routine = ListDescriptor();
  return routine;
}

// Touches only deleted registrations that still hold a request, so running it again changes
// nothing and live registrations keep theirs. SQL Server gets the "dbo." prefix, PostgreSQL the
// bare table name.
std::u16string DisposeRequestsText(std::u16string_view table, bool postgres) {
  return u"UPDATE " + std::u16string(postgres ? u"" : u"dbo.") + std::u16string(table) +
         u" SET req = NULL WHERE deldt IS NOT NULL AND req IS NOT NULL";
}

// Answers whether any of the eight was queued. False can also mean that the writer's run has
// failed, which only writer.ok() tells.
bool GenerateRegistrationProcedures(ProcedureWriter& writer) {
  const std::u16string& table = writer.Table(SystemTable::kRegister);
  const bool dispose = writer.settings().Flag(flag::register_dispose_requests);
  bool queued = QueueAddRegistration(writer, table);
  // The call stands to the left of || on purpose: the other way round, a true `queued` would
  // short-circuit and the remaining procedures would not be generated.
  queued = QueueFind(writer, table) || queued;
  queued = QueueOwner(writer, table) || queued;
  queued = QueueGiveBack(writer, table) || queued;
  queued = QueueLogin(writer, table) || queued;
  queued = QueueDelete(writer, table, dispose) || queued;
  queued = QueueDeleteSpent(writer, table, dispose) || queued;
  queued = QueueRegistrationList(writer, table) || queued;
  return queued;
}

}  // namespace vantorel
