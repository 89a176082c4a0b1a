// The logon connection on SQL Server, through the scripted driver: the texts
// it sends, how it binds them, and every answer of praddlogon.
#include "database/logon/logon_database.h"

#include <gtest/gtest.h>
#include <sqlext.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "captured_log.h"
#include "fake_odbc_driver.h"
#include "test_instance_owner.h"

namespace vantorel {
namespace {

using test_support::CapturedLog;
using test_support::FakeBoundParameter;
using test_support::FakeOdbcDriver;
using test_support::FakeResponse;
using test_support::TestInstanceOwner;

// Each text is also the key under which a test scripts the driver's answer in responses, so it
// must match what the code sends character for character. With a difference the scripted answer is
// not found and the comparison with executed fails as well.
constexpr char16_t kAddLogon[] = u"{? = call praddlogon(?,?,?)}";
constexpr char16_t kRemoveLogon[] = u"{? = call prdellogonex(?,?)}";
constexpr char16_t kRemoveAllLogons[] = u"{? = call prdellogons}";
constexpr char16_t kDateOrder[] = u"SET DATEFORMAT ymd";
// Sent by the connect itself.
constexpr char16_t kUse[] = u"USE vantorel";
constexpr int64_t kUser = 42;
constexpr int32_t kSpid = 55;

// Holds what a LogonDatabase needs around it: the scripted driver, the connect parameters, the
// owner that takes over failed removals, and the log. GoogleTest builds a new fixture for each
// test, so scripted answers and recorded texts do not carry over. The connections are locals of
// the test bodies and are destroyed before these members, which their destructors still use.
class SqlServerLogon : public ::testing::Test {
 protected:
  // A nonzero user makes the constructor register the logon, so answers must be scripted before
  // this call. The account text has nine characters and the length given is 6, which leaves r00003
  // as the login name.
  std::unique_ptr<LogonDatabase> Open(int64_t user_id) {
    return std::make_unique<LogonDatabase>(&log_, params_, u"vantorel", 3, user_id, &owner_, u"r00003xyz", u"secret", 6,
                                           driver_.environment());
  }

