#pragma once
// A fixture base for tests that run statements on SQL Server through the
// scripted driver: a Database connected at SetUp, with the statements of the
// connection already forgotten, and a log for what the code under test
// reports.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "captured_log.h"
#include "database/database.h"
#include "fake_odbc_driver.h"

namespace vantorel::test_support {

class ScriptedDatabaseTest : public ::testing::Test {
 protected:
  // SetUp connects to `database`.
  explicit ScriptedDatabaseTest(std::u16string database = u"vantorel") : database_(std::move(database)) {}

  void SetUp() override {
    ASSERT_TRUE(db_.Connect(params_, database_.c_str()));
    driver_.executed.clear();
  }

  FakeOdbcDriver driver_;
  // The entry points the Database calls: the driver's, which a test may
  // replace in its constructor for faults the script cannot produce.
  OdbcApi api_ = *driver_.environment().api;
  DbConnectParams params_{0, u"mssql"};
  Database db_{OdbcEnvironment{&api_, driver_.environment().handle}};
  CapturedLog log_;

 private:
  std::u16string database_;
};

}  // namespace vantorel::test_support
