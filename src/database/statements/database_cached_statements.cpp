// The statement cache of Database: constant texts prepared once per
// connection, each on a statement handle of its own.
#include <memory>
#include <string>

#include "database/database.h"
#include "database/odbc/odbc_result.h"
#include "database/odbc/odbc_text.h"
#include "database/statements/statement_watchdog.h"

namespace vantorel {
namespace {

bool IsBlank(char16_t unit) { return unit == u' ' || unit == u'\t' || unit == u'\r' || unit == u'\n'; }

// "{? = call f(?)}": a return value and exactly one argument. Prepared, the
// PostgreSQL driver types the argument from the return slot and the server
// looks for a function without arguments.
bool IsOneArgumentReturnCall(std::u16string_view text) {
  size_t at = 0;
  auto skip_blanks = [&] {
    while (at < text.size() && IsBlank(text[at])) ++at;
  };
  skip_blanks();
  for (const char16_t expected : {u'{', u'?', u'='}) {
    if (at == text.size() || text[at] != expected) return false;
    ++at;
    skip_blanks();
  }
  size_t markers = 0;
  for (const char16_t unit : text) markers += unit == u'?' ? 1 : 0;
  return markers == 2;
}

}  // namespace

void Database::SetStatementCacheCapacity(size_t capacity) {
  // The current statement is never the one let go.
  LeaveCachedStatement();
  statement_cache_.SetCapacity(capacity);
}

bool Database::UsesStatementCache(std::u16string_view text) const {
  if (statement_cache_.capacity() == 0 || (state() & kDriverAsync)) return false;
  return !IsOneArgumentReturnCall(text);
}

bool Database::ExecuteCached(GeneralLog* log, ConstantSql sql, std::span<const StatementParameter> parameters) {
  if (!CheckUsable(log)) return false;
  LeaveCachedStatement();
  const std::u16string_view text = sql.text();
  if (!UsesStatementCache(text)) return ExecuteUncached(log, text, parameters);
  StatementCache::Entry* entry = EnterCachedStatement(log, text);
  // A statement that could not be set up (no handle, or no room left at the
  // watchdog) leaves the own statement current: the text runs there.
  if (!entry) {
    if (!cached_current_) return ExecuteUncached(log, text, parameters);
    MendFailedStatement();
    return false;
  }
  // Bindings of an earlier run stay on the statement and are replaced here;
  // only ones beyond this run's count must go.
  if (parameters.size() < entry->bound_parameters &&
      !SimpleCall(log, Api().FreeStmt(statement_, SQL_RESET_PARAMS), u"ResetParams")) {
    return false;
  }
  entry->bound_parameters = parameters.size();
  if (!BindAll(log, parameters)) return false;
  return CheckResult(log, Api().Execute(statement_), entry->text.c_str(), nullptr, false, false);
}

bool Database::ExecuteUncached(GeneralLog* log, std::u16string_view text,
                               std::span<const StatementParameter> parameters) {
  // The results of the previous text go first, as a cached statement's do.
  const OdbcApi& api = Api();
  if (!SimpleCall(log, api.FreeStmt(statement_, SQL_CLOSE), u"CloseCursor") ||
      !SimpleCall(log, api.FreeStmt(statement_, SQL_UNBIND), u"UnbindCols") ||
      !SimpleCall(log, api.FreeStmt(statement_, SQL_RESET_PARAMS), u"ResetParams") || !BindAll(log, parameters)) {
    return false;
  }
  const std::u16string sql(text);
  return CheckResult(log, api.ExecDirectW(statement_, OdbcText(sql.c_str()), static_cast<SQLINTEGER>(sql.size())),
                     sql.c_str(), nullptr, false, false);
}

bool Database::SetUpExtraStatement(SQLHSTMT handle) {
  const OdbcApi& api = Api();
  // Set up like the connection's own statement, time-out included, so that
  // the driver never changes the server's statement time-out between the
  // two.
  return Succeeded(
             api.SetStmtAttrW(handle, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0)) &&
         (timeout_ms_ == 0 ||
          (Succeeded(api.SetStmtAttrW(handle, SQL_ATTR_QUERY_TIMEOUT,
                                      reinterpret_cast<SQLPOINTER>(SQLULEN{timeout_ms_ / 1000 + 1}), 0)) &&
           StatementWatchdog::Instance().Watch(handle, timeout_ms_, &state_, kTimedOut, api.Cancel)));
}

std::unique_ptr<OwnedStatement> Database::PrepareKeptStatement(ConstantSql sql) {
  if (!IsConnected() || (state() & kDriverAsync)) return nullptr;
  const OdbcApi& api = Api();
  SQLHSTMT handle = SQL_NULL_HSTMT;
  if (!Succeeded(api.AllocHandle(SQL_HANDLE_STMT, connection_, &handle))) return nullptr;
  auto statement = std::make_unique<OwnedStatement>(api, handle);
  const std::u16string text(sql.text());
  if (!SetUpExtraStatement(handle) || !Succeeded(api.PrepareW(handle, OdbcText(text.c_str()), SQL_NTS))) {
    return nullptr;
  }
  return statement;
}

StatementCache::Entry* Database::EnterCachedStatement(GeneralLog* log, std::u16string_view text) {
  const OdbcApi& api = Api();
  StatementCache::Entry* entry = statement_cache_.Find(text);
  if (!entry) {
    SQLHSTMT handle = SQL_NULL_HSTMT;
    if (!Succeeded(api.AllocHandle(SQL_HANDLE_STMT, connection_, &handle))) return nullptr;
    const bool set_up = SetUpExtraStatement(handle);
    entry = &statement_cache_.Insert(text, handle);
    if (!set_up) {
      statement_cache_.Remove(handle);
      return nullptr;
    }
  }
  own_statement_ = statement_;
  statement_ = entry->statement.handle();
  cached_current_ = true;
  if (!entry->prepared) {
    // Judged under the text like a direct statement; a failure leaves the
    // entry unprepared and current, so that its diagnostics are the ones
    // reported and the reset that follows mends it.
    if (!JudgeResult(log, api.PrepareW(statement_, OdbcText(entry->text.c_str()), SQL_NTS), entry->text.c_str(),
                     nullptr, false, false)) {
      return nullptr;
    }
    entry->prepared = true;
  }
  return entry;
}

bool Database::BindAll(GeneralLog* log, std::span<const StatementParameter> parameters) {
  const OdbcApi& api = Api();
  uint16_t number = 1;
  for (const StatementParameter& parameter : parameters) {
    if (!SimpleCall(log,
                    api.BindParameter(statement_, number++, parameter.direction, parameter.c_type, parameter.sql_type,
                                      parameter.column_size, parameter.digits, parameter.buffer,
                                      parameter.buffer_length, parameter.indicator),
                    u"BindParam")) {
      return false;
    }
  }
  return true;
}

void Database::LeaveCachedStatement() {
  if (!cached_current_) return;
  const OdbcApi& api = Api();
  const SQLHSTMT cached = statement_;
  // The caller's columns live in its frames and the next caller may bind
  // fewer: they are let go here, and a rowset size it set goes back to one
  // row. Its parameters are only read by an execution, which ExecuteCached
  // always binds afresh first.
  bool released = Succeeded(api.FreeStmt(cached, SQL_CLOSE)) && Succeeded(api.FreeStmt(cached, SQL_UNBIND));
  if (released && cached_rowset_changed_) {
    const auto one_row = reinterpret_cast<SQLPOINTER>(SQLULEN{1});
    released = Succeeded(api.SetStmtAttrW(cached, SQL_ROWSET_SIZE, one_row, SQL_IS_UINTEGER)) &&
               Succeeded(api.SetStmtAttrW(cached, SQL_ATTR_ROW_ARRAY_SIZE, one_row, SQL_IS_UINTEGER));
  }
  ReturnToOwnStatement();
  if (!released) statement_cache_.Remove(cached);
}

void Database::ReturnToOwnStatement() {
  if (!cached_current_) return;
  statement_ = own_statement_;
  own_statement_ = SQL_NULL_HSTMT;
  cached_current_ = false;
  cached_rowset_changed_ = false;
}

void Database::DropStatementCache() {
  ReturnToOwnStatement();
  statement_cache_.Clear();
}

}  // namespace vantorel
