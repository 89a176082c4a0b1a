/*
 * Pins down the exact SQL that a RoutineDescriptor yields for SQL Server and PostgreSQL, which
 * shapes IsValid refuses, and what the emitter writes to create, drop or compare the PostgreSQL
 * routine. The tests fill in a descriptor, switch on flags such as set_returning or count_set, and
 * compare whole strings, so even a changed space fails. The emitter tests pass the text from
 * PostgresRoutineSource on to PostgresCreateText and PlanInstall, which is the path an
 * installation follows. Nothing here connects to a database.
 */
#include "database/routines/routine_descriptor.h"

#include <gtest/gtest.h>
#include <sqlext.h>
#include <sqlucode.h>

#include "database/odbc/db_connect_params.h"
#include "database/routines/routine_emitter.h"

namespace vantorel {
namespace {

// A status, two inputs and one output, but no result set. The name checks spoil one name of it at
// a time, and the last test plans its installation.
RoutineDescriptor AddLogon() {
  return {u"praddlogon",
          true,
          {{u"user_id", RoutineType::kInt, ParamDirection::kInput},
           {u"spid", RoutineType::kInt, ParamDirection::kInput},
           {u"logon_key", RoutineType::kText, ParamDirection::kOutput}},
          {}};
}

// One input and three result sets without a status. For PostgreSQL a set becomes one more
// argument, passed as NULL, and a cursor named after the routine, here prgetusers_1 to
// prgetusers_3.
RoutineDescriptor ThreeSets() {
  return {u"prgetusers",
          false,
          {{u"since", RoutineType::kTimestamp, ParamDirection::kInput}},
          {{{{u"id", RoutineType::kInt}}},
           {{{u"name", RoutineType::kText}, {u"active", RoutineType::kBool}}},
           {{{u"total", RoutineType::kBigInt}}}}};
}

TEST(RoutineDescriptor, CallTextsOfBothDialects) {
  struct Case {
    RoutineDescriptor routine;
    std::u16string sql_server;
    std::u16string postgres;
    size_t markers;
    // Kept apart from the SQL Server count because set_count is bound for PostgreSQL alone. The
    // NULLs written for the sets are not markers and count in neither.
    size_t postgres_markers;
  };
  // Three sets whose number may vary: the PostgreSQL call gains one bound set_count ahead of the
  // three NULLs, giving 0 markers against 1, while the SQL Server text does not show the sets at
  // all.
  RoutineDescriptor numbering{u"pp_x", false, {}, ThreeSets().result_sets};
  numbering.set_count_varies = true;
  // The status is the marker in front of the call for SQL Server and the first argument for
  // PostgreSQL, so praddlogon with three parameters has 1 + 3 = 4 markers in both. Without
  // arguments the SQL Server text drops its parentheses, while CALL keeps them, as in "CALL
  // prx()".
  const Case cases[] = {
      {AddLogon(), u"{? = call praddlogon(?,?,?)}", u"CALL praddlogon(?,?,?,?)", 4, 4},
      {ThreeSets(), u"{call prgetusers(?)}", u"CALL prgetusers(?,NULL,NULL,NULL)", 1, 1},
      {{u"prdellogons", true, {}, {}}, u"{? = call prdellogons}", u"CALL prdellogons(?)", 1, 1},
      {{u"prx", false, {}, {}}, u"{call prx}", u"CALL prx()", 0, 0},
      {{u"pp_x", false, {}, {{{{u"a", RoutineType::kInt}}}}}, u"{call pp_x}", u"CALL pp_x(NULL)", 0, 0},
      {numbering, u"{call pp_x}", u"CALL pp_x(?,NULL,NULL,NULL)", 0, 1},
      {{u"pi_x", true, {{u"n", RoutineType::kInt, ParamDirection::kInput}}, {{{{u"a", RoutineType::kInt}}}}},
       u"{? = call pi_x(?)}",
       u"CALL pi_x(?,?,NULL)",
       2,
       2},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.routine.IsValid());
    EXPECT_EQ(c.routine.CallText(kDialectSqlServer), c.sql_server);
    EXPECT_EQ(c.routine.CallText(kDialectPostgreSql), c.postgres);
    EXPECT_EQ(c.routine.MarkerCount(), c.markers);
    EXPECT_EQ(c.routine.PostgresMarkerCount(), c.postgres_markers);
  }
}

// The batches a PostgreSQL call sends: one round trip for the call and its
// first cursor, a second for the rest; COMMIT only where the call runs alone
// with cursors that outlive the first batch, CLOSE only where the
// transaction goes on.
TEST(RoutineDescriptor, PostgresBatchesOfEachForm) {
  // One set only: the call and its single cursor fit into the first batch, which leaves the rest
  // batch empty both alone and joined.
  RoutineDescriptor one{
      u"pi_x", true, {{u"n", RoutineType::kInt, ParamDirection::kInput}}, {{{{u"a", RoutineType::kInt}}}}};
  RoutineDescriptor three = ThreeSets();
  RoutineDescriptor none{u"prx", true, {{u"n", RoutineType::kInt, ParamDirection::kInput}}, {}};
  RoutineDescriptor function{
      u"fx", false, {{u"n", RoutineType::kInt, ParamDirection::kInput}}, {{{{u"a", RoutineType::kInt}}}}};
  function.set_returning = true;
  struct Case {
    // A reference, so the descriptors above must outlive the table and keep their contents until
    // the loop is done; function is altered only after it.
    const RoutineDescriptor& routine;
    // True when the call runs inside a transaction that goes on afterwards. Then a FETCH is
    // followed by the CLOSE of its cursor, and the rest batch ends without COMMIT.
    bool joined;
    std::u16string call;
    std::u16string rest;
  };
  // Routines without sets and set-returning functions open no cursor, so their text is the same
  // alone and joined. With three sets the first cursor travels with the call and the other two
  // make up the rest batch.
  const Case cases[] = {
      {one, false, u"CALL pi_x(?,?,NULL);FETCH ALL FROM \"pi_x_1\"", u""},
      {one, true, u"CALL pi_x(?,?,NULL);FETCH ALL FROM \"pi_x_1\";CLOSE \"pi_x_1\"", u""},
      {three, false, u"CALL prgetusers(?,NULL,NULL,NULL);FETCH ALL FROM \"prgetusers_1\"",
       u"FETCH ALL FROM \"prgetusers_2\";FETCH ALL FROM \"prgetusers_3\";COMMIT"},
      {three, true, u"CALL prgetusers(?,NULL,NULL,NULL);FETCH ALL FROM \"prgetusers_1\";CLOSE \"prgetusers_1\"",
       u"FETCH ALL FROM \"prgetusers_2\";CLOSE \"prgetusers_2\";FETCH ALL FROM \"prgetusers_3\";"
       u"CLOSE \"prgetusers_3\""},
      {none, false, u"CALL prx(?,?)", u""},
      {none, true, u"CALL prx(?,?)", u""},
      {function, false, u"SELECT * FROM fx(?)", u""},
      {function, true, u"SELECT * FROM fx(?)", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.routine.name.begin(), c.routine.name.end()) + (c.joined ? " joined" : " alone"));
    EXPECT_TRUE(c.routine.IsValid());
    // The first argument is the number of arguments passed. The full count is used here, so no
    // parameter is left to its default.
    EXPECT_EQ(c.routine.PostgresCallBatch(c.routine.parameters.size(), c.joined), c.call);
    EXPECT_EQ(c.routine.PostgresRestBatch(c.joined), c.rest);
  }
  // Closes the cursors after the first without fetching them. prgetusers_1 is absent because the
  // joined call batch has closed it already.
  EXPECT_EQ(three.PostgresCloseRest(), u"CLOSE \"prgetusers_2\";CLOSE \"prgetusers_3\"");
  EXPECT_EQ(function.CallText(kDialectSqlServer), u"{call fx(?)}");
  // With no arguments the SELECT form still needs its empty parentheses, or PostgreSQL would read
  // fx as a table name.
  function.parameters.clear();
  EXPECT_EQ(function.CallText(kDialectPostgreSql), u"SELECT * FROM fx()");
}

