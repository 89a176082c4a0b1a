// The server connection: the owner's error counter, moving between databases
// and the deadlock priority, on SQL Server through the scripted driver and on
// the private PostgreSQL cluster.
#include "database/server_database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "database/process_time_zone.h"
#include "fake_odbc_driver.h"
#include "live_connection.h"

namespace vantorel {
namespace {

using test_support::CapturedLog;
using test_support::FakeOdbcDriver;

// Stands in for the owner and records what a connection reports, so that tests can compare the
// error count with the diagnostics sent or logged.
class FakeOwner : public ServerDatabaseOwner {
 public:
  void AddDatabaseErrors(uint64_t count) override { errors.fetch_add(count); }
  void DeferLogonRemoval(int32_t server_process_id, int64_t logon_key) override {
    // A second deferral for the same process id replaces the first key.
    deferred[server_process_id] = logon_key;
  }
  // Hands a key out once: the entry is erased as it is taken, so a second call returns false. On
  // false *logon_key is left untouched.
  bool TakeDeferredLogonRemoval(int32_t server_process_id, int64_t* logon_key) override {
    auto it = deferred.find(server_process_id);
    if (it == deferred.end()) return false;
    *logon_key = it->second;
    deferred.erase(it);
    return true;
  }
  // Reports failure without running the function it is given.
  bool RunOnInstanceConnection(const std::function<bool(Database&)>&) override { return false; }

  std::atomic<uint64_t> errors{0};
  std::map<int32_t, int64_t> deferred;
};

TEST(ServerDatabaseOnSqlServer, SendsUseAndDeadlockPriorityAndCountsErrors) {
  FakeOdbcDriver driver;
  // The script answers the quoted form of the name no]where: inside brackets a closing bracket is
  // doubled. It returns two diagnostics, so that the count can be told from one error per failed
  // statement.
  driver.responses[u"USE [no]]where]"] = {SQL_ERROR,
                                          {{u"42000", 911, u"Database does not exist."}, {u"01000", 5701, u"context"}}};
  DbConnectParams params(0, u"mssql");
  FakeOwner owner;
  ServerDatabase db(params, u"vantorel", &owner, nullptr, 0, nullptr, 0, driver.environment());
  ASSERT_TRUE(db.IsConnected());
  // Forgets what connecting has sent, so that the list compared at the end holds only the
  // statements of this test.
  driver.executed.clear();
  CapturedLog log;

  EXPECT_TRUE(db.SetLowDeadlockPriority(&log));
  // With neither parameters nor a name the connection moves to master.
  EXPECT_TRUE(db.UseDatabase(&log, nullptr, nullptr));
  EXPECT_FALSE(db.NoDatabaseSelected());
  EXPECT_TRUE(db.UseDatabase(&log, nullptr, u"vantorel"));
  EXPECT_EQ(owner.errors.load(), 0u);
  EXPECT_FALSE(db.UseDatabase(&log, nullptr, u"no]where"));
  // After a failed switch the connection counts as having no database selected, although the one
  // before had succeeded.
  EXPECT_TRUE(db.NoDatabaseSelected());
  // Both diagnostics count, the one with state 01000 as well.
  EXPECT_EQ(owner.errors.load(), 2u);
  // An ordinary name such as vantorel is sent without brackets; only the name that needs quoting
  // gets them.
  EXPECT_EQ(driver.executed, (std::vector<std::u16string>{u"SET DEADLOCK_PRIORITY -10", u"USE master", u"USE vantorel",
                                                          u"USE [no]]where]"}));
}

class LiveServerDatabase : public test_support::LiveConnection {};

TEST_F(LiveServerDatabase, UseDatabaseReconnectsAndErrorsReachTheOwner) {
  {
    Database admin(params_, nullptr);
    ASSERT_TRUE(admin.IsConnected());
    // The database may be left from an earlier run. State 42P04 says that it exists already, which
    // serves as well as creating it; another state ends the test.
    if (!admin.ExecDirect(nullptr, u"CREATE DATABASE vantorel_use_target")) {
      admin.CountDiagnostics();
      ASSERT_EQ(std::u16string(admin.statement_sqlstate()), u"42P04");
    }
  }
  FakeOwner owner;
  ServerDatabase db(params_, nullptr, &owner);
  ASSERT_TRUE(db.IsConnected());
  EXPECT_TRUE(db.SetLowDeadlockPriority(&log_));

  // Without connection parameters PostgreSQL cannot move: nothing is sent
  // and the connection stays where it is.
  EXPECT_FALSE(db.UseDatabase(&log_, nullptr, u"vantorel_use_target"));
  EXPECT_EQ(log_.Texts(kMsgDatabaseSwitchNeedsParams), std::vector<std::string>{"vantorel_use_target"});
  EXPECT_TRUE(db.IsConnected());

  // PostgreSQL ties a session to one database, so moving means connecting again, for which the
  // parameters are needed. A null name then leads back to the database `postgres`.
  ASSERT_TRUE(db.UseDatabase(&log_, &params_, u"vantorel_use_target"));
  EXPECT_EQ(QueryInt(db, u"SELECT (current_database() = 'vantorel_use_target')::int"), 1);
  ASSERT_TRUE(db.UseDatabase(&log_, &params_, nullptr));
  EXPECT_EQ(QueryInt(db, u"SELECT (current_database() = 'postgres')::int"), 1);
  EXPECT_EQ(owner.errors.load(), 0u);

  EXPECT_FALSE(db.ExecDirect(&log_, u"SELECT * FROM no_such_table"));
  const size_t reported = log_.Texts(kMsgStatementError).size() + log_.Texts(kMsgConnectionError).size();
  EXPECT_GT(reported, 0u);
  // The owner's count must equal the number of messages logged, so that no diagnostic is counted
  // twice or missed.
  EXPECT_EQ(owner.errors.load(), reported);
}

// Runs a test with TZ set to `zone` (and the process's zone found again),
// then restores both.
class ProcessZone {
 public:
  explicit ProcessZone(const char* zone) {
    const char* old = std::getenv("TZ");
    // The value is copied before setenv, which may change or free the text that getenv points to.
    if (old) saved_ = old;
    // Kept apart from the text, because a TZ that is set but empty is not the same as one that is
    // not set.
    had_ = old != nullptr;
    setenv("TZ", zone, 1);
    tzset();
    // Comes after setenv and tzset, so that the new zone is the one found.
    ProcessTimeZone::Get().FindAgain();
  }
  ~ProcessZone() {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    ProcessTimeZone::Get().FindAgain();
  }
  // A copy would restore TZ a second time when it is destroyed.
  ProcessZone(const ProcessZone&) = delete;
  ProcessZone& operator=(const ProcessZone&) = delete;

