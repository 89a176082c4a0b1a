// The core database on the private PostgreSQL cluster: created with its
// tables and routines when missing, left alone when unchanged, closed to role
// logins, and filled with role accounts as instances need them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "captured_log.h"
#include "database/server_database.h"
#include "foundation/text/utf.h"
#include "live_connection.h"
#include "server_core/core_database/core_database.h"
#include "server_core/core_database/role_account_table.h"
#include "server_core/instances/instance_table.h"
#include "server_core/process/core_db_params.h"
#include "server_core/process/process_flags.h"

namespace vantorel {
namespace {

using test_support::CapturedLog;

// Runs the core database code against a live PostgreSQL server and judges it from three sides: the
// process's own flags and account table, a separate superuser connection, and the statements in
// the server's log. Each test starts with the database dropped and the process state reset, then
// opens it through the production call. Several tests close and reopen it, because stored rows
// reach the in-memory account table when the database is opened. FORCE ends sessions still
// connected to the database, which would otherwise block the drop.
constexpr char16_t kDropCoreDatabase[] = u"DROP DATABASE IF EXISTS vantorelcore WITH (FORCE)";
// Logins of these tests (cluster-wide names).
constexpr char16_t kOwnerLogin[] = u"vt_core_owner";
constexpr char16_t kReaderLogin[] = u"vt_core_reader";
constexpr char16_t kTestLoginPassword[] = u"Vt-core-pw-1";

// Keeps two connections of its own because a PostgreSQL session is bound to one database: admin_
// drops the core database and manages logins, which it could not do from inside that database,
// while inspect_ looks at the tables within it.
class CoreDatabaseLive : public test_support::LiveConnection {
 protected:
  void SetUp() override {
    LiveConnection::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before the connection parameters are used.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(admin_.Connect(params_, nullptr));
    // The database goes before the logins, since PostgreSQL refuses to drop a role that still owns
    // a database or objects in one.
    Run(admin_, kDropCoreDatabase);
    DropTestLogins();
    SetCoreDatabaseEnvironment(nullptr);
    SetCoreDatabaseLog(&log_);
    ResetCoreDatabase();
    // The flags are process-wide; a ready bit left by an earlier test would let the checks on it
    // pass without a successful opening.
    ProcessFlags().store(kProcessFlagsAtStart);
    // Puts back the superuser login, because a test may have switched the process-wide records to
    // a login that no longer exists.
    UseLogin(user_, password_);
  }

  void TearDown() override {
    ResetCoreDatabase();
    // The log is a member of this fixture, so the process must let go of it before the fixture is
    // destroyed.
    SetCoreDatabaseLog(nullptr);
    inspect_.Disconnect();
    // TearDown also runs after a skipped or failed SetUp, when this connection may never have been
    // made.
    if (admin_.IsConnected()) {
      (void)admin_.ResetStatement(nullptr, false);
      // Best-effort cleanup: SetUp drops leftovers first.
      (void)admin_.ExecDirect(nullptr, kDropCoreDatabase);
      DropTestLogins();
    }
  }

  void DropTestLogins() {
    for (const char16_t* login : {kOwnerLogin, kReaderLogin}) {
      (void)admin_.ResetStatement(nullptr, false);
      (void)admin_.ExecDirect(nullptr, (u"DROP ROLE IF EXISTS " + std::u16string(login)).c_str());
    }
  }

  // The login the process gives both core-database records.
  static void UseLogin(std::u16string_view user, std::u16string_view password) {
    CoreDbParams().UseServiceAccount(user, password);
    CoreServerParams().UseServiceAccount(user, password);
  }

  // The instance table stays locked for the whole opening, and the result is kept in a variable so
  // that the lock is released on failure too. Close follows the same rule.
  static bool Open() {
    LockInstanceTable();
    const bool opened = OpenCoreDatabase();
    UnlockInstanceTable();
    return opened;
  }

  static void Close() {
    LockInstanceTable();
    CloseCoreDatabase();
    UnlockInstanceTable();
  }

