#include "database/routines/routine_descriptor.h"

#include <gtest/gtest.h>

#include "database/odbc/db_connect_params.h"
#include "database/routines/routine_emitter.h"

namespace vantorel {
namespace {

RoutineDescriptor AddLogon() {
  return {u"praddlogon",
          true,
          {{u"user_id", RoutineType::kInt, ParamDirection::kInput},
           {u"spid", RoutineType::kInt, ParamDirection::kInput},
           {u"logon_key", RoutineType::kText, ParamDirection::kOutput}},
          {}};
}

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
    size_t postgres_markers;
  };
  RoutineDescriptor numbering{u"pp_x", false, {}, ThreeSets().result_sets};
  numbering.set_count_varies = true;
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

TEST(RoutineDescriptor, RefusesNamesThatWouldNeedQuotingOrClash) {
  RoutineDescriptor routine = AddLogon();
  const std::u16string bad_routine_names[] = {u"PrAddLogon", u"pr add", u"9pr", u"", std::u16string(64, u'p')};
  for (const std::u16string& name : bad_routine_names) {
    routine.name = name;
    EXPECT_FALSE(routine.IsValid()) << std::string(name.begin(), name.end());
  }
  const std::u16string bad_parameter_names[] = {u"return_status", u"set_1", u"x;drop", u"Key"};
  for (const std::u16string& name : bad_parameter_names) {
    routine = AddLogon();
    routine.parameters[0].name = name;
    EXPECT_FALSE(routine.IsValid()) << std::string(name.begin(), name.end());
  }
  // A 62-character name leaves no room for the portal name "<name>_1".
  routine = ThreeSets();
  routine.name = std::u16string(62, u'p');
  EXPECT_FALSE(routine.IsValid());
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
  EXPECT_EQ(PostgresDropText(routine, u"INOUT return_status integer, IN n integer"),
            u"DROP PROCEDURE public.pi_x(INOUT return_status integer, IN n integer)");
  // A varying set count comes after the parameters and starts at every set.
  routine.set_count_varies = true;
  EXPECT_EQ(PostgresRoutineSource(routine, u"", u""),
            u"\nDECLARE\nBEGIN\n  return_status := 0;\n  set_1 := 'pi_x_1';\n  set_2 := 'pi_x_2';\n"
            u"  set_count := 2;\nEND\n");
  EXPECT_EQ(routine.PostgresStoredArguments(),
            u"INOUT return_status integer, IN n integer, INOUT stamp timestamp without time zone, "
            u"INOUT set_count integer, INOUT set_1 refcursor, INOUT set_2 refcursor");
}

TEST(RoutineEmitter, PlanComparesStoredArgumentsAndSource) {
  const RoutineDescriptor routine = AddLogon();
  const std::u16string source = PostgresRoutineSource(routine, u"", u"  logon_key := 'k';");
  const std::u16string arguments = routine.PostgresStoredArguments();
  struct Case {
    StoredRoutine stored;
    InstallStep step;
  };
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
