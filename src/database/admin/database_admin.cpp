// Database administration: existence checks, logins, access grants and
// database creation, for the connection's dialect.
#include "database/admin/database_admin.h"

#include <QChar>
#include <algorithm>
#include <string>

#include "database/admin/create_database_options.h"
#include "database/admin/scram_verifier.h"
#include "database/ddl/sql_names.h"
#include "database/odbc/odbc_result.h"
#include "database/odbc/odbc_text.h"
#include "foundation/log/general_log.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// Statement limits in characters, the terminating zero not counted.
constexpr size_t kShortStatementLimit = 255;
constexpr size_t kCreateDatabaseLimit = 2047;
constexpr size_t kComparedNameLimit = 128;
// sp_helplogins answers the databases a login can use in the set with four
// columns, the database name in the second.
constexpr SQLSMALLINT kLoginDatabaseColumns = 4;
constexpr SQLUSMALLINT kLoginDatabaseNameColumn = 2;
constexpr SQLUSMALLINT kPhysicalFileNameColumn = 3;
constexpr size_t kPhysicalFileNameBytes = 260;
constexpr std::u16string_view kCollation = u" COLLATE Czech_CI_AS";

void AppendLiteral(std::u16string& out, std::u16string_view value) {
  out.push_back(u'\'');
  AppendLiteralText(out, value);
  out.push_back(u'\'');
}

// A statement or name over its limit is refused whole: sent cut short it
// would name another object.
bool FitsLimit(GeneralLog* log, std::u16string_view text, size_t limit, std::u16string_view shown) {
  if (text.size() <= limit) return true;
  if (log) log->LogWide(kMsgAdminStatementTooLong, shown);
  return false;
}

// Lower case per UTF-16 unit, as the server's case-insensitive collation
// compares database names.
std::u16string LowerCase(std::u16string_view text) {
  std::u16string lower(text);
  for (char16_t& c : lower) c = QChar(c).toLower().unicode();
  return lower;
}

}  // namespace

bool QueryFlag(Database& db, GeneralLog* log, const char16_t* query, uint8_t* flag) {
  *flag = 0;
  SQLLEN indicator = 0;
  if (db.ExecDirect(log, query) && db.BindCol(log, 1, SQL_C_BIT, flag, 1, &indicator)) {
    // No row, NULL or a failed fetch all mean "not set"; none is reported.
    if (!db.Fetch(nullptr) || indicator == SQL_NULL_DATA) *flag = 0;
    (void)db.CloseCursor(nullptr);  // a statement left dirty is reset by its next user
    (void)db.UnbindCols(nullptr);
    return true;
  }
  if (!db.CheckUsable(nullptr)) return false;
  (void)db.ResetStatement(nullptr, false);  // the failure is what this answers; a failed reset shows in the state bits
  return false;
}

bool DatabaseExists(Database& db, GeneralLog* log, std::u16string_view name, uint8_t* flag) {
  *flag = 0;
  if (!db.CheckUsable(log)) return false;
  std::u16string query;
  if (db.dialect() == kDialectSqlServer) {
    query = u"SELECT CAST(1 AS Bit) FROM sys.sysdatabases WHERE name=N";
    AppendLiteral(query, name);
  } else {
    // Compared as the connection reaches it: a plain name folded to lower
    // case, and no pattern, so '_' and '%' stand for themselves.
    query = u"SELECT true FROM pg_database WHERE datname=";
    AppendLiteral(query, FoldedIdentifier(name));
  }
  if (!FitsLimit(log, query, kShortStatementLimit, name)) return false;
  return QueryFlag(db, log, query.c_str(), flag);
}

bool CreateLogin(Database& db, GeneralLog* log, std::u16string_view login, std::u16string_view password) {
  if (!db.CheckUsable(log)) return false;
  std::u16string statement;
  std::u16string masked;
  const std::u16string asterisks(password.size(), u'*');
  if (db.dialect() == kDialectSqlServer) {
    statement = u"EXEC sp_addlogin ";
    AppendLiteral(statement, login);
    statement.push_back(u',');
    masked = statement;
    AppendLiteral(statement, password);
  } else {
    std::string verifier;
    if (!BuildScramVerifier(password, verifier)) {
      if (log) log->LogWide(kMsgPasswordVerifierFailed, login);
      return false;
    }
    statement = u"CREATE ROLE ";
    AppendIdentifier(statement, login, db.dialect());
    statement.append(u" WITH LOGIN PASSWORD ");
    masked = statement;
    AppendLiteral(statement, NSquemot::ToUtf16(verifier));
  }
  AppendLiteral(masked, asterisks);
  bool ran = FitsLimit(log, statement, kShortStatementLimit, masked);
  if (ran) {
    const SQLRETURN code = db.Api().ExecDirectW(db.StatementHandle(), OdbcText(statement.c_str()), SQL_NTS);
    ran = db.CheckResult(log, code, masked.c_str(), nullptr, false, false);
  }
  std::fill(statement.begin(), statement.end(), u'\0');
  return ran && db.CloseCursor(log);
}

