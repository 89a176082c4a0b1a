// The logon connection on the private PostgreSQL cluster: a role account
// connection registered by the instance's own connection, the logon
// routines closed to everybody else, and removals that fail or meet a row
// left behind.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "database/logon/logon_database.h"
#include "database/logon/logon_routines.h"
#include "database/server_database.h"
#include "live_connection.h"
#include "logon_twins.h"
#include "test_instance_owner.h"

namespace vantorel {
namespace {

using test_support::CapturedLog;
using test_support::TestInstanceOwner;

constexpr int64_t kLiveUser = 42;

// std::to_string yields only ASCII digits and perhaps a minus sign, so widening each char gives
// valid UTF-16.
std::u16string Number(long long value) {
  std::u16string text;
  for (char c : std::to_string(value)) text.push_back(static_cast<char16_t>(c));
  return text;
}

size_t CountLines(const CapturedLog& log, uint32_t id) { return log.Texts(id).size(); }

// Each test gets its own database, instance login and role account, so that
// tests running at the same time never meet.
class LiveLogon : public test_support::LiveConnection {
 protected:
  // Builds everything a test needs, in an order that matters: leftovers of an interrupted run are
  // dropped first, the roles exist before the routines are installed for one of them, and the
  // instance login connects last. The tag goes into every name, so each test must pass one of its
  // own; tag 1 gives the role account r73101.
  void Prepare(int tag) {
    const std::u16string suffix = Number(tag);
    database_ = u"vantorel_logon_" + suffix;
    instance_login_ = u"vantorel_logon_instance_" + suffix;
    stranger_login_ = u"vantorel_logon_stranger_" + suffix;
    role_account_ = u"r73" + Number(100 + tag);
    admin_ = std::make_unique<Database>(params_, nullptr);
    ASSERT_TRUE(admin_->IsConnected());
    DropAll();
    Run(*admin_, (u"CREATE ROLE " + instance_login_ + u" LOGIN PASSWORD 'Instance-1'").c_str());
    Run(*admin_, (u"CREATE ROLE " + stranger_login_ + u" LOGIN PASSWORD 'Stranger-1'").c_str());
    Run(*admin_, (u"CREATE ROLE " + role_account_ + u" LOGIN PASSWORD 'Role-1'").c_str());
    Run(*admin_, (u"CREATE DATABASE " + database_).c_str());
    owner_db_ = std::make_unique<Database>(params_, database_.c_str());
    ASSERT_TRUE(owner_db_->IsConnected());
    // Done over the administrator's connection. The instance login passed here is the one that may
    // call the logon routines afterwards.
    ASSERT_TRUE(test_support::InstallLogonTwins(*owner_db_, &log_, instance_login_));
    instance_params_.Set(dsn_.c_str(), nullptr, instance_login_.c_str(), u"Instance-1");
    instance_ = std::make_unique<ServerDatabase>(instance_params_, database_.c_str(), &owner_);
    ASSERT_TRUE(instance_->IsConnected());
    // The owner keeps a plain pointer to the connection, while the connection was itself built
    // with the owner. TearDown has to undo this link before it destroys the connection.
    owner_.SetInstanceConnection(instance_.get());
  }

  // Clears the owner's pointer before the connection behind it goes away, then closes the
  // connections to the test database before dropping it. Without an administrator connection there
  // is nothing to clean up.
  void TearDown() override {
    owner_.SetInstanceConnection(nullptr);
    instance_.reset();
    owner_db_.reset();
    if (admin_) DropAll();
  }

  // Best effort, before and after a test: what it cannot drop makes the next
  // set-up's CREATE fail.
  void DropAll() {
    (void)admin_->ExecDirect(nullptr, (u"DROP DATABASE IF EXISTS " + database_ + u" WITH (FORCE)").c_str());
    // The roles go after the database, because PostgreSQL refuses to drop a role that still owns
    // objects or holds grants in one.
    for (const std::u16string& role : {instance_login_, stranger_login_, role_account_}) {
      (void)admin_->ExecDirect(nullptr, (u"DROP ROLE IF EXISTS " + role).c_str());
    }
  }

