// The row visibility check on a scripted driver: which roles count at all
// (the admin filter's bit layout), the count statement of both dialects, the
// answers a count gives, and its failures.
#include "actions/role_rows/key_row_count.h"

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "captured_log.h"
#include "database/logon/logon_database.h"
#include "definitions/fields/data_field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "fake_odbc_driver.h"
#include "foundation/text/utf.h"
#include "support/model_builder.h"

namespace vantorel {
namespace {

using test_support::FakeOdbcDriver;
using test_support::FakeResponse;
using test_support::FakeResultSet;

// Opens the slot on the scripted driver, as the instance would on its
// server: another role's connection goes first; roles above `role_count`
// have no account.
class ScriptedRoleConnections final : public RoleConnectionOpener {
 public:
  // A slot that already holds the role is kept as it is; otherwise a new connection is built on
  // the scripted driver. A refused role leaves the slot empty.
  bool OpenRoleConnection(RoleConnectionSlot& slot, uint16_t role, const UserEntry* /*caller*/,
                          NSquemot::GeneralLog* log) override {
    // Noted before any decision, so a refused request counts as asked too; the first test relies
    // on this for role 0.
    asked.push_back(role);
    if (slot != nullptr && slot->role_index() != role) slot.reset();
    // Reuse does not raise `opened`, which is how the tests tell a reused connection from a new
    // one.
    if (slot != nullptr) return true;
    if (role == 0 || role > role_count) return false;
    slot = std::make_unique<LogonDatabase>(log, params, u"main", role, 0, nullptr, u"r00001", u"x", 1,
                                           driver.environment());
    ++opened;
    // Zero means no time-out is set at all, which is what most cases run with.
    if (timeout_seconds != 0) (void)slot->SetTimeout(log, timeout_seconds);
    return slot->IsConnected();
  }

  FakeOdbcDriver driver;
  // Stays the same for both dialects. The cases switch between them through the driver's
  // dbms_name, so the statement follows what the driver reports and not this type name.
  DbConnectParams params{0, u"mssql"};
  // Setting it to 0 refuses every role, which stands for a role without an account.
  uint16_t role_count = 16;
  uint32_t timeout_seconds = 0;
  std::vector<uint16_t> asked;
  int opened = 0;
};

class KeyRowCountTest : public ::testing::Test {
 protected:
  // The members are initialised in the order of their declaration: builder_ needs test_, and root_
  // refers to a node that builder_ made, so that order must stay.
  KeyRowCountTest() : builder_(test_, u"invoice"), root_(builder_.Root(10, u"rt_invoice")) {
    DataFieldDefinition& pdk = builder_.Field(root_, 100, u"pdk");
    root_.key_field = &pdk;
    // Admin selects for roles 1, 8, 9 and 16: both ends of the first two
    // groups of eight.
    for (const uint16_t role : {1, 8, 9, 16}) {
      // What matters to these tests is that a select exists for the role. Its text appears in none
      // of the expected statements, which read the role's view instead.
      root_.settings->admin_select[role] = u"select tb.pdk as 'key' from rt_invoice as tb where tb.pdk > 0";
    }
    // Has to come after the selects are set, since the filter bits checked below reflect them.
    root_.BuildRights();
  }