bool GrantLoginAccess(Database& db, GeneralLog* log, std::u16string_view login, std::u16string_view database) {
  if (!db.CheckUsable(log)) return false;
  if (!FitsLimit(log, database, kComparedNameLimit, database)) return false;
  const std::u16string wanted = LowerCase(database);
  std::u16string statement = u"EXEC sp_helplogins ";
  AppendLiteral(statement, login);
  if (!FitsLimit(log, statement, kShortStatementLimit, statement)) return false;
  if (!db.ExecDirect(log, statement.c_str())) return false;

  // The first set describes the login; the one with four columns lists the
  // databases it may use.
  bool listed = false;
  bool read = false;
  char16_t name[kComparedNameLimit + 1];
  SQLLEN indicator = 0;
  for (;;) {
    SQLSMALLINT columns = 0;
    if (!db.NextSet(log, 1) || db.Api().NumResultCols(db.StatementHandle(), &columns) != SQL_SUCCESS) break;
    if (columns != kLoginDatabaseColumns) continue;
    if (!db.BindCol(log, kLoginDatabaseNameColumn, SQL_C_WCHAR, name, sizeof name, &indicator)) break;
    read = true;
    while (!listed && db.Fetch(nullptr)) {
      if (indicator == SQL_NULL_DATA) continue;
      const size_t units = indicator >= 0 && static_cast<size_t>(indicator) < sizeof name
                               ? static_cast<size_t>(indicator) / sizeof(char16_t)
                               : std::char_traits<char16_t>::length(name);
      listed = LowerCase(std::u16string_view(name, units)) == wanted;
    }
    break;
  }
  // Closed on every path, so the statement is free for the next caller.
  (void)db.CloseCursor(nullptr);  // a statement left dirty is reset by its next user
  (void)db.UnbindCols(nullptr);
  if (!read) return false;
  if (listed) return true;

  statement = u"EXEC sp_grantdbaccess ";
  AppendLiteral(statement, login);
  if (!FitsLimit(log, statement, kShortStatementLimit, statement)) return false;
  return db.ExecDirect(log, statement.c_str()) && db.CloseCursor(log);
}

bool GrantConnectPrivilege(Database& db, GeneralLog* log, std::u16string_view role, std::u16string_view database) {
  if (!db.CheckUsable(log)) return false;
  // Both names as the GRANT below reaches them: plain names folded.
  std::u16string query = u"SELECT has_database_privilege(";
  AppendLiteral(query, FoldedIdentifier(role));
  query.push_back(u',');
  AppendLiteral(query, FoldedIdentifier(database));
  query.append(u",'connect')");
  if (!FitsLimit(log, query, kShortStatementLimit, query)) return false;
  uint8_t granted = 0;
  if (!QueryFlag(db, log, query.c_str(), &granted)) return false;
  if (granted) return true;

  std::u16string statement = u"GRANT CONNECT ON DATABASE ";
  AppendIdentifier(statement, database, db.dialect());
  statement.append(u" TO ");
  AppendIdentifier(statement, role, db.dialect());
  if (!FitsLimit(log, statement, kShortStatementLimit, statement)) return false;
  return db.ExecDirect(log, statement.c_str()) && db.CloseCursor(log);
}

bool CreateDatabase(Database& db, GeneralLog* log, std::u16string_view name, std::u16string_view folder_or_template,
                    uint16_t data_size, uint16_t log_size, std::u16string_view log_folder_or_options) {
  if (!db.CheckUsable(log)) return false;
  std::u16string statement = u"CREATE DATABASE ";
  AppendIdentifier(statement, name, db.dialect());

  if (db.dialect() != kDialectSqlServer) {
    if (!folder_or_template.empty()) {
      statement.append(u" TEMPLATE ");
      AppendLiteral(statement, folder_or_template);
    }
    if (!AppendCreateDatabaseOptions(statement, log_folder_or_options)) {
      if (log) log->LogWide(kMsgDatabaseOptionRefused, log_folder_or_options);
      return false;
    }
  } else if (folder_or_template.empty() && log_folder_or_options.empty() && data_size == 0 && log_size == 0) {
    statement.append(kCollation);
  } else {
    std::u16string data_folder(folder_or_template);
    if (data_folder.empty()) {
      // Beside the first file of the current database.
      static constexpr char16_t kHelpFile[] = u"EXEC sp_helpfile";
      char16_t file[kPhysicalFileNameBytes / sizeof(char16_t)] = {};
      SQLLEN indicator = 0;
      if (!db.ExecDirect(log, kHelpFile)) return false;
      bool read = db.BindCol(log, kPhysicalFileNameColumn, SQL_C_WCHAR, file, sizeof file, &indicator) && db.Fetch(log);
      // Unbound whatever happened: the buffer lives in this frame only.
      read = db.UnbindCols(log) && read;
      read = db.CloseCursor(log) && read;
      if (!read) return false;
      const std::u16string_view path = indicator == SQL_NULL_DATA ? std::u16string_view() : std::u16string_view(file);
      const size_t slash = path.rfind(u'\\');
      if (slash != std::u16string_view::npos) data_folder.assign(path.substr(0, slash + 1));
    }
    const std::u16string_view log_folder = log_folder_or_options.empty() ? data_folder : log_folder_or_options;
    statement.append(u" ON (NAME='");
    AppendLiteralText(statement, name);
    statement.append(u"_Data',FILENAME='");
    AppendLiteralText(statement, data_folder);
    AppendLiteralText(statement, name);
    statement.append(u"_db.mdf'");
    if (data_size != 0) statement.append(u",SIZE=" + NSquemot::ToUtf16(std::to_string(data_size)));
    statement.append(u") LOG ON (NAME='");
    AppendLiteralText(statement, name);
    statement.append(u"_Log',FILENAME='");
    AppendLiteralText(statement, log_folder);
    AppendLiteralText(statement, name);
    statement.append(u"_log.ldf'");
    if (log_size != 0) statement.append(u",SIZE=" + NSquemot::ToUtf16(std::to_string(log_size)));
    statement.push_back(u')');
    statement.append(kCollation);
  }
  if (!FitsLimit(log, statement, kCreateDatabaseLimit, statement)) return false;
  return db.ExecDirect(log, statement.c_str());
}

}  // namespace vantorel
