#include "database/database.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "database/ddl/sql_names.h"
#include "database/odbc/connection_string.h"
#include "database/odbc/odbc_result.h"
#include "database/odbc/odbc_text.h"
#include "database/statements/statement_watchdog.h"

namespace vantorel {
namespace {

constexpr SQLULEN kConnectTimeoutSeconds = 10;

// psqlODBC's connect sets the process's character type locale from the
// environment and then reads the name glibc answered: glibc frees that name
// at the next setlocale call, so a second connect running at the same time
// can free it under the first one's reading. Its connects therefore run one
// at a time.
std::mutex& PostgresConnectMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

Database::Database(const OdbcEnvironment& environment) : environment_(environment) {}

Database::Database(DbConnectParams& params, const char16_t* database_name, const OdbcEnvironment& environment)
    : environment_(environment) {
  (void)Connect(params, database_name);  // callers test IsConnected
}

Database::~Database() { Disconnect(); }

bool Database::IsConnected() const {
  return (state() & (kConnected | kStatementReady)) == (kConnected | kStatementReady) && connection_ != SQL_NULL_HDBC &&
         statement_ != SQL_NULL_HSTMT;
}

bool Database::Connect(DbConnectParams& params, const char16_t* database_name, const char16_t* user, int user_length,
                       const char16_t* password, int password_length) {
  const OdbcApi& api = Api();
  if (environment_.handle == SQL_NULL_HENV ||
      !Succeeded(api.AllocHandle(SQL_HANDLE_DBC, environment_.handle, &connection_))) {
    connection_ = SQL_NULL_HDBC;
    return false;
  }

  // The login: the caller's, else the record's, else the first one of its chain.
  if (!user && !password) {
    const DbConnectParams* login = params.has_user()       ? &params
                                   : params.alternatives() ? params.alternatives()->FindCredentials()
                                                           : nullptr;
    if (login) {
      user = login->user().data();
      user_length = static_cast<int>(login->user().size());
      password = login->password().data();
      password_length = static_cast<int>(login->password().size());
    }
  }

  // PostgreSQL cannot switch databases on a connection, so the connection
  // string names the database wanted. It is known before connecting unless
  // the record has not learned its dialect and falls back to the dialect's
  // system database; then the first connection goes to the data source's own
  // database and is made again once the dialect is known.
  const uint8_t known_dialect = (params.flags() & DbConnectParams::kDialectKnown) ? params.Dialect() : 0;
  std::u16string wanted;
  if (database_name) {
    wanted = database_name;
  } else {
    wanted = params.database_name();
    if (wanted.empty() && (params.flags() & DbConnectParams::kFallBackToSystemDatabase)) {
      wanted = SystemDatabaseName(known_dialect);
    }
  }
  const std::u16string target = known_dialect == kDialectSqlServer ? std::u16string() : FoldedIdentifier(wanted);
  if (!OpenConnection(params, target, user, user_length, password, password_length)) return false;

  if (!DetectDialect(params)) return false;
  ReadCapabilities();

  if (!Succeeded(api.AllocHandle(SQL_HANDLE_STMT, connection_, &statement_))) {
    statement_ = SQL_NULL_HSTMT;
    return false;
  }
  SetBits(kStatementReady);
  if (!Succeeded(
          api.SetStmtAttrW(statement_, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0))) {
    ClearBits(kStatementReady);
    return false;
  }

  if (dialect_ == kDialectSqlServer) {
    std::u16string name;
    if (database_name) {
      name = database_name;
    } else if (params.database_name().empty()) {
      name = params.DefaultDatabase();
    }
    if (!name.empty()) {
      if (RunUseStatement(name)) {
        SetBits(kDatabaseSelected);
      } else {
        ClearBits(kDatabaseSelected);
      }
    }
    return ApplyTimeout();
  }

  // PostgreSQL: make sure the connection reached the database wanted.
  if (!database_name && wanted.empty() && (params.flags() & DbConnectParams::kFallBackToSystemDatabase)) {
    wanted = SystemDatabaseName(dialect_);
  }
  if (wanted.empty()) return ApplyTimeout();
  const std::u16string folded = FoldedIdentifier(wanted);
  if (folded != target) {
    Disconnect();
    return Connect(params, database_name, user, user_length, password, password_length);
  }
  const std::u16string learned = params.database_name();
  const bool verified = (params.flags() & DbConnectParams::kDatabaseVerified) != 0 && !learned.empty() &&
                        FoldedIdentifier(learned) == folded;
  if (!verified) {
    std::u16string current;
    if (!ReadCurrentDatabase(current)) return false;
    if (current != folded) {
      ClearBits(kDatabaseSelected);
      return false;
    }
    params.LearnDatabase(current);
  }
  SetBits(kDatabaseSelected);
  return ApplyTimeout();
}

bool Database::OpenConnection(DbConnectParams& params, const std::u16string& database, const char16_t* user,
                              int user_length, const char16_t* password, int password_length) {
  const OdbcApi& api = Api();
  if (!Succeeded(api.SetConnectAttrW(connection_, SQL_ATTR_QUIET_MODE, nullptr, SQL_IS_POINTER)) ||
      !Succeeded(api.SetConnectAttrW(connection_, SQL_ATTR_CONNECTION_TIMEOUT,
                                     reinterpret_cast<SQLPOINTER>(kConnectTimeoutSeconds), SQL_IS_UINTEGER)) ||
      !Succeeded(api.SetConnectAttrW(connection_, SQL_ATTR_LOGIN_TIMEOUT,
                                     reinterpret_cast<SQLPOINTER>(kConnectTimeoutSeconds), SQL_IS_UINTEGER))) {
    return false;
  }
  ConnectionTarget target;
  target.dsn = params.dsn_length() == DbConnectParams::kChainDsnLength ? params.LastDsn() : params.dsn();
  target.database = database;
  target.has_login = user || password;
  if (user) target.user = std::u16string_view(user, static_cast<size_t>(user_length));
  if (password) target.password = std::u16string_view(password, static_cast<size_t>(password_length));
  const uint8_t known_dialect = (params.flags() & DbConnectParams::kDialectKnown) ? params.Dialect() : 0;
  target.postgres_options = known_dialect != kDialectSqlServer;
  std::u16string text;
  if (!BuildConnectionString(target, text)) return false;
  // The completed string the driver could hand back holds the password: it
  // is not asked for.
  SQLRETURN rc = SQL_ERROR;
  {
    std::unique_lock<std::mutex> serial(PostgresConnectMutex(), std::defer_lock);
    if (target.postgres_options) serial.lock();
    rc = api.DriverConnectW(connection_, nullptr, OdbcText(text.c_str()), SQL_NTS, nullptr, 0, nullptr,
                            SQL_DRIVER_NOPROMPT);
  }
  std::fill(text.begin(), text.end(), u'\0');
  if (!Succeeded(rc)) return false;
  SetBits(kConnected);
  driver_connected_ = true;
  return true;
}

bool Database::DetectDialect(DbConnectParams& params) {
  if (params.flags() & DbConnectParams::kDialectKnown) {
    dialect_ = params.Dialect();
    return true;
  }
  char name[256] = {};
  SQLSMALLINT length = 0;
  if (!Succeeded(Api().GetInfo(connection_, SQL_DBMS_NAME, name, sizeof name, &length))) return false;
  uint8_t detected = kDialectUnknown;
  if (length == 20 && std::memcmp(name, "Microsoft SQL Server", 20) == 0) {
    detected = kDialectSqlServer;
  } else if (length == 10 && std::memcmp(name, "PostgreSQL", 10) == 0) {
    detected = kDialectPostgreSql;
  } else {
    return false;
  }
  dialect_ = detected;
  // A record configured for one dialect refuses a server of the other.
  return params.LearnDialect(detected);
}

void Database::ReadCapabilities() {
  // Asynchronous execution is used only where the driver manager can finish
  // an asynchronous call; time-outs otherwise run under the watchdog.
  // Completion events do not exist here, so notification is never asked for.
  SQLUINTEGER mode = 0;
  if (Api().CompleteAsync && Succeeded(Api().GetInfo(connection_, SQL_ASYNC_MODE, &mode, sizeof mode, nullptr)) &&
      mode != SQL_AM_NONE) {
    SetBits(kDriverAsync);
  } else {
    ClearBits(kDriverAsync);
  }
}

bool Database::RunUseStatement(const std::u16string& name) {
  std::u16string statement = u"USE ";
  AppendIdentifier(statement, name, kDialectSqlServer);
  // A name too long for the statement is not sent cut short.
  if (statement.size() > kUseStatementLimit) return false;
  return Succeeded(Api().ExecDirectW(statement_, OdbcText(statement.c_str()), SQL_NTS));
}

bool Database::ReadCurrentDatabase(std::u16string& name) {
  static constexpr char16_t kQuery[] = u"SELECT current_database()";
  const OdbcApi& api = Api();
  if ((state() & (kConnected | kStatementReady)) != (kConnected | kStatementReady)) return false;
  SQLRETURN rc = api.ExecDirectW(statement_, OdbcText(kQuery), SQL_NTS);
  if (rc == SQL_STILL_EXECUTING) {
    if (!WaitForCompletion(nullptr, kQuery, nullptr, false, false)) return false;
  } else if (Succeeded(rc) || rc == SQL_NO_DATA) {
    ClearBits(kStillExecuting);
  } else {
    return false;
  }
  char16_t buffer[128] = {};
  SQLLEN indicator = 0;
  if (!Succeeded(api.BindCol(statement_, 1, SQL_C_WCHAR, buffer, sizeof buffer, &indicator))) return false;
  rc = api.Fetch(statement_);
  bool fetched = false;
  if (rc == SQL_STILL_EXECUTING) {
    fetched = WaitForCompletion(nullptr, u"Fetch", nullptr, true, false);
  } else if (Succeeded(rc)) {
    ClearBits(kStillExecuting);
    fetched = true;
  }
  const bool released =
      Succeeded(api.FreeStmt(statement_, SQL_UNBIND)) && Succeeded(api.FreeStmt(statement_, SQL_CLOSE));
  if (!fetched || !released || indicator == SQL_NULL_DATA) return false;
  const size_t units = indicator >= 0 && static_cast<size_t>(indicator) < sizeof buffer
                           ? static_cast<size_t>(indicator) / sizeof(char16_t)
                           : std::char_traits<char16_t>::length(buffer);
  name.assign(buffer, units);
  return true;
}

void Database::Disconnect() {
  const OdbcApi& api = Api();
  // An open transaction ends with the connection (the server rolls it back).
  transaction_.End();
  DropStatementCache();
  if (statement_ != SQL_NULL_HSTMT) {
    StatementWatchdog::Instance().Unwatch(statement_);
    api.FreeHandle(SQL_HANDLE_STMT, statement_);
    statement_ = SQL_NULL_HSTMT;
    ClearBits(kStatementReady);
  }
  // A connection marked unusable (the server ended it, or it is not to be
  // used) is still the driver's until it is disconnected: its handle could
  // not be freed otherwise.
  if (driver_connected_) {
    api.Disconnect(connection_);
    driver_connected_ = false;
  }
  ClearBits(kConnected);
  if (connection_ != SQL_NULL_HDBC) {
    api.FreeHandle(SQL_HANDLE_DBC, connection_);
    connection_ = SQL_NULL_HDBC;
  }
}

}  // namespace vantorel