  FakeOdbcDriver driver_;
  DbConnectParams params_{0, u"mssql"};
  TestInstanceOwner owner_;
  CapturedLog log_;
};

TEST_F(SqlServerLogon, RegistersAtConstructionAndRemovesAtDestruction) {
  // One inner list answers one execution, with the output parameters in their order: status 0,
  // then server process id 55.
  driver_.responses[kAddLogon] = FakeResponse{.outputs = {{0, kSpid}}};
  int64_t key = 0;
  {
    // The inner scope ends the connection early, so that the removal sent by the destructor can be
    // checked below.
    auto logon = Open(kUser);
    ASSERT_TRUE(logon->IsConnected());
    key = logon->logon_key();
    EXPECT_NE(key, 0);
    EXPECT_EQ(logon->server_process_id(), kSpid);
    EXPECT_EQ(logon->role_index(), 3);
    // The role account name is cut to its six characters.
    ASSERT_EQ(driver_.connection_strings.size(), 1u);
    EXPECT_NE(driver_.connection_strings[0].find(u"UID=r00003;"), std::u16string::npos);

    // Status out as an integer, key and user in as bigints, the id as a
    // smallint that comes back.
    const std::vector<std::pair<SQLSMALLINT, SQLSMALLINT>> types{{SQL_C_SLONG, SQL_INTEGER},
                                                                 {SQL_C_SBIGINT, SQL_BIGINT},
                                                                 {SQL_C_SBIGINT, SQL_BIGINT},
                                                                 {SQL_C_SSHORT, SQL_SMALLINT}};
    // The count has to be fatal when it differs, since the loop below indexes both lists up to the
    // same size.
    ASSERT_EQ(driver_.bound_parameters.size(), types.size());
    for (size_t i = 0; i < types.size(); ++i) {
      EXPECT_EQ(driver_.bound_parameters[i].c_type, types[i].first) << i;
      EXPECT_EQ(driver_.bound_parameters[i].sql_type, types[i].second) << i;
    }
    EXPECT_EQ(driver_.bound_parameters[0].direction, SQL_PARAM_OUTPUT);
    EXPECT_EQ(driver_.bound_parameters[1].direction, SQL_PARAM_INPUT);
    EXPECT_EQ(driver_.bound_parameters[2].direction, SQL_PARAM_INPUT);
    // Output and input/output are both accepted here; what matters is that the id can come back.
    EXPECT_NE(driver_.bound_parameters[3].direction, SQL_PARAM_INPUT);
    // Emptied so that the binds found after the scope belong to the removal alone.
    driver_.bound_parameters.clear();

    // A registered connection does not register again.
    EXPECT_TRUE(logon->RegisterLogon(&log_, kUser));
  }
  // The single praddlogon shows that the second RegisterLogon returned true without sending
  // anything. The date order is set before the registration.
  EXPECT_EQ(driver_.executed, (std::vector<std::u16string>{kUse, kDateOrder, kAddLogon, kRemoveLogon}));
  // Status, id and key. The removal takes the smallint id before the bigint key, while the
  // registration binds the key first and the id last.
  ASSERT_EQ(driver_.bound_parameters.size(), 3u);
  EXPECT_EQ(driver_.bound_parameters[1].c_type, SQL_C_SSHORT);
  EXPECT_EQ(driver_.bound_parameters[2].c_type, SQL_C_SBIGINT);
  EXPECT_TRUE(owner_.deferred().empty());
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(SqlServerLogon, DeleteAllLogonsSendsItsText) {
  Database db{driver_.environment()};
  ASSERT_TRUE(db.Connect(params_, u"vantorel"));
  // Drops the USE sent by Connect, leaving just the two removal texts for the comparison.
  driver_.executed.clear();
  EXPECT_TRUE(DeleteAllLogons(&log_, db));
  // The first call had no scripted answer and counts as a success. Status 3 stands for a refusal:
  // the statement itself runs, yet the function returns false and logs the failed removal.
  driver_.responses[kRemoveAllLogons] = FakeResponse{.outputs = {{3}}};
  EXPECT_FALSE(DeleteAllLogons(&log_, db));
  EXPECT_EQ(driver_.executed, (std::vector<std::u16string>{kRemoveAllLogons, kRemoveAllLogons}));
  EXPECT_EQ(log_.lines(), (std::vector<test_support::LoggedLine>{{kMsgLogonRemovalFailed, ""}}));
}

TEST_F(SqlServerLogon, AnswersOfTheRegistration) {
  struct Case {
    const char* what;
    // One inner list for each execution of praddlogon, as status and id. When the calls outnumber
    // the lists, the last one is given again: "taken id twice" has one list for two calls.
    std::vector<std::vector<int64_t>> add_answers;
    bool deferred_pending;
    std::vector<std::vector<int64_t>> remove_answers;
    bool registered;
    std::vector<std::u16string> sent;
    std::vector<test_support::LoggedLine> logged;
    bool deferred_after;
  };
  // In the first case status -1 says that id 55 is taken. The owner still holds 55 with key 777 as
  // a deferred removal, so prdellogonex is sent, answers 0, and the second praddlogon succeeds. If
  // the removal answers 4 instead, there is no second attempt and the pair returns to the owner.
  // The logged text tells the taken ids apart: "55" with nothing deferred, "?55?" after a removal
  // that did not help.
  const Case cases[] = {
      {"taken id with its removal deferred: removed, then registered",
       {{-1, kSpid}, {0, kSpid}},
       true,
       {{0}},
       true,
       {kAddLogon, kRemoveLogon, kAddLogon},
       {},
       false},
      {"taken id, nothing deferred", {{-1, kSpid}}, false, {}, false, {kAddLogon}, {{kMsgLogonFailed, "55"}}, false},
      {"taken id, the deferred removal fails again: handed back",
       {{-1, kSpid}},
       true,
       {{4}},
       false,
       {kAddLogon, kRemoveLogon},
       {{kMsgLogonRemovalFailed, ""}},
       true},
      {"taken id twice",
       {{-1, kSpid}},
       true,
       {{0}},
       false,
       {kAddLogon, kRemoveLogon, kAddLogon},
       {{kMsgLogonFailed, "?55?"}},
       false},
      {"any other status", {{2627, kSpid}}, false, {}, false, {kAddLogon}, {{kMsgLogonFailed, ""}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeOdbcDriver driver;
    driver.responses[kAddLogon] = FakeResponse{.outputs = c.add_answers};
    if (!c.remove_answers.empty()) driver.responses[kRemoveLogon] = FakeResponse{.outputs = c.remove_answers};
    TestInstanceOwner owner;
    if (c.deferred_pending) owner.DeferLogonRemoval(kSpid, 777);
    CapturedLog log;
    // User 0 connects without registering, so the RegisterLogon below is the first attempt and its
    // return value can be checked.
    LogonDatabase logon(&log, params_, u"vantorel", 1, 0, &owner, u"r00001", u"secret", 6, driver.environment());
    // Drops the texts of the connect, so that executed holds the registration's own.
    driver.executed.clear();
    EXPECT_EQ(logon.RegisterLogon(&log, kUser), c.registered);
    // The key is nonzero exactly when the registration succeeded.
    EXPECT_EQ(logon.logon_key() != 0, c.registered);
    EXPECT_EQ(driver.executed, c.sent);
    EXPECT_EQ(log.lines(), c.logged);
    EXPECT_EQ(owner.deferred(),
              c.deferred_after ? (std::map<int32_t, int64_t>{{kSpid, 777}}) : (std::map<int32_t, int64_t>{}));
    driver.executed.clear();
  }
}

TEST_F(SqlServerLogon, FailuresCountForTheOwnerAndLeaveNoKeyBehind) {
  // One failed statement with two diagnostic records; the owner's error count below rises by 2.
  driver_.responses[kAddLogon] = FakeResponse{
      SQL_ERROR, {{u"40001", 1205, u"Deadlock victim."}, {u"01000", 3621, u"The statement has been terminated."}}};
  {
    auto logon = Open(kUser);
    // A failed registration leaves the connection open, unlike a failed date order.
    EXPECT_TRUE(logon->IsConnected());
    EXPECT_EQ(logon->logon_key(), 0);
    EXPECT_EQ(owner_.errors.load(), 2u);
  }
  // Nothing was registered, so nothing is removed.
  EXPECT_EQ(driver_.executed, (std::vector<std::u16string>{kUse, kDateOrder, kAddLogon}));
}

TEST_F(SqlServerLogon, RemovalThatFailsAtDestructionIsDeferred) {
  driver_.responses[kAddLogon] = FakeResponse{.outputs = {{0, kSpid}}};
  driver_.responses[kRemoveLogon] = FakeResponse{SQL_ERROR, {{u"08S01", 10054, u"Communication link failure"}}};
  int64_t key = 0;
  {
    auto logon = Open(kUser);
    key = logon->logon_key();
    ASSERT_NE(key, 0);
  }
  // The owner's map leads from the server process id to the key, the two values a later removal
  // has to send.
  EXPECT_EQ(owner_.deferred(), (std::map<int32_t, int64_t>{{kSpid, key}}));
}

TEST_F(SqlServerLogon, ConnectionWhoseDateOrderFailsIsNotUsedNorRegistered) {
  // The USE before it succeeds, so the connection exists and is given up just because its date
  // order could not be set.
  driver_.responses[kDateOrder] = FakeResponse{SQL_ERROR, {{u"42000", 102, u"Incorrect syntax."}}};
  auto logon = Open(kUser);
  EXPECT_FALSE(logon->IsConnected());
  EXPECT_EQ(logon->logon_key(), 0);
  EXPECT_EQ(driver_.executed, (std::vector<std::u16string>{kUse, kDateOrder}));
}

TEST_F(SqlServerLogon, TwoConnectionsDrawDifferentKeys) {
  // Both connections get the same answer, id 55 included, so the difference must come from the
  // key, which the client draws and sends as an input.
  driver_.responses[kAddLogon] = FakeResponse{.outputs = {{0, kSpid}}};
  auto first = Open(kUser);
  auto second = Open(kUser);
  EXPECT_NE(first->logon_key(), 0);
  EXPECT_NE(first->logon_key(), second->logon_key());
}

}  // namespace
}  // namespace vantorel