  // A superuser connection to the core database, for looking at it.
  Database& Inspect() {
    // Connects on first use, so a test must have opened the core database once before calling
    // this. The connection then stays up across Close and Open, which affect only the process's
    // own connection.
    if (!inspect_.IsConnected()) {
      inspect_params_.Set(dsn_.c_str(), nullptr, user_.c_str(), password_.c_str());
      EXPECT_TRUE(inspect_.Connect(inspect_params_, u"vantorelcore"));
    }
    return inspect_;
  }

  // The first column of the first row as text; "<none>" when the query fails.
  static std::string QueryText(Database& db, const char16_t* sql) {
    // The buffer holds 16384 UTF-16 units, while BindCol is given its size in bytes, 32768.
    std::vector<char16_t> buffer(16384);
    SQLLEN indicator = 0;
    const bool ok =
        db.ExecDirect(nullptr, sql) &&
        db.BindCol(nullptr, 1, SQL_C_WCHAR, buffer.data(), static_cast<int32_t>(buffer.size() * 2), &indicator) &&
        db.Fetch(nullptr);
    // Runs after a failure as well, so that the bound buffer, which is local, does not stay
    // attached to the statement.
    EXPECT_TRUE(db.ResetStatement(nullptr, false));
    if (!ok) return "<none>";
    // A null leaves the zero-filled buffer untouched and would read as an empty string, so the
    // indicator decides.
    return indicator == SQL_NULL_DATA ? "<null>" : NSquemot::ToUtf8(buffer.data());
  }