  // Connects as the role account. Registration goes through the instance connection that `owner`
  // supplies, not through the new connection itself.
  std::unique_ptr<LogonDatabase> OpenLogon(int64_t user_id, ServerDatabaseOwner* owner) {
    return std::make_unique<LogonDatabase>(&log_, params_, database_.c_str(), 1, user_id, owner, role_account_.c_str(),
                                           u"Role-1", 6);
  }

  // The user of the row (id, key), or -1 without one.
  long RowUser(int32_t id, int64_t key) {
    // Reads over the administrator's connection, so the answer does not depend on the connections
    // under test, some of which are deliberately broken.
    return QueryInt(
        *owner_db_,
        (u"SELECT uid::integer FROM tbllogons WHERE lid = " + Number(id) + u" AND pwd = " + Number(key)).c_str());
  }
  long Rows() { return QueryInt(*owner_db_, u"SELECT count(*)::integer FROM tbllogons"); }

  std::u16string database_;
  std::u16string instance_login_;
  std::u16string stranger_login_;
  std::u16string role_account_;
  // Kept as a member because a test that ends the instance's backend needs these parameters to
  // connect again.
  DbConnectParams instance_params_{DbConnectParams::kFallBackToSystemDatabase, u""};
  std::unique_ptr<Database> admin_;
  std::unique_ptr<Database> owner_db_;  // the cluster's administrator on the test database
  std::unique_ptr<ServerDatabase> instance_;
  TestInstanceOwner owner_;
};

TEST_F(LiveLogon, RegisteredFromConstructionToDestruction) {
  Prepare(1);
  int32_t first_id = 0;
  int64_t first_key = 0;
  {
    // Both connections use the same role account, so their rows can differ only by backend id, key
    // and user.
    auto first = OpenLogon(kLiveUser, &owner_);
    auto second = OpenLogon(kLiveUser + 1, &owner_);
    ASSERT_TRUE(first->IsConnected());
    ASSERT_NE(first->logon_key(), 0);
    first_id = first->server_process_id();
    first_key = first->logon_key();
    // The row carries the role connection's own backend id, not that of the
    // instance connection that registered it.
    EXPECT_EQ(first_id, QueryInt(*first, u"SELECT pg_backend_pid()"));
    EXPECT_EQ(RowUser(first_id, first_key), kLiveUser);
    EXPECT_EQ(RowUser(second->server_process_id(), second->logon_key()), kLiveUser + 1);
    EXPECT_NE(first->logon_key(), second->logon_key());
    // The comparison is turned into 1 or 0 because QueryInt reads an integer.
    EXPECT_EQ(QueryInt(*first, u"SELECT CASE WHEN current_setting('DateStyle') = 'ISO, YMD' THEN 1 ELSE 0 END"), 1);
  }
  // Leaving the block destroyed both objects, and each destructor had to remove its own row.
  EXPECT_EQ(Rows(), 0);
  // A removal that fails is deferred, so an empty map shows that both went through at once.
  EXPECT_TRUE(owner_.deferred().empty());
  EXPECT_TRUE(log_.lines().empty()) << log_.lines().size();
}

TEST_F(LiveLogon, DeleteAllLogonsClearsTheTable) {
  Prepare(2);
  auto logon = OpenLogon(kLiveUser, &owner_);
  ASSERT_NE(logon->logon_key(), 0);
  // Runs on the instance connection while the logon is still open, so its row disappears
  // underneath it.
  EXPECT_TRUE(DeleteAllLogons(&log_, *instance_));
  EXPECT_EQ(Rows(), 0);
  // The row is gone already; removing it again is no failure.
  logon.reset();
  EXPECT_TRUE(owner_.deferred().empty());
}

// Makes the same call under three logins. Owner and log are new for each case, so the error counts
// belong to that case alone.
TEST_F(LiveLogon, OnlyTheInstanceLoginMayCallTheLogonRoutines) {
  Prepare(3);
  struct Case {
    const char* what;
    std::u16string user;
    std::u16string password;
    bool may_call;
  };
  const Case cases[] = {
      {"role account", role_account_, u"Role-1", false},
      {"login without the grant", stranger_login_, u"Stranger-1", false},
      {"instance login", instance_login_, u"Instance-1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DbConnectParams params{DbConnectParams::kFallBackToSystemDatabase, u""};
    params.Set(dsn_.c_str(), nullptr, c.user.c_str(), c.password.c_str());
    TestInstanceOwner owner;
    ServerDatabase db(params, database_.c_str(), &owner);
    ASSERT_TRUE(db.IsConnected());
    CapturedLog log;
    // Key and id are made-up values that belong to no real connection; they only serve to find the
    // row again. The arguments are bound by address, so they must live until the call returns.
    int64_t key = 99;
    int64_t user = kLiveUser;
    int32_t id = 12345;
    SQLLEN indicators[3] = {};
    // Starts at a value other than the expected 0, so that a 0 afterwards must have come from the
    // routine.
    int32_t status = -7;
    const bool called =
        CallLogonRoutine(db, &log, AddLogonRoutine(db.dialect()), &status,
                         {{&key, 0, 0, &indicators[0]}, {&user, 0, 0, &indicators[1]}, {&id, 0, 0, &indicators[2]}});
    EXPECT_EQ(called, c.may_call);
    if (c.may_call) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(RowUser(12345, 99), kLiveUser);
    } else {
      // 42501 is PostgreSQL's insufficient_privilege: the call was refused for lack of rights and
      // not for some other error.
      EXPECT_EQ(std::u16string(db.statement_sqlstate()), u"42501");
      // Every record reported counts for the owner.
      EXPECT_GT(owner.errors.load(), 0u);
      EXPECT_EQ(owner.errors.load(), CountLines(log, kMsgStatementError));
    }
    // The connection stays usable.
    EXPECT_EQ(QueryInt(db, u"SELECT 1"), 1);
  }
}

TEST_F(LiveLogon, WithoutTheInstanceConnectionNothingIsRegistered) {
  Prepare(4);
  // This owner is never given an instance connection. The role connection must still open, but it
  // gets no key, and the reason is logged once.
  TestInstanceOwner no_connection;
  auto logon = OpenLogon(kLiveUser, &no_connection);
  EXPECT_TRUE(logon->IsConnected());
  EXPECT_EQ(logon->logon_key(), 0);
  EXPECT_EQ(CountLines(log_, kMsgLogonNeedsInstanceConnection), 1u);
  EXPECT_EQ(Rows(), 0);
}

// Plants a row under the new connection's own backend id, as a reused id would leave it. With key
// 5151 deferred, the old row is removed and registration succeeds. With nothing deferred, the row
// blocks it. With 5152 deferred, the removal matches no row, so the retry is refused as well.
TEST_F(LiveLogon, RowLeftForTheSameIdIsRemovedOnlyWhenItsRemovalWasDeferred) {
  Prepare(5);
  struct Case {
    const char* what;
    bool deferred_pending;
    int64_t deferred_key;
    bool registered;
    std::string logged;  // the text of 1002003, "" when none
  };
  constexpr int64_t kStaleKey = 5151;
  const Case cases[] = {
      {"deferred with its key: removed, then registered", true, kStaleKey, true, ""},
      {"nothing deferred", false, 0, false, "*"},
      {"deferred with another key: the row stays and the second answer is -1 too", true, kStaleKey + 1, false, "?*?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CapturedLog log;
    // Opened with user 0 and registered by hand further down, because the backend id has to be
    // known before the conflicting row can be inserted.
    auto logon = std::make_unique<LogonDatabase>(&log, params_, database_.c_str(), 1, 0, &owner_, role_account_.c_str(),
                                                 u"Role-1", 6);
    ASSERT_TRUE(logon->IsConnected());
    const long id = QueryInt(*logon, u"SELECT pg_backend_pid()");
    // The cases that fail to register leave their planted row behind, so the table is emptied each
    // time.
    Run(*owner_db_, u"DELETE FROM tbllogons");
    Run(*owner_db_,
        (u"INSERT INTO tbllogons (lid, uid, pwd) VALUES (" + Number(id) + u", 7, " + Number(kStaleKey) + u")").c_str());
    if (c.deferred_pending) owner_.DeferLogonRemoval(static_cast<int32_t>(id), c.deferred_key);

    EXPECT_EQ(logon->RegisterLogon(&log, kLiveUser), c.registered);
    EXPECT_EQ(logon->logon_key() != 0, c.registered);
    // Holds for all cases: a deferred removal is used up by the attempt even when its key matched
    // nothing.
    EXPECT_TRUE(owner_.deferred().empty());
    std::string expected;
    if (!c.logged.empty()) {
      expected = c.logged;
      // The backend id is known only at run time, so it replaces the star: with id 321 the text
      // "*" becomes "321".
      expected.replace(expected.find('*'), 1, std::to_string(id));
    }
    const std::vector<std::string> texts = log.Texts(kMsgLogonFailed);
    EXPECT_EQ(texts, expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{expected});
    // After a success the row is found under the new key with user 42; otherwise the planted row
    // must be intact under its old key with user 7.
    EXPECT_EQ(RowUser(static_cast<int32_t>(id), c.registered ? logon->logon_key() : kStaleKey),
              c.registered ? kLiveUser : 7);
    logon.reset();
  }
}

TEST_F(LiveLogon, EndedBackends) {
  Prepare(6);
  struct Case {
    const char* what;
    bool end_instance_backend;
    bool deferred;
  };
  const Case cases[] = {
      // The instance's connection still removes the row of a role
      // connection whose backend is gone.
      {"role connection's backend ended", false, false},
      // The removal cannot be made: it is kept for later. (Last: the
      // instance connection is gone after it.)
      {"instance connection's backend ended", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto logon = OpenLogon(kLiveUser, &owner_);
    ASSERT_NE(logon->logon_key(), 0);
    // Id and key are copied now because the logon object is destroyed before they are needed.
    const int32_t id = logon->server_process_id();
    const int64_t key = logon->logon_key();
    const long ended = c.end_instance_backend ? QueryInt(*instance_, u"SELECT pg_backend_pid()") : id;
    // The second argument makes PostgreSQL wait up to 10000 ms for the backend to end, and the
    // result is 1 only if it did. Without the wait, the removal below could still meet a living
    // backend.
    EXPECT_EQ(QueryInt(*owner_db_, (u"SELECT pg_terminate_backend(" + Number(ended) + u", 10000)::integer").c_str()),
              1);
    logon.reset();
    if (c.deferred) {
      // The deferred entry maps the backend id to its key; both are needed, since a later retry
      // removes the row by that pair.
      EXPECT_EQ(owner_.deferred(), (std::map<int32_t, int64_t>{{id, key}}));
      EXPECT_EQ(RowUser(id, key), kLiveUser);
      // The instance main loop retries it once its connection is back.
      auto retry = std::make_unique<ServerDatabase>(instance_params_, database_.c_str(), &owner_);
      // The retry runs on a new connection because the one in `instance_` lost its backend. The
      // key is taken from the owner, which shows that the deferred entry alone is enough to remove
      // the row.
      int64_t deferred_key = 0;
      ASSERT_TRUE(owner_.TakeDeferredLogonRemoval(id, &deferred_key));
      EXPECT_TRUE(RemoveLogon(&log_, *retry, id, deferred_key));
      EXPECT_EQ(RowUser(id, key), -1);
    } else {
      EXPECT_TRUE(owner_.deferred().empty());
      EXPECT_EQ(RowUser(id, key), -1);
    }
  }
}

}  // namespace
}  // namespace vantorel