 private:
  std::string saved_;
  bool had_ = false;
};

class LiveSessionTimeZone : public test_support::LiveConnection {
 protected:
  // The session's local wall-clock time as seconds since 1970 read as UTC.
  static long SessionLocalSeconds(Database& db) {
    // LOCALTIMESTAMP carries no zone, so its epoch is the UTC time plus the session's offset: at
    // +05:45 it is 20700 seconds ahead of time().
    return QueryInt(db, u"SELECT EXTRACT(EPOCH FROM LOCALTIMESTAMP)::integer");
  }
};

TEST_F(LiveSessionTimeZone, TheSessionTakesTheProcessZone) {
  // Nepal's offset (+05:45) is no other zone's, so it differs from the
  // cluster's.
  ProcessZone zone("Asia/Kathmandu");
  // A plain Database does not take over the process's zone, so it shows what the cluster uses by
  // itself.
  Database plain(params_, nullptr);
  ASSERT_TRUE(plain.IsConnected());
  ServerDatabase db(params_, nullptr, nullptr, nullptr, 0, nullptr, 0, ProcessOdbcEnvironment(), &log_);
  ASSERT_TRUE(db.IsConnected());

  const time_t now = time(nullptr);
  tm local{};
  ASSERT_NE(localtime_r(&now, &local), nullptr);
  // Built the same way as the session's value, UTC seconds plus offset, so the two can be
  // subtracted. The 5 seconds allowed below cover the time the queries take.
  const long process_local = static_cast<long>(now + local.tm_gmtoff);
  EXPECT_LE(std::labs(SessionLocalSeconds(db) - process_local), 5) << "LOCALTIMESTAMP is the process's local time";
  EXPECT_GT(std::labs(SessionLocalSeconds(plain) - process_local), 60) << "the cluster runs in another zone";
  EXPECT_TRUE(log_.lines().empty());

  // A reconnection takes the zone again.
  ASSERT_TRUE(db.UseDatabase(&log_, &params_, nullptr));
  EXPECT_LE(std::labs(SessionLocalSeconds(db) - static_cast<long>(time(nullptr) + local.tm_gmtoff)), 5);
}

TEST_F(LiveSessionTimeZone, AZoneNotFoundOrRefusedIsLoggedOnceAndTheConnectionWorks) {
  struct Case {
    const char* what;
    const char* tz;
  };
  const Case cases[] = {
      {"unknown to the server", "Mars/Olympus_Mons"},
      {"not a plain name, never sent", "Europe/Prague'; SELECT 1; --"},
  };
  Database plain(params_, nullptr);
  ASSERT_TRUE(plain.IsConnected());
  // Read from a plain connection as the offset that a session must keep when the process's zone
  // cannot be used.
  const long cluster_offset = QueryInt(plain, u"SELECT EXTRACT(TIMEZONE FROM now())::integer");
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    ProcessZone zone(test.tz);
    test_support::CapturedLog log;
    // Both connections are made under one ProcessZone and write to one log, so a message from each
    // of them would show as two entries.
    for (int connection = 0; connection < 2; ++connection) {
      ServerDatabase db(params_, nullptr, nullptr, nullptr, 0, nullptr, 0, ProcessOdbcEnvironment(), &log);
      ASSERT_TRUE(db.IsConnected());
      // The refused zone must not leave the session in a failed state: the next statement still
      // runs.
      EXPECT_EQ(QueryInt(db, u"SELECT 1"), 1);
      EXPECT_EQ(QueryInt(db, u"SELECT EXTRACT(TIMEZONE FROM now())::integer"), cluster_offset)
          << "the session keeps the cluster's zone";
    }
    EXPECT_EQ(log.Texts(kMsgSessionTimeZoneRefused), std::vector<std::string>{test.tz}) << "logged once";
  }
}

}  // namespace
}  // namespace vantorel