  // Reads the whole file anew on each call. Tests note its size before an action and later look
  // only at what lies beyond that offset.
  std::string ServerLog() const {
    std::ifstream file(cluster_->server_log, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

  // The statements the backend `pid` logged (each with its continuation
  // lines), from `from` on.
  std::vector<std::string> StatementsOf(long pid, size_t from) const {
    const std::string log = ServerLog();
    const std::string tag = "[" + std::to_string(pid) + "] ";
    std::vector<std::string> statements;
    // The offset is capped at the log's length because substr throws when it starts past the end.
    std::istringstream lines(log.substr(std::min(from, log.size())));
    std::string line;
    bool in_statement = false;
    while (std::getline(lines, line)) {
      // A new log entry starts with a date such as 2031-05-01, so it has a 2 at index 0 and a
      // hyphen at index 4; a line without that shape continues the entry before it.
      const bool prefixed = line.size() > 4 && line[0] == '2' && line[4] == '-';
      if (prefixed) {
        // Every prefixed line decides afresh, so an entry of another backend ends the current
        // statement and its continuation lines are not added to it. Both forms count: directly run
        // statements and executed prepared ones.
        in_statement = line.find(tag) != std::string::npos && (line.find("LOG:  statement: ") != std::string::npos ||
                                                               line.find("LOG:  execute ") != std::string::npos);
        // Skips the six characters of the level and its two blanks, so an entry is kept as
        // "statement: SELECT ...".
        if (in_statement) statements.push_back(line.substr(line.find("LOG:  ") + 6));
      } else if (in_statement) {
        statements.back() += "\n" + line;
      }
    }
    return statements;
  }

  // Counts statements that contain the text, not occurrences: a statement with it twice adds one.
  // The match is case-sensitive.
  static size_t Count(const std::vector<std::string>& statements, const std::string& needle) {
    size_t n = 0;
    for (const std::string& statement : statements) n += statement.find(needle) != std::string::npos ? 1 : 0;
    return n;
  }

  Database admin_;
  DbConnectParams inspect_params_{DbConnectParams::kFallBackToSystemDatabase, u""};
  Database inspect_;
};

TEST_F(CoreDatabaseLive, MissingCoreDatabaseIsCreatedWithItsTablesAndRoutines) {
  // Taken before the opening, so that the later search sees only what was logged from here on.
  const size_t log_start = ServerLog().size();
  ASSERT_TRUE(Open()) << (log_.lines().empty() ? "" : log_.lines()[0].text);
  EXPECT_NE(ProcessFlags().load() & kProcessCoreDbReady, 0);
  ASSERT_TRUE(IsCoreDatabaseConnected());
  EXPECT_EQ(RoleAccountCount(), 0);

  Database& db = Inspect();
  // Folds the whole schema into one string, each column as table.column, type, length and
  // nullability. The coalesce matters: bigint has no length, and a null there would make the whole
  // entry null, which string_agg drops silently.
  EXPECT_EQ(QueryText(db,
                      u"SELECT string_agg(table_name || '.' || column_name || ' ' || data_type || ' ' || "
                      u"coalesce(character_maximum_length::text, '-') || ' ' || is_nullable, ', ' ORDER BY "
                      u"table_name, ordinal_position) FROM information_schema.columns WHERE table_schema = 'public'"),
            "roles.id bigint - NO, roles.uid character 6 NO, roles.pwd character 16 NO, "
            "settings.hashkey character varying 128 NO, settings.strval character varying 900 YES, "
            "settings.intval bigint - YES, settings.boolval boolean - YES, "
            "settings.dtval timestamp without time zone - YES, users.instance character varying 128 NO, "
            "users.dkey bigint - NO, users.sysadmin boolean - YES");
  EXPECT_EQ(QueryText(db,
                      u"SELECT string_agg(conname || ' ' || pg_get_constraintdef(oid), ', ' ORDER BY conname) FROM "
                      u"pg_constraint WHERE connamespace = 'public'::regnamespace"),
            "pk_roles PRIMARY KEY (id), pk_settings PRIMARY KEY (hashkey), pk_users PRIMARY KEY (instance, dkey)");
  EXPECT_EQ(QueryText(db,
                      u"SELECT string_agg(proname || ' ' || proretset::text, ', ' ORDER BY proname) FROM pg_proc "
                      u"WHERE pronamespace = 'public'::regnamespace"),
            "readroles true, readsettings true");

  // The server indents the continuation lines of a statement with a tab.
  std::string server_log = ServerLog().substr(log_start);
  // Removes one tab after each line break, so that the logged function bodies can be compared with
  // the text as it was sent.
  for (size_t at = server_log.find("\n\t"); at != std::string::npos; at = server_log.find("\n\t", at + 1)) {
    server_log.erase(at + 1, 1);
  }
  EXPECT_NE(server_log.find("CREATE OR REPLACE FUNCTION public.readroles()\nRETURNS SETOF roles\nLANGUAGE SQL\n"
                            "AS $function$\nSELECT id, uid, pwd FROM roles ORDER BY id DESC;\n$function$"),
            std::string::npos);
  EXPECT_NE(server_log.find("CREATE OR REPLACE FUNCTION public.readsettings()\nRETURNS SETOF settings\n"
                            "LANGUAGE SQL\nAS $function$\nSELECT hashkey, strval, intval, boolval, dtval FROM "
                            "settings;\n$function$"),
            std::string::npos);
  // The name is unquoted, so PostgreSQL folds it to vantorelcore, the name the other connections
  // use.
  EXPECT_NE(server_log.find("CREATE DATABASE vantorelCore"), std::string::npos);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(CoreDatabaseLive, UnchangedCoreDatabaseRunsNoDdlAtTheNextOpening) {
  ASSERT_TRUE(Open());
  Close();
  // Measured after Close, which leaves the statements of the first opening out of the search.
  const size_t log_start = ServerLog().size();
  ASSERT_TRUE(Open());
  const long pid = QueryInt(*CoreDatabase(), u"SELECT pg_backend_pid()");
  const std::vector<std::string> statements = StatementsOf(pid, log_start);
  // Also shows that statements of this backend are being captured; without it, the zero counts
  // below could come from an empty list.
  EXPECT_EQ(Count(statements, "SELECT * FROM readroles()"), 1u) << "the roles were read on this connection";
  for (const char* ddl : {"CREATE", "ALTER", "DROP", "GRANT", "REVOKE"}) {
    EXPECT_EQ(Count(statements, ddl), 0u) << ddl;
  }
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(CoreDatabaseLive, RoleLoginReadsNeitherTheRolesTableNorReadroles) {
  ASSERT_TRUE(Open());
  // The login is granted nothing, so it has just what PostgreSQL gives every role, which is enough
  // to connect.
  Run(admin_,
      (u"CREATE ROLE " + std::u16string(kReaderLogin) + u" LOGIN PASSWORD '" + kTestLoginPassword + u"'").c_str());
  Database reader;
  const std::u16string login = kReaderLogin;
  const std::u16string password = kTestLoginPassword;
  ASSERT_TRUE(reader.Connect(params_, u"vantorelcore", login.data(), static_cast<int>(login.size()), password.data(),
                             static_cast<int>(password.size())));
  for (const char16_t* sql : {u"SELECT * FROM roles", u"SELECT * FROM readroles()", u"SELECT * FROM settings"}) {
    // A fresh log for each query keeps an earlier refusal from satisfying the check.
    CapturedLog refusal;
    EXPECT_FALSE(reader.ExecDirect(&refusal, sql)) << NSquemot::ToUtf8(sql);
    EXPECT_TRUE(refusal.Contains("permission denied")) << NSquemot::ToUtf8(sql);
    ASSERT_TRUE(reader.ResetStatement(nullptr, false));
  }
  reader.Disconnect();
}

// Accounts 1 and 2 exist (1 with a short password the fixed-width column pads
// with blanks); role count 3 adds only r00003.
TEST_F(CoreDatabaseLive, EnsureAddsOnlyTheMissingAccounts) {
  ASSERT_TRUE(Open());
  // The tables exist only after the first opening, and the process sees these rows only after the
  // reopening below.
  Run(Inspect(), u"INSERT INTO roles VALUES (1, 'r00001', 'ab'), (2, 'r00002', 'abcdefgh12345678')");
  Close();
  ASSERT_TRUE(Open());
  ASSERT_EQ(RoleAccountCount(), 2);
  EXPECT_EQ(std::u16string(GetRoleAccount(1)->password), u"ab");
  // The column is 16 characters wide, so 'ab' is stored with 14 blanks; length 2 shows they were
  // cut, while the 16-character password stays whole.
  EXPECT_EQ(GetRoleAccount(1)->password_length, 2);
  EXPECT_EQ(GetRoleAccount(2)->password_length, 16);

  CapturedLog instance_log;
  // Both accounts already exist, so this call has nothing to add.
  EXPECT_TRUE(EnsureRoleAccounts(2, &instance_log));
  ASSERT_TRUE(EnsureRoleAccounts(3, &instance_log));
  ASSERT_EQ(RoleAccountCount(), 3);
  const RoleAccount* added = GetRoleAccount(3);
  EXPECT_EQ(std::u16string(added->name), u"r00003");
  // The new password is not known beforehand, so the one in memory is the expected value for the
  // stored row.
  const std::string password = NSquemot::ToUtf8(added->password);
  EXPECT_EQ(QueryText(Inspect(),
                      u"SELECT string_agg(id || ' ' || uid || ' ' || rtrim(pwd), ', ' ORDER BY id) FROM "
                      u"roles"),
            "1 r00001 ab, 2 r00002 abcdefgh12345678, 3 r00003 " + password);
  EXPECT_TRUE(instance_log.lines().empty());
  // A generated password must not end up in the log.
  EXPECT_FALSE(log_.Contains(password));
  EXPECT_NE(ProcessFlags().load() & kProcessCoreDbReady, 0);
}

// Capacity 81 holds 80 accounts; the 81st needs the next chunk, and growing
// within it keeps the capacity. A reload reads the same accounts back.
TEST_F(CoreDatabaseLive, GrowthAcrossAndWithinAChunk) {
  ASSERT_TRUE(Open());
  // Makes r00001 to r00080 with passwords pw1 to pw80.
  Run(Inspect(),
      u"INSERT INTO roles SELECT n, 'r' || lpad(n::text, 5, '0'), 'pw' || n FROM generate_series(1, 80) AS n");
  Close();
  ASSERT_TRUE(Open());
  ASSERT_EQ(RoleAccountCount(), 80);
  EXPECT_EQ(RoleAccountCapacity(), 81u);
  CapturedLog instance_log;
  ASSERT_TRUE(EnsureRoleAccounts(81, &instance_log));
  EXPECT_EQ(RoleAccountCapacity(), 162u);
  ASSERT_TRUE(EnsureRoleAccounts(100, &instance_log));
  EXPECT_EQ(RoleAccountCount(), 100);
  EXPECT_EQ(RoleAccountCapacity(), 162u);
  EXPECT_EQ(QueryInt(Inspect(), u"SELECT count(*) FROM roles"), 100);
  // Copied into a string, so that the check after the reload compares against the old value and
  // not against the record itself.
  const std::u16string password_100 = GetRoleAccount(100)->password;
  // Only the address is kept; the later comparison shows that pointers handed out before a reload
  // still lead to the same account.
  const RoleAccount* held = GetRoleAccount(90);

  Close();
  ASSERT_TRUE(Open());
  EXPECT_EQ(RoleAccountCount(), 100);
  EXPECT_EQ(RoleAccountCapacity(), 162u);
  EXPECT_EQ(GetRoleAccount(100)->password, password_100);
  EXPECT_EQ(GetRoleAccount(90), held) << "an unchanged account keeps its record across a reload";
  EXPECT_EQ(std::u16string(GetRoleAccount(80)->password), u"pw80");
}

// The core login may not insert into roles: the account is not made, no
// higher one is tried, the connection is given up, and the next opening
// reconnects and reads the table again.
TEST_F(CoreDatabaseLive, RefusedInsertGivesUpTheConnectionUntilTheNextOpening) {
  const std::u16string owner = kOwnerLogin;
  // CREATEDB is needed because this login creates the core database itself and thereby owns its
  // tables.
  Run(admin_,
      (u"CREATE ROLE " + owner + u" LOGIN CREATEDB PASSWORD '" + std::u16string(kTestLoginPassword) + u"'").c_str());
  UseLogin(owner, kTestLoginPassword);
  ASSERT_TRUE(Open()) << (log_.lines().empty() ? "" : log_.lines()[0].text);
  EXPECT_EQ(QueryText(Inspect(), u"SELECT tableowner FROM pg_tables WHERE tablename = 'roles'"), "vt_core_owner");
  Run(Inspect(), u"INSERT INTO roles VALUES (1, 'r00001', 'stored01')");
  // In PostgreSQL even an owner can lose the insert right on its own table. Reading stays allowed,
  // so the next opening still succeeds and loads account 1.
  Run(Inspect(), u"REVOKE INSERT ON roles FROM vt_core_owner");
  Close();
  ASSERT_TRUE(Open());
  ASSERT_EQ(RoleAccountCount(), 1);

  // Read before the refusal, since afterwards there is no connection left to ask.
  const long pid = QueryInt(*CoreDatabase(), u"SELECT pg_backend_pid()");
  const size_t log_start = ServerLog().size();
  CapturedLog instance_log;
  // Accounts 2, 3 and 4 are missing. The insert of 2 is refused, so 3 and 4 are not tried and the
  // server log shows a single insert.
  EXPECT_FALSE(EnsureRoleAccounts(4, &instance_log));
  EXPECT_EQ(RoleAccountCount(), 1);
  EXPECT_EQ(GetRoleAccount(2), nullptr);
  EXPECT_EQ(ProcessFlags().load() & kProcessCoreDbReady, 0);
  EXPECT_EQ(CoreDatabase(), nullptr);
  EXPECT_EQ(Count(StatementsOf(pid, log_start), "INSERT INTO roles"), 1u) << "no account above the refused one";
  EXPECT_TRUE(instance_log.Contains("INSERT INTO roles"));
  // The message names the statement but leaves out the values, which include the password.
  EXPECT_FALSE(instance_log.Contains("VALUES"));

  Run(Inspect(), u"GRANT INSERT ON roles TO vt_core_owner");
  // Changed while the process is disconnected, so the new password can only appear in memory if
  // the table is read again.
  Run(Inspect(), u"UPDATE roles SET pwd = 'changed1' WHERE id = 1");
  ASSERT_TRUE(Open());
  EXPECT_NE(ProcessFlags().load() & kProcessCoreDbReady, 0);
  ASSERT_EQ(RoleAccountCount(), 1);
  EXPECT_EQ(std::u16string(GetRoleAccount(1)->password), u"changed1") << "the table was read again";
  // Adds accounts 2 and 3, which shows that the granted right works on the new connection.
  ASSERT_TRUE(EnsureRoleAccounts(3, &instance_log));
  EXPECT_EQ(QueryInt(Inspect(), u"SELECT count(*) FROM roles"), 3);
  ResetCoreDatabase();  // its connection belongs to the login dropped at the end
}

}  // namespace
}  // namespace vantorel