  test_support::TestContext test_{16};
  test_support::ModelBuilder builder_;
  ArrayDefinition& root_;
};

// The bits sit where the check reads them: role r at bit (r - 1) mod 8 of
// byte ((r - 1) div 8) x 2 + 2. Roles without a bit are visible without a
// connection; the others open the slot once and count there.
TEST_F(KeyRowCountTest, OnlyRolesWithTheAdminFilterBitCount) {
  // Role 1 is bit 0 and role 8 bit 7 of byte 2, so that byte is 0x01 + 0x80 = 0x81; roles 9 and 16
  // do the same in byte 4. Role 17 would need byte 6, past the end of these five bytes, and counts
  // as a role without a bit.
  EXPECT_EQ(root_.admin_filter.bytes(), (std::vector<uint8_t>{0, 0, 0x81, 0, 0x81}));
  ScriptedRoleConnections connections;
  connections.driver.responses[u"SELECT Count(*) FROM dbo.invoice1 WHERE pdk = 7"] =
      FakeResponse{.sets = {FakeResultSet{.rows = {{u"1"}}}}};
  // Declared after `connections`, so it is destroyed first and its connection closes while the
  // driver is still there.
  RoleConnectionSlot slot;
  test_support::CapturedLog log;
  std::vector<uint16_t> counted;
  // Runs one past each end of the valid roles: 0 is refused by the opener, and 17 has no bit.
  for (uint16_t role = 0; role <= 17; ++role) {
    SCOPED_TRACE(role);
    // The only sign that a role was counted is that the opener was asked, so the number of
    // requests is compared before and after the call.
    const std::size_t asked = connections.asked.size();
    const RowVisibility answer = CountRoleKeyRows(slot, connections, nullptr, root_, 7, role, &log);
    if (connections.asked.size() != asked) counted.push_back(role);
    if (role == 0) {
      // No admin filter bit belongs to role 0, yet it must not pass as visible: the opener is
      // asked and refuses.
      EXPECT_EQ(answer, RowVisibility::kFailed) << "role 0 is no role";
    } else if (role != 1 && role != 8 && role != 9 && role != 16) {
      // The answers of roles 1, 8, 9 and 16 are left unchecked here; the next test covers what a
      // count returns.
      EXPECT_EQ(answer, RowVisibility::kVisible);
    }
  }
  EXPECT_EQ(counted, (std::vector<uint16_t>{0, 1, 8, 9, 16}));
  // Roles 1, 8, 9 and 16 make four; role 0 is asked for but never opened.
  EXPECT_EQ(connections.opened, 4) << "each role replaces the slot's connection";
  // Role 17 asks for no connection, so the one of role 16 is still in the slot.
  EXPECT_EQ(slot->role_index(), 16);
}

struct CountCase {
  const char* name;
  const char* dbms;
  uint16_t role;
  int64_t key;
  std::optional<FakeResponse> response;  // of the expected statement; none: it is not run
  std::u16string statement;
  RowVisibility answer;
  // Left empty in a failing case, it demands only that something was logged; the case with the
  // count "x" uses this.
  std::vector<std::string> logged;  // "<id> <text>" of the count's own reports
  // Works together with async_mode: the time-out case sets one second and statement-level async,
  // so that the driver can keep answering that it is still executing.
  uint32_t timeout_seconds = 0;
  SQLUINTEGER async_mode = SQL_AM_NONE;
};

std::vector<std::string> Lines(const test_support::CapturedLog& log) {
  std::vector<std::string> lines;
  for (const test_support::LoggedLine& line : log.lines()) lines.push_back(std::to_string(line.id) + " " + line.text);
  return lines;
}

TEST_F(KeyRowCountTest, CountsTheKeyInTheRolesView) {
  // One set with one row and one column. A null pointer becomes a SQL NULL, not an empty text.
  const auto count = [](const char16_t* value) {
    return FakeResponse{
        .sets = {FakeResultSet{.rows = {{value == nullptr ? std::nullopt : std::optional<std::u16string>(value)}}}}};
  };
  // The view's name is the table name without rt_ plus the role: rt_invoice for role 9 is
  // invoice9. 4294967296 is 2 to the 32nd, whose low 32 bits are all zero, so a count cut to 32
  // bits would read 0 and hide the row.
  const CountCase cases[] = {
      {"a visible row on SQL Server",
       "Microsoft SQL Server",
       1,
       7,
       count(u"1"),
       u"SELECT Count(*) FROM dbo.invoice1 WHERE pdk = 7",
       RowVisibility::kVisible,
       {}},
      {"a hidden row on PostgreSQL, without dbo.",
       "PostgreSQL",
       9,
       7,
       count(u"0"),
       u"SELECT Count(*) FROM invoice9 WHERE pdk = 7",
       RowVisibility::kHidden,
       {}},
      {"a count above 32 bits on PostgreSQL",
       "PostgreSQL",
       16,
       7,
       count(u"4294967296"),
       u"SELECT Count(*) FROM invoice16 WHERE pdk = 7",
       RowVisibility::kVisible,
       {}},
      {"a null count hides",
       "Microsoft SQL Server",
       8,
       7,
       count(nullptr),
       u"SELECT Count(*) FROM dbo.invoice8 WHERE pdk = 7",
       RowVisibility::kHidden,
       {}},
      {"the extreme keys are written as numbers",
       "Microsoft SQL Server",
       1,
       INT64_MIN,
       count(u"0"),
       u"SELECT Count(*) FROM dbo.invoice1 WHERE pdk = -9223372036854775808",
       RowVisibility::kHidden,
       {}},
      {"a statement the server refuses",
       "PostgreSQL",
       1,
       7,
       FakeResponse{.code = SQL_ERROR, .diagnostics = {{u"42P01", 1, u"relation does not exist"}}},
       u"SELECT Count(*) FROM invoice1 WHERE pdk = 7",
       RowVisibility::kFailed,
       {"1000080 STMT: NATIVE='1' STATE='42P01' DESCR='relation does not exist' "
        "ADDMSG='SELECT Count(*) FROM invoice1 WHERE pdk = 7'"}},
      {"a count that is not a number fails its fetch",
       "Microsoft SQL Server",
       1,
       7,
       count(u"x"),
       u"SELECT Count(*) FROM dbo.invoice1 WHERE pdk = 7",
       RowVisibility::kFailed,
       {}},
      {"a statement still executing after the time-out",
       "Microsoft SQL Server",
       1,
       7,
       FakeResponse{.still_executing_polls = 1000, .ignores_cancel = true},
       u"SELECT Count(*) FROM dbo.invoice1 WHERE pdk = 7",
       RowVisibility::kFailed,
       {"1000080 SELECT Count(*) FROM dbo.invoice1 WHERE pdk = 7", "1000080 Still Executing"},
       1,
       SQL_AM_STATEMENT},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRoleConnections connections;
    connections.driver.dbms_name = c.dbms;
    connections.driver.async_mode = c.async_mode;
    connections.timeout_seconds = c.timeout_seconds;
    // Keyed by the exact statement text, so a count worded differently would not find this answer.
    if (c.response) connections.driver.responses[c.statement] = *c.response;
    RoleConnectionSlot slot;
    test_support::CapturedLog open_log;
    // Opens the slot ahead of the count, so whatever the connection sends on its own is already
    // behind the mark taken next.
    ASSERT_TRUE(connections.OpenRoleConnection(slot, c.role, nullptr, &open_log)) << test_support::Joined(open_log);
    const std::size_t sent = connections.driver.executed.size();
    test_support::CapturedLog log;
    EXPECT_EQ(CountRoleKeyRows(slot, connections, nullptr, root_, c.key, c.role, &log), c.answer);
    // Stops the test here if nothing was sent, because the next line reads that entry by index.
    ASSERT_GT(connections.driver.executed.size(), sent);
    EXPECT_EQ(connections.driver.executed[sent], c.statement);
    if (c.answer == RowVisibility::kFailed) {
      EXPECT_FALSE(log.lines().empty());
      if (!c.logged.empty()) EXPECT_EQ(Lines(log), c.logged);
    } else {
      // A hidden row or a null count is a normal answer and must leave the log empty.
      EXPECT_TRUE(log.lines().empty()) << test_support::Joined(log);
    }
    // The count asks for the same role as the slot holds, so the opener returns it without
    // building another.
    EXPECT_EQ(connections.opened, 1) << "the slot's connection is reused";
    ASSERT_NE(slot, nullptr) << "the connection stays for the request's next count";
  }
}

// No statement when no connection comes up, or when a name of the
// definitions would not stand in SQL as it is.
TEST_F(KeyRowCountTest, RunsNothingWithoutAConnectionOrWithABadName) {
  struct NameCase {
    const char* name;
    std::u16string table;
    std::u16string key;
    uint16_t role_count;
    std::vector<std::string> logged;
  };
  // Even without dbo. the statement is too long: 21 characters up to the table, 240 for the name,
  // 1 for the role and 14 for the condition make 276, above 255.
  const std::u16string long_name(240, u'a');
  // The reports differ in what they quote: the blank case logs the name after rt_ is cut off,
  // while the prefix-only and the too long table names are logged whole.
  const NameCase cases[] = {
      {"no account for the role", u"rt_invoice", u"pdk", 0, {}},
      {"a table name with a blank", u"rt_in voice", u"pdk", 16, {"1000980 in voice"}},
      {"a key name with a quote", u"rt_invoice", u"pdk'", 16, {"1000980 pdk'"}},
      {"a table name of its prefix only", u"rt_", u"pdk", 16, {"1000980 rt_"}},
      {"a statement longer than 255 characters",
       u"rt_" + long_name,
       u"pdk",
       16,
       {"1000981 rt_" + NSquemot::ToUtf8(long_name)}},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ModelBuilder builder(test_, u"other");
    ArrayDefinition& root = builder.Root(20, c.table);
    DataFieldDefinition& key = builder.Field(root, 200, c.key);
    root.key_field = &key;
    // Role 1 needs a select, or the check would answer visible before it looked at a name or a
    // connection.
    root.settings->admin_select[1] = u"select tb.pdk as 'key' from x as tb";
    root.BuildRights();
    ScriptedRoleConnections connections;
    connections.role_count = c.role_count;
    RoleConnectionSlot slot;
    test_support::CapturedLog log;
    EXPECT_EQ(CountRoleKeyRows(slot, connections, nullptr, root, 7, 1, &log), RowVisibility::kFailed);
    EXPECT_EQ(Lines(log), c.logged);
    // Opening the connection may send statements of its own, so the test looks for a count among
    // them instead of expecting an empty list.
    for (const std::u16string& text : connections.driver.executed) {
      EXPECT_EQ(text.find(u"Count(*)"), std::u16string::npos) << NSquemot::ToUtf8(text);
    }
  }
}

}  // namespace
}  // namespace vantorel
