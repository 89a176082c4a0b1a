// Statement time-outs of Database.
//
// A driver that executes asynchronously (and a driver manager that can finish
// such a call) gets the asynchronous mode: calls answer SQL_STILL_EXECUTING
// and the completion wait polls them and cancels at the time-out. unixODBC
// cannot finish asynchronous calls and psqlODBC has no asynchronous mode, so
// there every call runs on the caller's thread while the statement watchdog
// cancels it at the deadline; SQL_ATTR_QUERY_TIMEOUT, one second later, is the
// server-side backstop. Either way a time-out ends the call with an error that
// ReportError counts as a time-out, and the statement stays usable.
#include "database/database.h"
#include "database/odbc/odbc_result.h"
#include "database/statements/statement_watchdog.h"
#include "foundation/log/general_log.h"

namespace vantorel {

bool Database::SetAsync(GeneralLog* log, bool on) {
  if (((state() & kAsyncMode) != 0) == on) return true;
  if (statement_ != SQL_NULL_HSTMT) {
    if (!(state() & kDriverAsync)) {
      if (log) log->LogText(kMsgStatementError, "Async unsupported");
      return false;
    }
    const SQLULEN value = on ? SQL_ASYNC_ENABLE_ON : SQL_ASYNC_ENABLE_OFF;
    if (!Succeeded(Api().SetStmtAttrW(statement_, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(value), 0))) {
      if (log) ReportError(log, u"setAsync");
      return false;
    }
  }
  if (on) {
    SetBits(kAsyncMode);
  } else {
    ClearBits(kAsyncMode);
  }
  return true;
}

bool Database::SetAsyncHandle(GeneralLog* log, bool remove) {
  // No driver here signals completion through an event, so there is never
  // one to remove and none can be installed.
  if (remove) return true;
  if (log) log->LogText(kMsgStatementError, "Notif Async unsupported");
  return false;
}

bool Database::SetTimeout(GeneralLog* log, uint32_t seconds) {
  if (statement_ == SQL_NULL_HSTMT) {
    timeout_ms_ = seconds * 1000;
    if (seconds != 0) SetBits(kAsyncMode);
    return true;
  }
  // Cached statements keep the time-out they were set up with: a new one
  // starts the cache afresh.
  if (seconds * 1000 != timeout_ms_) DropStatementCache();
  if (seconds != 0) {
    if (state() & kDriverAsync) {
      if (timeout_ms_ == 0 && !SetAsync(log, true)) return false;
      timeout_ms_ = seconds * 1000;
      return true;
    }
    const uint32_t previous = timeout_ms_;
    timeout_ms_ = seconds * 1000;
    if (!WatchStatement()) {
      timeout_ms_ = previous;
      if (log) ReportError(log, u"setAsync");
      return false;
    }
    SetBits(kAsyncMode);
    return true;
  }
  if (timeout_ms_ == 0) return true;
  if (state() & kDriverAsync) {
    if (!SetAsync(log, false)) return false;
  } else {
    UnwatchStatement();
    ClearBits(kAsyncMode);
  }
  timeout_ms_ = 0;
  return true;
}

bool Database::ApplyTimeout() {
  const uint8_t bits = state();
  if (bits & kDriverAsync) {
    if (!(bits & kAsyncMode)) return timeout_ms_ < 1000;
    ClearBits(kAsyncMode);
    if (timeout_ms_ >= 1000) {
      timeout_ms_ = timeout_ms_ / 1000 * 1000;
      if (!Succeeded(Api().SetStmtAttrW(statement_, SQL_ATTR_ASYNC_ENABLE,
                                        reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0))) {
        return false;
      }
      SetBits(kAsyncMode);
      return true;
    }
    if (Succeeded(Api().SetStmtAttrW(statement_, SQL_ATTR_ASYNC_ENABLE,
                                     reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0))) {
      SetBits(kAsyncMode);
    }
    return true;
  }
  if (timeout_ms_ < 1000) {
    ClearBits(kAsyncMode);
    return true;
  }
  timeout_ms_ = timeout_ms_ / 1000 * 1000;
  if (!WatchStatement()) return false;
  SetBits(kAsyncMode);
  return true;
}

bool Database::WatchStatement() {
  const SQLULEN backstop_seconds = timeout_ms_ / 1000 + 1;
  if (!Succeeded(
          Api().SetStmtAttrW(statement_, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(backstop_seconds), 0))) {
    return false;
  }
  return StatementWatchdog::Instance().Watch(statement_, timeout_ms_, &state_, kTimedOut, Api().Cancel);
}

void Database::UnwatchStatement() {
  if (statement_ == SQL_NULL_HSTMT) return;
  if (StatementWatchdog::Instance().Unwatch(statement_)) {
    Api().SetStmtAttrW(statement_, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN{0}), 0);
  }
}

}  // namespace vantorel
