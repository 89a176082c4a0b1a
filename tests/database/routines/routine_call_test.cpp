/*
 * Runs one call through RoutineCall on a fake driver set up as SQL Server and checks that the text
 * reaching the driver is the descriptor's call escape.
 */
#include "database/routines/routine_call.h"

#include <gtest/gtest.h>

#include "captured_log.h"
#include "fake_odbc_driver.h"

namespace vantorel {
namespace {

TEST(RoutineCall, SqlServerSendsTheCallEscapeOfTheDescriptor) {
  test_support::FakeOdbcDriver driver;
  test_support::CapturedLog log;
  DbConnectParams params{0, u"mssql"};
  Database db{driver.environment()};
  ASSERT_TRUE(db.Connect(params, u"vantorel"));
  // Whatever connecting recorded is dropped here, because the last check compares the whole list
  // and expects exactly one text.
  driver.executed.clear();
  const RoutineDescriptor routine{u"praddlogon",
                                  true,
                                  {{u"user_id", RoutineType::kInt, ParamDirection::kInput},
                                   {u"spid", RoutineType::kInt, ParamDirection::kInput},
                                   {u"logon_key", RoutineType::kText, ParamDirection::kOutput}},
                                  {}};
  int32_t status = 0;
  int32_t user_id = 4;
  int32_t spid = 77;
  char16_t key[40] = {};
  SQLLEN indicators[3] = {};
  RoutineCall call(db, &log, routine);
  // sizeof(key) counts bytes, 80 for the 40 two-byte elements, and the status goes in apart from
  // the three listed arguments.
  ASSERT_TRUE(call.Start(
      &status,
      {{&user_id, 0, 0, &indicators[0]}, {&spid, 0, 0, &indicators[1]}, {key, sizeof(key), 39, &indicators[2]}}));
  EXPECT_FALSE(call.NextSet());
  EXPECT_TRUE(call.Finish());
  EXPECT_EQ(driver.executed, std::vector<std::u16string>{u"{? = call praddlogon(?,?,?)}"});
}

}  // namespace
}  // namespace vantorel