// Trailing parameters with a default may be left out; past the gap the
// generated PostgreSQL parameters go by name.
TEST(RoutineDescriptor, DefaultedParametersLeftOut) {
  // The two zeros are the size and the scale, which stand ahead of the defaulted flag in the
  // aggregate. Here dkey is mandatory, and label and numkey may be left out.
  RoutineDescriptor routine{u"pt_x",
                            true,
                            {{u"dkey", RoutineType::kBigInt, ParamDirection::kInput},
                             {u"label", RoutineType::kText, ParamDirection::kInput, 0, 0, true},
                             {u"numkey", RoutineType::kBigInt, ParamDirection::kInput, 0, 0, true}},
                            {{{{u"a", RoutineType::kInt}}}}};
  routine.set_count_varies = true;
  ASSERT_TRUE(routine.IsValid());
  // Counts the leading parameters a caller has to pass: dkey alone, as both parameters after it
  // have defaults.
  EXPECT_EQ(routine.RequiredArguments(), 1u);
  EXPECT_EQ(routine.CallText(kDialectSqlServer, 1), u"{? = call pt_x(?)}");
  EXPECT_EQ(routine.CallText(kDialectSqlServer, 3), u"{? = call pt_x(?,?,?)}");
  // With one argument the two leading markers are the status and dkey. label and numkey are
  // skipped, so a third positional value would land in label; naming set_count and set_1 avoids
  // that.
  EXPECT_EQ(routine.CallText(kDialectPostgreSql, 1), u"CALL pt_x(?,?,set_count => ?,set_1 => NULL)");
  // All three are passed, so there is no gap and everything stays positional: status, three
  // arguments and set_count make five markers, then NULL for the single set.
  EXPECT_EQ(routine.CallText(kDialectPostgreSql, 3), u"CALL pt_x(?,?,?,?,?,NULL)");
  // The printed form includes the defaults. PostgreSQL demands a default on each input parameter
  // that follows one with a default, which is why the generated set_count and set_1 carry DEFAULT
  // NULL here too.
  EXPECT_EQ(routine.PostgresPrintedArguments(),
            u"INOUT return_status integer, IN dkey bigint, IN label text DEFAULT NULL::text, "
            u"IN numkey bigint DEFAULT NULL::bigint, INOUT set_count integer DEFAULT NULL::integer, "
            u"INOUT set_1 refcursor DEFAULT NULL::refcursor");
  // The same list without defaults. This is the form in which PlanInstall is given the arguments
  // of an existing routine.
  EXPECT_EQ(routine.PostgresStoredArguments(),
            u"INOUT return_status integer, IN dkey bigint, IN label text, IN numkey bigint, INOUT set_count integer, "
            u"INOUT set_1 refcursor");
  // A parameter without a default after one with it cannot be left out.
  routine.parameters[2].defaulted = false;
  EXPECT_FALSE(routine.IsValid());
  // Parameterless calls: SQL Server writes the parentheses only when asked.
  RoutineDescriptor scan{u"prscanresult", true, {}, {}};
  EXPECT_EQ(scan.CallText(kDialectSqlServer), u"{? = call prscanresult}");
  scan.empty_parentheses = true;
  EXPECT_EQ(scan.CallText(kDialectSqlServer), u"{? = call prscanresult()}");
  // The parentheses flag does not touch the PostgreSQL text, whose one marker is the status.
  EXPECT_EQ(scan.CallText(kDialectPostgreSql), u"CALL prscanresult(?)");
  // Spaced markers change the SQL Server text alone.
  RoutineDescriptor spaced{u"prspaced", true, {{u"a", RoutineType::kBigInt}, {u"b", RoutineType::kText}}, {}};
  spaced.spaced_markers = true;
  EXPECT_EQ(spaced.CallText(kDialectSqlServer), u"{? = call prspaced(?, ?)}");
  EXPECT_EQ(spaced.CallText(kDialectPostgreSql), u"CALL prspaced(?,?,?)");
}

