// Connecting through the scripted driver: dialects, database selection, the
// connection string and handle release.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "connection_attributes.h"
#include "database/database.h"
#include "fake_odbc_driver.h"

namespace vantorel {
namespace {

using test_support::FakeOdbcDriver;
using test_support::FakeResponse;

constexpr uint8_t kFallback = DbConnectParams::kFallBackToSystemDatabase;
// The dialect is kept inside the flag byte, shifted up by kDialectShift, so this value describes a
// record already set to SQL Server.
constexpr uint8_t kSqlServerRecord = kDialectSqlServer << DbConnectParams::kDialectShift;

// Returns the first match only, so it cannot reveal a duplicated key. The marker keeps a missing
// attribute apart from one with an empty value.
std::u16string AttributeValue(const std::u16string& connection_string, std::u16string_view key) {
  for (const auto& a : test_support::ParseConnectionString(connection_string)) {
    if (a.key == key) return a.value;
  }
  return u"(absent)";
}

// Copies the matching statements in the order they were sent, holding the driver's mutex while it
// reads. A caller must not already hold that mutex, as it is not recursive.
std::vector<std::u16string> UseStatements(FakeOdbcDriver& driver) {
  std::lock_guard<std::mutex> lock(driver.mutex);
  std::vector<std::u16string> uses;
  for (const auto& text : driver.executed) {
    if (text.rfind(u"USE ", 0) == 0) uses.push_back(text);
  }
  return uses;
}

TEST(DatabaseConnect, SqlServerSelectsTheDatabaseWithUse) {
  struct Case {
    const char* name;
    uint8_t flags;
    const char16_t* learned;
    const char16_t* database;
    std::vector<std::u16string> uses;
    bool selected;
  };
  // A name containing `]` is sent in brackets with that character doubled, so `my]db` becomes
  // `[my]]db]`. The fallback to master needs the flag, no name from the caller and no learned name
  // in the record; in the last row the learned name suppresses it and nothing is selected.
  const Case cases[] = {
      {"plain name", 0, nullptr, u"vantorel", {u"USE vantorel"}, true},
      {"name delimited", 0, nullptr, u"my]db", {u"USE [my]]db]"}, true},
      {"no name, fallback", kFallback, nullptr, nullptr, {u"USE master"}, true},
      {"no name, no fallback", 0, nullptr, nullptr, {}, false},
      {"no name, learned name", kFallback, u"known", nullptr, {}, false},
  };
  for (const auto& c : cases) {
    FakeOdbcDriver driver;
    DbConnectParams params(c.flags, u"mssql", c.learned ? c.learned : u"");
    Database db(driver.environment());
    // Connecting succeeds in every row, including those that select no database; callers have to
    // ask NoDatabaseSelected separately.
    EXPECT_TRUE(db.Connect(params, c.database)) << c.name;
    EXPECT_EQ(db.dialect(), kDialectSqlServer) << c.name;
    EXPECT_FALSE(db.IsNotSqlServer()) << c.name;
    EXPECT_TRUE(db.IsConnected()) << c.name;
    EXPECT_EQ(UseStatements(driver), c.uses) << c.name;
    EXPECT_EQ(!db.NoDatabaseSelected(), c.selected) << c.name;
    // The record started without a dialect, so these two checks show that connecting wrote the
    // result back into the caller's params.
    EXPECT_EQ(params.Dialect(), kDialectSqlServer) << c.name;
    EXPECT_TRUE(params.flags() & DbConnectParams::kDialectKnown) << c.name;
  }
}

TEST(DatabaseConnect, FailedUseLeavesTheDatabaseUnselected) {
  FakeOdbcDriver driver;
  // Scripted replies are looked up by statement text, so this key has to match the USE statement
  // exactly as it is sent.
  driver.responses[u"USE missing"] =
      FakeResponse{.code = SQL_ERROR, .diagnostics = {{u"08004", 911, u"no such database"}}};
  DbConnectParams params(0, u"mssql");
  Database db(driver.environment());
  EXPECT_TRUE(db.Connect(params, u"missing"));
  EXPECT_TRUE(db.NoDatabaseSelected());

  // A name whose USE statement would not fit is not sent cut short.
  const std::u16string long_name(300, u'x');
  db.Disconnect();
  EXPECT_TRUE(db.Connect(params, long_name.c_str()));
  EXPECT_TRUE(db.NoDatabaseSelected());
  // The count is still one, from the first connection; the 300-character name produced no
  // statement at all.
  EXPECT_EQ(UseStatements(driver).size(), 1u);
}

TEST(DatabaseConnect, DialectMustMatchTheRecord) {
  struct Case {
    const char* name;
    std::string dbms;
    uint8_t flags;
    bool connects;
    uint8_t record_dialect;
  };
  // The name the server reports decides the dialect, and it must equal a known name in full:
  // `PostgreSQL 15` is refused. A refused connection leaves the dialect in the record as it was.
  const Case cases[] = {
      {"postgres against a SQL Server record", "PostgreSQL", kSqlServerRecord, false, kDialectSqlServer},
      {"postgres learned", "PostgreSQL", 0, true, kDialectPostgreSql},
      {"unknown server", "MySQL", 0, false, kDialectUnknown},
      {"name compared whole", "PostgreSQL 15", 0, false, kDialectUnknown},
  };
  for (const auto& c : cases) {
    FakeOdbcDriver driver;
    driver.dbms_name = c.dbms;
    driver.responses[u"SELECT current_database()"] = FakeResponse{.rows = {u"postgres"}};
    DbConnectParams params(c.flags, u"dsn");
    Database db(driver.environment());
    EXPECT_EQ(db.Connect(params, nullptr), c.connects) << c.name;
    // A false result from Connect does not mean the connection is closed: the kConnected bit stays
    // set, and the handle is held until Disconnect or the destructor.
    EXPECT_TRUE(db.state() & Database::kConnected) << c.name << ": the connection stays open";
    EXPECT_EQ(params.Dialect(), c.record_dialect) << c.name;
    EXPECT_EQ((params.flags() & DbConnectParams::kDialectKnown) != 0, c.connects) << c.name;
  }
}

TEST(DatabaseConnect, PostgresReachesTheDatabaseByNameAndLearnsIt) {
  FakeOdbcDriver driver;
  driver.dbms_name = "PostgreSQL";
  driver.responses[u"SELECT current_database()"] = FakeResponse{.rows = {u"vantorelcore"}};
  DbConnectParams params(kFallback, u"vantorel");

  Database first(driver.environment());
  // The caller's spelling differs from the server's answer only in case. The name goes out in
  // lower case and is accepted, and the server's spelling is what the record keeps.
  ASSERT_TRUE(first.Connect(params, u"vantorelCore"));
  EXPECT_FALSE(first.NoDatabaseSelected());
  EXPECT_EQ(params.database_name(), u"vantorelcore");
  constexpr uint8_t learned =
      DbConnectParams::kDatabaseNameLearned | DbConnectParams::kDatabaseVerified | DbConnectParams::kOwnsDatabaseName;
  EXPECT_EQ(params.flags() & learned, learned);
  // PostgreSQL gets the database through the connection string, so naming it up front needs one
  // connection and no reconnect.
  ASSERT_EQ(driver.connection_strings.size(), 1u);
  // The record did not know its dialect yet: the PostgreSQL options go along.
  EXPECT_EQ(AttributeValue(driver.connection_strings[0], u"Database"), u"vantorelcore");
  EXPECT_EQ(AttributeValue(driver.connection_strings[0], u"Protocol"), u"7.4-0");

  // A later connection to the learned database does not ask again.
  Database second(driver.environment());
  ASSERT_TRUE(second.Connect(params, u"VANTORELCORE"));
  EXPECT_FALSE(second.NoDatabaseSelected());
  // Still one query after two connections: the second found the name already verified in the
  // shared record, although it was asked for in capitals.
  EXPECT_EQ(std::count(driver.executed.begin(), driver.executed.end(), u"SELECT current_database()"), 1);
  EXPECT_EQ(AttributeValue(driver.connection_strings[1], u"Database"), u"vantorelcore");
}

TEST(DatabaseConnect, PostgresRefusesAnotherDatabaseThanAskedFor) {
  FakeOdbcDriver driver;
  driver.dbms_name = "PostgreSQL";
  driver.responses[u"SELECT current_database()"] = FakeResponse{.rows = {u"postgres"}};
  DbConnectParams params(kFallback, u"vantorel");
  Database db(driver.environment());
  // The server answers `postgres` where `instance` was asked for, so connecting fails and the
  // wrong name is not stored in the record.
  EXPECT_FALSE(db.Connect(params, u"instance"));
  EXPECT_TRUE(db.NoDatabaseSelected());
  EXPECT_EQ(params.database_name(), u"");

  db.Disconnect();
  // A failing query is refused as well, even though the name asked for is the one the server
  // reported before: without an answer the database cannot be confirmed.
  driver.responses[u"SELECT current_database()"] =
      FakeResponse{.code = SQL_ERROR, .diagnostics = {{u"42883", 1, u"no function"}}};
  EXPECT_FALSE(db.Connect(params, u"postgres"));
}

TEST(DatabaseConnect, PostgresFallbackReconnectsToTheSystemDatabase) {
  FakeOdbcDriver driver;
  driver.dbms_name = "PostgreSQL";
  driver.responses[u"SELECT current_database()"] = FakeResponse{.rows = {u"postgres"}};
  // A fresh record: the dialect, and so the system database, is learned by
  // the first connection, which is then made again to that database.
  DbConnectParams params(kFallback, u"vantorel");
  Database db(driver.environment());
  ASSERT_TRUE(db.Connect(params, nullptr));
  ASSERT_EQ(driver.connection_strings.size(), 2u);
  // The first string carries no Database because the system database depends on a dialect that is
  // not known yet.
  EXPECT_EQ(AttributeValue(driver.connection_strings[0], u"Database"), u"(absent)");
  EXPECT_EQ(AttributeValue(driver.connection_strings[1], u"Database"), u"postgres");
  EXPECT_FALSE(db.NoDatabaseSelected());
  EXPECT_EQ(params.database_name(), u"postgres");
  // The reconnect uses a new connection handle: two were allocated, the first is already freed and
  // the second is in use. The counters are indexed by handle type minus one.
  EXPECT_EQ(driver.handles_allocated[SQL_HANDLE_DBC - 1], 2);
  EXPECT_EQ(driver.handles_freed[SQL_HANDLE_DBC - 1], 1);
}

TEST(DatabaseConnect, PasswordCannotAddConnectionAttributes) {
  FakeOdbcDriver driver;
  DbConnectParams params(0, u"mssql");
  // Without doubling its `}`, this password would end at `p;w`, and the rest would be read as
  // further attributes, among them a UID of `sa`.
  params.Set(u"mssql", nullptr, u"role", u"p;w}d{x=;UID={sa}");
  Database db(driver.environment());
  ASSERT_TRUE(db.Connect(params, nullptr));
  ASSERT_EQ(driver.connection_strings.size(), 1u);
  const auto attributes = test_support::ParseConnectionString(driver.connection_strings[0]);
  int pwd = 0;
  int uid = 0;
  // The loop counts every occurrence instead of using AttributeValue, which stops at the first and
  // would miss an added UID.
  for (const auto& a : attributes) {
    if (a.key == u"PWD") {
      ++pwd;
      EXPECT_EQ(a.value, u"p;w}d{x=;UID={sa}");
    }
    if (a.key == u"UID") {
      ++uid;
      EXPECT_EQ(a.value, u"role");
    }
  }
  EXPECT_EQ(pwd, 1);
  EXPECT_EQ(uid, 1);
}

TEST(DatabaseConnect, LoginComesFromCallerRecordOrChain) {
  FakeOdbcDriver driver;
  // The chain runs from head to with_login to last and is declared from its tail, so each record
  // exists before its address is passed on. Only last has a DSN and only with_login has a login,
  // so the first connection must gather them from different records.
  DbConnectParams last(kSqlServerRecord, u"last");
  DbConnectParams with_login;
  with_login.Set(nullptr, &last, u"chain-user", u"chain-pwd");
  DbConnectParams head;
  head.Set(nullptr, &with_login, nullptr, nullptr);
  head.set_flags(kSqlServerRecord);

  Database db(driver.environment());
  ASSERT_TRUE(db.Connect(head, nullptr));
  const std::u16string caller = u"caller";
  db.Disconnect();
  // The login given by the caller comes with explicit lengths and takes precedence over the one in
  // the chain.
  ASSERT_TRUE(db.Connect(head, nullptr, caller.c_str(), 6, u"secret", 6));
  ASSERT_EQ(driver.connection_strings.size(), 2u);
  EXPECT_EQ(AttributeValue(driver.connection_strings[0], u"DSN"), u"last");
  EXPECT_EQ(AttributeValue(driver.connection_strings[0], u"UID"), u"chain-user");
  EXPECT_EQ(AttributeValue(driver.connection_strings[0], u"PWD"), u"chain-pwd");
  EXPECT_EQ(AttributeValue(driver.connection_strings[1], u"UID"), u"caller");
  // A record known to be SQL Server gets no PostgreSQL options.
  EXPECT_EQ(AttributeValue(driver.connection_strings[1], u"Protocol"), u"(absent)");
}

TEST(DatabaseConnect, DisconnectTwiceFreesOnce) {
  FakeOdbcDriver driver;
  DbConnectParams params(kFallback, u"mssql");
  {
    // This constructor connects by itself, so no call to Connect follows.
    Database db(params, u"vantorel", driver.environment());
    ASSERT_TRUE(db.IsConnected());
    db.Disconnect();
    db.Disconnect();
    EXPECT_FALSE(db.IsConnected());
    EXPECT_EQ(db.ConnectionHandle(), nullptr);
    EXPECT_EQ(db.StatementHandle(), nullptr);
    EXPECT_FALSE(db.NoDatabaseSelected()) << "Disconnect keeps bits 2 to 7";
  }  // and the destructor a third time
  EXPECT_EQ(driver.disconnects, 1);
  // Index 0, the environment, is left out; indexes 1 to 3 are connection, statement and descriptor
  // handles.
  for (int type = 1; type <= 3; ++type) {
    EXPECT_EQ(driver.handles_allocated[type], driver.handles_freed[type]) << "handle type " << type + 1;
  }
  // Equal counts would also hold if nothing had ever been allocated, so this shows that a
  // statement handle really existed.
  EXPECT_EQ(driver.handles_allocated[SQL_HANDLE_STMT - 1], 1);
}

TEST(DatabaseConnect, ConnectWithoutEnvironmentFailsAtOnce) {
  FakeOdbcDriver driver;
  OdbcEnvironment unprepared = driver.environment();
  // Only this copy loses its handle. Connect must fail before it allocates a connection handle or
  // sends a connection string.
  unprepared.handle = SQL_NULL_HENV;
  DbConnectParams params(0, u"mssql");
  Database db(unprepared);
  EXPECT_FALSE(db.Connect(params, nullptr));
  EXPECT_EQ(db.ConnectionHandle(), nullptr);
  EXPECT_EQ(driver.connection_strings.size(), 0u);
}

TEST(DatabaseConnect, ConcurrentFirstConnectsShareOneRecord) {
  FakeOdbcDriver driver;
  driver.dbms_name = "PostgreSQL";
  driver.responses[u"SELECT current_database()"] = FakeResponse{.rows = {u"shared"}};
  DbConnectParams params(kFallback, u"vantorelQuery");
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  // The vector has its full size before the threads start, and each thread writes its own element.
  // A vector of bool would pack several results into one word, and the writes would race.
  std::vector<char> connected(kThreads, 0);
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop changes it while the threads run. Each
    // thread has its own Database; the record and the driver are what they share.
    threads.emplace_back([&, i] {
      Database db(driver.environment());
      connected[i] = static_cast<char>(db.Connect(params, u"shared") && !db.NoDatabaseSelected());
    });
  }
  // All threads must be joined before the results and the record are read without a lock.
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(connected.begin(), connected.end(), 1), kThreads);
  EXPECT_EQ(params.Dialect(), kDialectPostgreSql);
  EXPECT_EQ(params.database_name(), u"shared");
  EXPECT_TRUE(params.flags() & DbConnectParams::kDatabaseVerified);
}

}  // namespace
}  // namespace vantorel
