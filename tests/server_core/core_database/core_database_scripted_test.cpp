/*
 * Runs the core database code against a scripted ODBC driver and checks both the statements it
 * sends and the state it leaves in the process. The fixture plugs its own environment and log into
 * process-wide state for the length of one test. The tests first teach the driver to look like an
 * empty database, then replace single answers such as the rows of readroles, and then open.
 * Answers are found by statement text, so a replaced answer has to be in place before its
 * statement runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "captured_log.h"
#include "fake_odbc_driver.h"
#include "foundation/text/utf.h"
#include "server_core/core_database/core_database.h"
#include "server_core/core_database/role_account_table.h"
#include "server_core/instances/instance_table.h"
#include "server_core/process/core_db_params.h"
#include "server_core/process/process_flags.h"

namespace vantorel {
namespace {

using test_support::CapturedLog;
using test_support::FakeOdbcDriver;
using test_support::FakeResponse;
using test_support::FakeResultSet;

// The core database on SQL Server, through the scripted driver.
class CoreDatabaseScriptedTest : public ::testing::Test {
 protected:
  // The environment, the log and the process flags outlive a single test, so each test puts them
  // back to a known start. Without the flag reset, a ready bit set by one test would still be set
  // in the next.
  void SetUp() override {
    environment_ = driver_.environment();
    SetCoreDatabaseEnvironment(&environment_);
    SetCoreDatabaseLog(&log_);
    ResetCoreDatabase();
    ProcessFlags().store(kProcessFlagsAtStart);
  }
  // The reset runs while the environment and log are still plugged in. Only then are the pointers
  // cleared, because they point at fixture members that are about to be destroyed.
  void TearDown() override {
    ResetCoreDatabase();
    SetCoreDatabaseEnvironment(nullptr);
    SetCoreDatabaseLog(nullptr);
  }

  // Opens with the instance table locked. The result is kept in a local so that the unlock happens
  // on failure as well as on success.
  bool Open() {
    LockInstanceTable();
    const bool opened = OpenCoreDatabase();
    UnlockInstanceTable();
    return opened;
  }

  static FakeResultSet Count(uint32_t count) {
    const std::string digits = std::to_string(count);
    return FakeResultSet{1, {{std::u16string(digits.begin(), digits.end())}}};
  }

  // Scripts the snapshot of a database without tables and routines: every
  // count the reader asks for is 0. The reader's texts are learnt from its
  // failed attempts, so they are not written out here again.
  void ScriptEmptyDatabase() {
    // A failed open shows the statements it got as far as, and these get an answer for the next
    // attempt. try_emplace leaves answers from earlier rounds alone, since the recordings pile up
    // between attempts. If four rounds are not enough, the loop just ends and the test's own
    // ASSERT_TRUE(Open()) fails.
    for (int attempt = 0; attempt < 4; ++attempt) {
      if (Open()) break;
      std::lock_guard hold(driver_.mutex);
      for (const std::u16string& key : driver_.executed_prepared) {
        driver_.executions.try_emplace(key, FakeResponse{.sets = {Count(0)}});
      }
      for (const std::u16string& text : driver_.executed) {
        // These batches answer with two result sets: one without columns first, then the one
        // holding the count.
        if (text.starts_with(u"DECLARE @Tbl")) {
          driver_.responses.try_emplace(text, FakeResponse{.sets = {FakeResultSet{0, {}}, Count(0)}});
        }
      }
    }
    // Drops what the last attempt opened and forgets its recordings, but keeps the scripted
    // answers, so the test's own Open starts from nothing and records only itself.
    ResetCoreDatabase();
    std::lock_guard hold(driver_.mutex);
    driver_.executed.clear();
    driver_.executed_prepared.clear();
    driver_.bound_parameters.clear();
  }

  // Takes the driver's mutex itself and returns copies, so the tests call it outside their own
  // locked sections.
  std::vector<std::string> Executed() {
    std::lock_guard hold(driver_.mutex);
    std::vector<std::string> texts;
    for (const std::u16string& text : driver_.executed) texts.push_back(NSquemot::ToUtf8(text));
    return texts;
  }

  FakeOdbcDriver driver_;
  OdbcEnvironment environment_;
  CapturedLog log_;
};

// Both texts serve as lookup keys for scripted answers, so they must match what the code sends
// character for character.
constexpr char16_t kReadRoles[] = u"{call readroles}";
constexpr char16_t kInsert[] = u"INSERT INTO roles (id, uid, pwd) VALUES (?, ?, ?)";

TEST_F(CoreDatabaseScriptedTest, NewCoreDatabaseGetsTheSqlServerSchemaAndRoutines) {
  ScriptEmptyDatabase();
  ASSERT_TRUE(Open());
  std::vector<std::string> executed = Executed();
  ASSERT_GE(executed.size(), 3u);
  EXPECT_EQ(executed[0], "USE vantorelCore");
  // What comes after the snapshot's reads.
  const auto first_ddl =
      std::find(executed.begin(), executed.end(),
                "CREATE TABLE roles (id BigInt NOT NULL, uid NChar(6) NOT NULL, pwd NChar(16) NOT NULL)");
  ASSERT_NE(first_ddl, executed.end());
  // Comparing the whole tail fixes the order as well as the texts: tables, primary keys,
  // procedures, then the call to readroles, with nothing after it.
  EXPECT_EQ(std::vector<std::string>(first_ddl, executed.end()),
            (std::vector<std::string>{
                "CREATE TABLE roles (id BigInt NOT NULL, uid NChar(6) NOT NULL, pwd NChar(16) NOT NULL)",
                "CREATE TABLE users (instance NVarChar(128) NOT NULL, dkey BigInt NOT NULL, sysadmin Bit NULL)",
                // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one statement over two lines
                "CREATE TABLE settings (hashkey NVarChar(128) NOT NULL, strval NVarChar(900) NULL, intval BigInt NULL, "
                "boolval Bit NULL, dtval DateTime NULL)",
                "ALTER TABLE roles ADD CONSTRAINT pk_roles PRIMARY KEY (id)",
                "ALTER TABLE users ADD CONSTRAINT pk_users PRIMARY KEY NONCLUSTERED(instance, dkey)",
                "ALTER TABLE settings ADD CONSTRAINT pk_settings PRIMARY KEY NONCLUSTERED(hashkey)",
                "CREATE PROCEDURE readroles\nAS\nSELECT id, uid, pwd FROM dbo.roles ORDER BY id DESC",
                "CREATE PROCEDURE readsettings\nAS\nSELECT hashkey, strval, intval, boolval, dtval FROM dbo.settings",
                "{call readroles}",
            }));
  EXPECT_NE(ProcessFlags().load() & kProcessCoreDbReady, 0);
  EXPECT_TRUE(IsCoreDatabaseConnected());
  EXPECT_EQ(RoleAccountCount(), 0) << "readroles gave no row: the table stays empty";
}

// readroles answers the highest id first; the first row sizes the table, a
// missing id leaves its record empty and the fixed-width password column
// comes back padded with blanks.
TEST_F(CoreDatabaseScriptedTest, ReadrolesRowsFillTheTable) {
  ScriptEmptyDatabase();
  // Id 2 is left out to make a gap, and the row with id 0 must not become an account.
  driver_.responses[kReadRoles] = FakeResponse{.sets = {FakeResultSet{3,
                                                                      {{u"3", u"r00003", u"pw              "},
                                                                       {u"1", u"r00001", u"abcdefghijklmnop"},
                                                                       {u"0", u"r00000", u"skipped"}}}}};
  ASSERT_TRUE(Open());
  ASSERT_EQ(RoleAccountCount(), 3);
  // Capacity is a multiple of 81 above the count, so 3 accounts give 81.
  EXPECT_EQ(RoleAccountCapacity(), 81u);
  EXPECT_EQ(std::u16string(GetRoleAccount(3)->password), u"pw");
  EXPECT_EQ(GetRoleAccount(3)->password_length, 2);
  EXPECT_EQ(std::u16string(GetRoleAccount(1)->password), u"abcdefghijklmnop");
  EXPECT_EQ(GetRoleAccount(1)->password_length, 16);
  // Role 2 lies within the count, so the lookup gives a record with an empty name, not null. Roles
  // 0 and 4 lie outside 1 to 3 and give null.
  EXPECT_EQ(GetRoleAccount(2)->name[0], u'\0');
  EXPECT_EQ(GetRoleAccount(0), nullptr);
  EXPECT_EQ(GetRoleAccount(4), nullptr);
}

TEST_F(CoreDatabaseScriptedTest, MissingAccountsAreInsertedWithBoundValues) {
  ScriptEmptyDatabase();
  driver_.responses[kReadRoles] =
      FakeResponse{.sets = {FakeResultSet{3, {{u"2", u"r00002", u"secret22"}, {u"1", u"r00001", u"secret11"}}}}};
  ASSERT_TRUE(Open());
  {
    std::lock_guard hold(driver_.mutex);
    // Forgets the statements of the opening, so that only the inserts are left to compare.
    driver_.executed.clear();
    driver_.bound_parameters.clear();
  }
  CapturedLog instance_log;
  ASSERT_TRUE(EnsureRoleAccounts(4, &instance_log));
  ASSERT_EQ(RoleAccountCount(), 4);
  EXPECT_EQ(std::u16string(GetRoleAccount(3)->name), u"r00003");
  EXPECT_EQ(std::u16string(GetRoleAccount(4)->name), u"r00004");
  const std::string insert = NSquemot::ToUtf8(kInsert);
  EXPECT_EQ(Executed(), (std::vector<std::string>{insert, insert}));
  std::lock_guard hold(driver_.mutex);
  // Two inserts of three values make 6 parameters, so the loop visits 0 and 3, each the id of one
  // insert, followed by its uid and pwd.
  ASSERT_EQ(driver_.bound_parameters.size(), 6u);
  for (size_t i = 0; i < 6; i += 3) {
    EXPECT_EQ(driver_.bound_parameters[i].c_type, SQL_C_SBIGINT);
    EXPECT_EQ(driver_.bound_parameters[i + 1].c_type, SQL_C_WCHAR);
    EXPECT_EQ(driver_.bound_parameters[i + 2].c_type, SQL_C_WCHAR);
  }
  EXPECT_TRUE(instance_log.lines().empty());
  EXPECT_TRUE(EnsureRoleAccounts(3, &instance_log)) << "present accounts need nothing";
}

// A refused insert: the account is not made, no higher one is tried, the
// connection is given up and the report names the statement without values.
TEST_F(CoreDatabaseScriptedTest, FailedInsertGivesUpTheConnection) {
  ScriptEmptyDatabase();
  driver_.responses[kReadRoles] = FakeResponse{.sets = {FakeResultSet{3, {{u"1", u"r00001", u"secret11"}}}}};
  driver_.responses[kInsert] =
      FakeResponse{.code = SQL_ERROR, .diagnostics = {{u"42000", 229, u"INSERT permission denied on roles"}}};
  ASSERT_TRUE(Open());
  {
    std::lock_guard hold(driver_.mutex);
    driver_.executed.clear();
  }
  CapturedLog instance_log;
  // One account is present and five are wanted. The insert for role 2 is refused, so roles 3 to 5
  // are never tried and a single insert is recorded.
  EXPECT_FALSE(EnsureRoleAccounts(5, &instance_log));
  EXPECT_EQ(RoleAccountCount(), 1);
  EXPECT_EQ(GetRoleAccount(2), nullptr);
  EXPECT_EQ(Executed(), (std::vector<std::string>{NSquemot::ToUtf8(kInsert)}));
  EXPECT_EQ(ProcessFlags().load() & kProcessCoreDbReady, 0);
  EXPECT_EQ(CoreDatabase(), nullptr);
  ASSERT_FALSE(instance_log.lines().empty());
  EXPECT_TRUE(instance_log.Contains("INSERT INTO roles"));
  EXPECT_FALSE(instance_log.Contains("VALUES"));

  // Without a connection the next start-up fails at once, until the
  // housekeeping loop has opened the core database again.
  EXPECT_FALSE(EnsureRoleAccounts(2, &instance_log));
  // The scripted readroles answer still holds its one row, so reopening loads one account again.
  ASSERT_TRUE(Open());
  EXPECT_EQ(RoleAccountCount(), 1);
}

}  // namespace
}  // namespace vantorel