TEST(RoutineDescriptor, NewTypesBindAndPrint) {
  struct Case {
    RoutineParameter parameter;
    SQLSMALLINT c_type;
    SQLSMALLINT sql_type;
    uint32_t column_size;
    int16_t digits;
    // The type name as the descriptor declares it, which may carry a precision and scale, as in
    // numeric(19,4).
    std::u16string_view declared;
    // The name PostgreSQL uses when it prints an argument list. It keeps no precision or scale for
    // arguments, so numeric(19,4) comes back as numeric, and time is spelled out as time without
    // time zone. Comparing with the declared name would report a difference on every installation.
    std::u16string_view printed;
  };
  // kNumeric and kChar take their size from the parameter, while kMoney is given none and still
  // binds as 19 digits with 4 decimals. Both decimal types travel as wide text. The date and time
  // sizes are the lengths of their text forms, 10 for yyyy-mm-dd and 8 for hh:mm:ss.
  const Case cases[] = {
      {{u"a", RoutineType::kNumeric, ParamDirection::kInput, 38, 10},
       SQL_C_WCHAR,
       SQL_NUMERIC,
       38,
       10,
       u"numeric",
       u"numeric"},
      {{u"a", RoutineType::kMoney}, SQL_C_WCHAR, SQL_NUMERIC, 19, 4, u"numeric(19,4)", u"numeric"},
      {{u"a", RoutineType::kChar, ParamDirection::kInput, 8}, SQL_C_WCHAR, SQL_WCHAR, 8, 0, u"character", u"character"},
      {{u"a", RoutineType::kDate}, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, u"date", u"date"},
      {{u"a", RoutineType::kTime}, SQL_C_TYPE_TIME, SQL_TYPE_TIME, 8, 0, u"time", u"time without time zone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.parameter.type));
    EXPECT_EQ(OdbcCType(c.parameter.type), c.c_type);
    EXPECT_EQ(OdbcSqlType(c.parameter.type), c.sql_type);
    EXPECT_EQ(OdbcColumnSize(c.parameter), c.column_size);
    EXPECT_EQ(OdbcDecimalDigits(c.parameter), c.digits);
    EXPECT_EQ(PostgresTypeName(c.parameter.type), c.declared);
    EXPECT_EQ(PostgresStoredTypeName(c.parameter.type), c.printed);
  }
  // A numeric needs a precision SQL Server keeps and a scale within it, a
  // fixed-width char a width.
  const RoutineParameter refused[] = {{u"a", RoutineType::kNumeric, ParamDirection::kInput, 0, 0},
                                      {u"a", RoutineType::kNumeric, ParamDirection::kInput, 39, 0},
                                      {u"a", RoutineType::kNumeric, ParamDirection::kInput, 10, 11},
                                      {u"a", RoutineType::kChar, ParamDirection::kInput, 0}};
  for (const RoutineParameter& parameter : refused) {
    // The parameter is the only doubtful part: a routine named prx without parameters or sets
    // passes IsValid in the call text test, so the refusal must come from the parameter.
    const RoutineDescriptor routine{u"prx", false, {parameter}, {}};
    EXPECT_FALSE(routine.IsValid());
  }
}

// A set-returning function is read with one plain SELECT, which has no place for an output
// parameter and yields exactly one set.
TEST(RoutineDescriptor, SetReturningShapeIsChecked) {
  RoutineDescriptor function{
      u"fx", false, {{u"n", RoutineType::kInt, ParamDirection::kInput}}, {{{{u"a", RoutineType::kInt}}}}};
  function.set_returning = true;
  EXPECT_TRUE(function.IsValid());
  // The variants are copies of the accepted function with a single change, so a refusal can only
  // come from that change.
  RoutineDescriptor with_output = function;
  with_output.parameters[0].direction = ParamDirection::kOutput;
  RoutineDescriptor two_sets = function;
  two_sets.result_sets.push_back(function.result_sets[0]);
  RoutineDescriptor no_set = function;
  no_set.result_sets.clear();
  for (const RoutineDescriptor* refused : {&with_output, &two_sets, &no_set}) {
    EXPECT_FALSE(refused->IsValid());
  }
}

// A status is SQL Server's alone: there the call takes it, while the
// PostgreSQL function has neither a status parameter nor its assignment,
// and the SELECT has only the arguments' markers.
TEST(RoutineDescriptor, FunctionKeepsItsStatusOnSqlServerOnly) {
  RoutineDescriptor routine{
      u"fs", true, {{u"n", RoutineType::kText, ParamDirection::kInput}}, {{{{u"a", RoutineType::kBigInt}}}}};
  routine.set_returning = true;
  ASSERT_TRUE(routine.IsValid());
  EXPECT_EQ(routine.CallText(kDialectSqlServer), u"{? = call fs(?)}");
  EXPECT_EQ(routine.CallText(kDialectPostgreSql), u"SELECT * FROM fs(?)");
  EXPECT_EQ(routine.PostgresCallBatch(1, false), u"SELECT * FROM fs(?)");
  // SQL Server binds the status and n, PostgreSQL only n. Binding by the wrong count would shift
  // the arguments by one.
  EXPECT_EQ(routine.MarkerCount(), 2u);
  EXPECT_EQ(routine.PostgresMarkerCount(), 1u);
  EXPECT_EQ(routine.PostgresStoredArguments(), u"n text");
  const std::u16string source = PostgresRoutineSource(routine, u"", u"  RETURN QUERY SELECT 1::bigint;");
  EXPECT_EQ(source, u"\nDECLARE\nBEGIN\n  RETURN QUERY SELECT 1::bigint;\nEND\n");
  // The source goes between the $routine$ quotes unescaped, so PostgreSQL stores it character for
  // character and it can later be compared with a newly generated one.
  EXPECT_EQ(PostgresCreateText(routine, source),
            u"CREATE OR REPLACE FUNCTION public.fs(n text) RETURNS TABLE(a bigint) LANGUAGE plpgsql AS $routine$" +
                source + u"$routine$");
}

// A counted function: its count set and its rows from one batch of two
// SELECTs with the markers twice; the function itself answers the rows.
TEST(RoutineDescriptor, CountedFunctionAnswersItsCountThenItsRows) {
  // The count set comes first and has a single bigint column, the type count(*) returns in
  // PostgreSQL. The rows follow as the second set.
  RoutineDescriptor counted{
      u"fc",
      false,
      {{u"a", RoutineType::kBigInt, ParamDirection::kInput}, {u"b", RoutineType::kBigInt, ParamDirection::kInput}},
      {{{{u"count", RoutineType::kBigInt}}}, {{{u"uid", RoutineType::kBigInt}, {u"flags", RoutineType::kText}}}}};
  counted.set_returning = true;
  counted.count_set = true;
  ASSERT_TRUE(counted.IsValid());
  EXPECT_EQ(counted.CallText(kDialectSqlServer), u"{call fc(?,?)}");
  EXPECT_EQ(counted.CallText(kDialectPostgreSql), u"SELECT count(*) FROM fc(?,?);SELECT * FROM fc(?,?)");
  EXPECT_EQ(counted.PostgresCallBatch(2, true), u"SELECT count(*) FROM fc(?,?);SELECT * FROM fc(?,?)");
  // Both SELECTs travel in the first batch and no cursor is opened, so nothing is left to fetch or
  // to close.
  EXPECT_EQ(counted.PostgresRestBatch(false), u"");
  EXPECT_EQ(counted.PostgresCloseRest(), u"");
  EXPECT_EQ(counted.MarkerCount(), 2u);
  // Two arguments in each of the two SELECTs make 2 * 2 = 4 markers, so the same values are bound
  // twice, against 2 markers for SQL Server.
  EXPECT_EQ(counted.PostgresMarkerCount(), 4u);
  EXPECT_EQ(counted.PostgresStoredArguments(), u"a bigint, b bigint");
  // Only the row columns are listed, because the count is computed by the outer SELECT and is not
  // a result of the function.
  EXPECT_EQ(counted.PostgresResultText(), u"TABLE(uid bigint, flags text)");
  EXPECT_EQ(PostgresQueryFunctionText(counted, u"SELECT 1::bigint, 'x'::text"),
            u"CREATE OR REPLACE FUNCTION public.fc(a bigint, b bigint) RETURNS TABLE(uid bigint, flags text) "
            u"LANGUAGE sql STABLE AS $routine$SELECT 1::bigint, 'x'::text$routine$");

  // Each copy breaks one demand on a counted function: it must be set-returning, have exactly two
  // sets, and start with a set of one kBigInt column.
  RoutineDescriptor procedure = counted;
  procedure.set_returning = false;
  RoutineDescriptor rows_only = counted;
  rows_only.result_sets.erase(rows_only.result_sets.begin());
  RoutineDescriptor wide_count = counted;
  wide_count.result_sets[0].columns.push_back({u"more", RoutineType::kBigInt});
  RoutineDescriptor int_count = counted;
  int_count.result_sets[0].columns[0].type = RoutineType::kInt;
  RoutineDescriptor three_sets = counted;
  three_sets.result_sets.push_back(counted.result_sets[1]);
  for (const RoutineDescriptor* refused : {&procedure, &rows_only, &wide_count, &int_count, &three_sets}) {
    EXPECT_FALSE(refused->IsValid());
  }
}

TEST(RoutineDescriptor, RefusesNamesThatWouldNeedQuotingOrClash) {
  RoutineDescriptor routine = AddLogon();
  // An upper-case letter, a space, a leading digit, an empty name, and 64 characters, one more
  // than the 63 bytes PostgreSQL keeps of an identifier.
  const std::u16string bad_routine_names[] = {u"PrAddLogon", u"pr add", u"9pr", u"", std::u16string(64, u'p')};
  for (const std::u16string& name : bad_routine_names) {
    routine.name = name;
    EXPECT_FALSE(routine.IsValid()) << std::string(name.begin(), name.end());
  }
  // return_status and set_1 would clash with the parameters generated for PostgreSQL; the other
  // two could only be written in quotes.
  const std::u16string bad_parameter_names[] = {u"return_status", u"set_1", u"x;drop", u"Key"};
  for (const std::u16string& name : bad_parameter_names) {
    // Rebuilt on every pass because the loop above leaves a refused routine name behind, which
    // would make these checks succeed whatever the parameter is called.
    routine = AddLogon();
    routine.parameters[0].name = name;
    EXPECT_FALSE(routine.IsValid()) << std::string(name.begin(), name.end());
  }
  // A 62-character name leaves no room for the portal name "<name>_1".
  routine = ThreeSets();
  // The name alone would fit into 63 characters, but with "_1" it has 62 + 2 = 64.
  routine.name = std::u16string(62, u'p');
  EXPECT_FALSE(routine.IsValid());
  // The short name is put back below, so the next refusal is due to the first set having no
  // columns.
  routine.result_sets[0].columns.clear();
  routine.name = u"prgetusers";
  EXPECT_FALSE(routine.IsValid());
  // A set count that varies needs sets to count.
  routine = AddLogon();
  routine.set_count_varies = true;
  EXPECT_FALSE(routine.IsValid());
}

TEST(RoutineEmitter, HeaderAndSourceNameTheCursorsAndStartTheStatus) {
  RoutineDescriptor routine = {
      u"pi_x",
      true,
      {{u"n", RoutineType::kInt, ParamDirection::kInput}, {u"stamp", RoutineType::kTimestamp, ParamDirection::kOutput}},
      {{{{u"a", RoutineType::kInt}}}, {{{u"b", RoutineType::kText}}}}};
  // The generated assignments come ahead of the body. A cursor variable must hold its name before
  // OPEN, or PostgreSQL picks a portal name itself and the batch's FETCH ALL FROM "pi_x_1" finds
  // no cursor.
  const std::u16string source = PostgresRoutineSource(routine, u"  k integer;", u"  OPEN set_1 FOR SELECT 1 AS a;");
  EXPECT_EQ(source,
            u"\nDECLARE\n  k integer;\nBEGIN\n  return_status := 0;\n  set_1 := 'pi_x_1';\n  set_2 := 'pi_x_2';\n"
            u"  OPEN set_1 FOR SELECT 1 AS a;\nEND\n");
  EXPECT_EQ(PostgresCreateText(routine, source),
            u"CREATE OR REPLACE PROCEDURE public.pi_x(INOUT return_status integer, IN n integer, "
            u"INOUT stamp timestamp without time zone, INOUT set_1 refcursor, INOUT set_2 refcursor) "
            u"LANGUAGE plpgsql AS $routine$" +
                source + u"$routine$");
  // A body that would end the quoting is refused rather than spliced in.
  EXPECT_EQ(PostgresCreateText(routine, u"BEGIN $routine$; DROP TABLE t; $routine$ END"), u"");
  // The argument list comes from the caller and not from the descriptor, because the routine to be
  // removed may have an older signature, as here, where stamp is not in it.
  EXPECT_EQ(PostgresDropText(routine, u"INOUT return_status integer, IN n integer"),
            u"DROP PROCEDURE public.pi_x(INOUT return_status integer, IN n integer)");
  // A varying set count comes after the parameters and starts at every set.
  routine.set_count_varies = true;
  // Two sets are described, so the count starts at 2; a body that answers fewer sets lowers it.
  EXPECT_EQ(PostgresRoutineSource(routine, u"", u""),
            u"\nDECLARE\nBEGIN\n  return_status := 0;\n  set_1 := 'pi_x_1';\n  set_2 := 'pi_x_2';\n"
            u"  set_count := 2;\nEND\n");
  EXPECT_EQ(routine.PostgresStoredArguments(),
            u"INOUT return_status integer, IN n integer, INOUT stamp timestamp without time zone, "
            u"INOUT set_count integer, INOUT set_1 refcursor, INOUT set_2 refcursor");
}

TEST(RoutineEmitter, SetReturningFunctionInThePrintedForm) {
  RoutineDescriptor routine{u"fx",
                            false,
                            {{u"n", RoutineType::kInt, ParamDirection::kInput},
                             {u"since", RoutineType::kDate, ParamDirection::kInput, 0, 0, true}},
                            {{{{u"id", RoutineType::kBigInt}, {u"code", RoutineType::kChar}}}}};
  routine.set_returning = true;
  const std::u16string source = PostgresRoutineSource(routine, u"", u"  RETURN QUERY SELECT 1::bigint, 'a'::bpchar;");
  EXPECT_EQ(source, u"\nDECLARE\nBEGIN\n  RETURN QUERY SELECT 1::bigint, 'a'::bpchar;\nEND\n");
  // Function arguments are written without the IN that the procedure form carries, and since keeps
  // its default in this text.
  EXPECT_EQ(PostgresCreateText(routine, source),
            u"CREATE OR REPLACE FUNCTION public.fx(n integer, since date DEFAULT NULL::date) "
            u"RETURNS TABLE(id bigint, code character) LANGUAGE plpgsql AS $routine$" +
                source + u"$routine$");
  // Defaults are not part of what identifies a function, so the drop text does without them.
  EXPECT_EQ(PostgresDropText(routine, u"n integer, since date"), u"DROP FUNCTION public.fx(n integer, since date)");
  // A read-only query form the planner can take into the caller's query;
  // only for a routine that returns rows, and never with the closing quote.
  EXPECT_EQ(PostgresQueryFunctionText(routine, u"\nSELECT 1::bigint, 'a'::bpchar\n"),
            u"CREATE OR REPLACE FUNCTION public.fx(n integer, since date DEFAULT NULL::date) "
            u"RETURNS TABLE(id bigint, code character) LANGUAGE sql STABLE AS $routine$\n"
            u"SELECT 1::bigint, 'a'::bpchar\n$routine$");
  EXPECT_EQ(PostgresQueryFunctionText(routine, u"SELECT '$routine$'"), u"");
  RoutineDescriptor procedure_form = routine;
  procedure_form.set_returning = false;
  EXPECT_EQ(PostgresQueryFunctionText(procedure_form, u"SELECT 1"), u"");
  // The kind, the defaults and the result are compared too.
  const StoredRoutine same{true,
                           u"n integer, since date",
                           source,
                           true,
                           u"n integer, since date DEFAULT NULL::date",
                           u"TABLE(id bigint, code character)"};
  // The baseline: with every field equal nothing is done, so the copies below are decided by the
  // one field they change.
  EXPECT_EQ(PlanInstall(routine, source, same), InstallStep::kNothing);
  StoredRoutine procedure = same;
  procedure.function = false;
  StoredRoutine no_default = same;
  no_default.printed_arguments = u"n integer, since date";
  StoredRoutine other_result = same;
  other_result.result = u"TABLE(id integer, code character)";
  for (const StoredRoutine* stored : {&procedure, &no_default, &other_result}) {
    // CREATE OR REPLACE can neither turn a procedure into a function nor change a result type, so
    // the old routine has to go first. A differing default is planned the same way.
    EXPECT_EQ(PlanInstall(routine, source, *stored), InstallStep::kDropAndCreate);
  }
}

TEST(RoutineEmitter, PlanComparesStoredArgumentsAndSource) {
  const RoutineDescriptor routine = AddLogon();
  const std::u16string source = PostgresRoutineSource(routine, u"", u"  logon_key := 'k';");
  const std::u16string arguments = routine.PostgresStoredArguments();
  struct Case {
    // Only the first three fields are filled in. The others keep their initial values, which do
    // not count as a difference for this procedure, as the kNothing case shows.
    StoredRoutine stored;
    InstallStep step;
  };
  // A change in the source alone, even one trailing space, keeps the signature and needs only a
  // replace. Other arguments need a drop first, since PostgreSQL would otherwise create a second
  // routine of the same name beside the old one.
  const Case cases[] = {
      {{false, u"", u""}, InstallStep::kCreate},
      {{true, arguments, source}, InstallStep::kNothing},
      {{true, arguments, source + u" "}, InstallStep::kReplace},
      {{true, u"INOUT return_status integer, IN user_id integer", source}, InstallStep::kDropAndCreate},
  };
  for (const Case& c : cases) EXPECT_EQ(PlanInstall(routine, source, c.stored), c.step);
}

}  // namespace
}  // namespace vantorel
