// Result judging, the completion wait and the diagnostic report of Database.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "database/database.h"
#include "database/odbc/odbc_result.h"
#include "foundation/log/general_log.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// Turns the return code of an ODBC call into a yes or no, and keeps the connection and statement
// state bits in step with what the driver reports. CheckResult hands the code to JudgeResult,
// which sends a call that is still running through WaitForCompletion and judges its final code in
// turn. Logged failures go to ReportError, which reads the statement's records and then the
// connection's, and clears the bits of whichever is broken. CheckResult then tries to mend the
// statement, so the mending depends on the bits the report has just left behind.
constexpr uint32_t kMaxLoggedRecords = 5;
constexpr uint32_t kCompletionPolls = 100;
constexpr auto kUnlimitedPollInterval = std::chrono::milliseconds(100);
constexpr size_t kDiagMessageUnits = 512;

// Compares exactly five units and does not stop at a terminator, so both arguments must have five
// readable units.
bool SameState(const char16_t* state, const char16_t* expected) {
  return std::char_traits<char16_t>::compare(state, expected, 5) == 0;
}

// A record that says the statement ran out of time or was cancelled: the
// statement stays usable. PostgreSQL reports both as 57014.
bool IsTimeoutState(const char16_t* state) {
  return SameState(state, u"HYT00") || SameState(state, u"HY008") || SameState(state, u"57014");
}

// Records that set the timed-out bit: the driver's time-out, and the server's
// cancel, which on PostgreSQL is how a statement time-out ends.
bool SetsTimedOut(const char16_t* state) { return SameState(state, u"HYT00") || SameState(state, u"57014"); }

// Appends lower-case hex without leading zeros. Digits come out lowest first and are then copied
// backwards: 420 is stored as 4, a, 1 and appended as "1a4". The do loop runs once even for 0,
// which gives "0", and 32 bits need at most 8 digits.
void AppendHex(std::u16string& out, uint32_t value) {
  char digits[9];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value);
  while (n) out.push_back(static_cast<char16_t>(digits[--n]));
}

// Record number 0 addresses the header of the diagnostic area, where the record count is kept. A
// null handle leaves the count at 0 without calling the driver.
SQLRETURN DiagnosticCount(const OdbcApi& api, SQLSMALLINT type, SQLHANDLE handle, SQLINTEGER* count) {
  *count = 0;
  if (handle == SQL_NULL_HANDLE) return SQL_NO_DATA;
  return api.GetDiagFieldW(type, handle, 0, SQL_DIAG_NUMBER, count, SQL_IS_INTEGER, nullptr);
}

}  // namespace

// Both bits must be set; a connected session whose statement is broken is refused as well.
bool Database::CheckUsable(GeneralLog* log) {
  if ((state() & (kConnected | kStatementReady)) == (kConnected | kStatementReady)) return true;
  if (log) log->LogText(kMsgConnectionLost, nullptr);
  return false;
}

bool Database::CheckResult(GeneralLog* log, SQLRETURN code, const char16_t* name, const char* text, bool no_data_fails,
                           bool report_no_data) {
  if (JudgeResult(log, code, name, text, no_data_fails, report_no_data)) return true;
  MendFailedStatement();
  return false;
}

// Acts only when the connection is up, the statement is marked broken and no call is still running
// on it. Resetting during a running call is ruled out by the kStillExecuting test, which is why
// WaitForCompletion leaves that bit set when it gives up.
void Database::MendFailedStatement() {
  const uint8_t bits = state();
  if ((bits & kConnected) == 0 || (bits & (kStatementReady | kStillExecuting)) != 0) return;
  if (connection_ == SQL_NULL_HDBC) return;
  // Without a log: a reset that fails leaves the statement broken, and the
  // next use reports 1000088.
  (void)ResetStatement(nullptr, true);
}

bool Database::JudgeResult(GeneralLog* log, SQLRETURN code, const char16_t* name, const char* text, bool no_data_fails,
                           bool report_no_data) {
  switch (code) {
    case SQL_SUCCESS:
    case SQL_SUCCESS_WITH_INFO:
      ClearBits(kStillExecuting);
      return true;
    case SQL_NO_DATA:
      if (!no_data_fails) {
        ClearBits(kStillExecuting);
        return true;
      }
      // An expected end of data can fail quietly: the caller gets false, but no record is read and
      // the transaction is not told of a failure.
      if (!report_no_data || !log) return false;
      break;
    case SQL_STILL_EXECUTING:
      // The recursion is one level deep, because WaitForCompletion calls back only with a code
      // other than SQL_STILL_EXECUTING.
      return WaitForCompletion(log, name, text, no_data_fails, report_no_data);
    default:
      // The call has ended, failing.
      ClearBits(kStillExecuting);
      transaction_.NoteFailure();
      if (!log) return false;
      break;
  }
  // The UTF-8 text takes precedence; `name` is used only when there is no text.
  if (text) {
    ReportErrorUtf8(log, text);
  } else {
    ReportError(log, name);
  }
  return false;
}

bool Database::WaitForCompletion(GeneralLog* log, const char16_t* name, const char* text, bool no_data_fails,
                                 bool report_no_data) {
  const OdbcApi& api = Api();
  SetBits(kStillExecuting);
  SQLRETURN result = SQL_STILL_EXECUTING;
  // One poll. Its false means that polling itself failed and the wait must end; the outcome of the
  // awaited call arrives separately in `result`. Usability is checked on every poll because an
  // earlier report may have cleared the bits.
  auto complete = [&]() {
    if (!CheckUsable(log)) return false;
    if (!api.CompleteAsync || !Succeeded(api.CompleteAsync(SQL_HANDLE_STMT, statement_, &result))) {
      if (log) ReportError(log, u"CompleteAsync");
      return false;
    }
    return true;
  };
  if (!complete()) return false;
  if (timeout_ms_ == 0) {
    // Without a time-out the results are not there yet: wait for them
    // rather than report success for a call that has not finished.
    while (result == SQL_STILL_EXECUTING) {
      std::this_thread::sleep_for(kUnlimitedPollInterval);
      if (!complete()) return false;
    }
  } else {
    // The time-out is divided evenly over the polls: 30000 ms gives 100 sleeps of 300 ms. The loop
    // ends early once the call finishes.
    const auto interval = std::chrono::milliseconds(timeout_ms_ / kCompletionPolls);
    for (uint32_t poll = 0; poll < kCompletionPolls && result == SQL_STILL_EXECUTING; ++poll) {
      std::this_thread::sleep_for(interval);
      if (!complete()) return false;
    }
    if (result == SQL_STILL_EXECUTING) {
      // Set before the cancel is tried, so the time-out stays recorded even if Cancel fails.
      SetBits(kTimedOut);
      if (!CheckUsable(log)) return false;
      if (!Succeeded(api.Cancel(statement_))) {
        if (log) ReportError(log, u"Cancel");
        return false;
      }
      // Cancel only requests the end of the call, so one more poll fetches the code it ended with.
      if (!complete()) return false;
    }
  }
  // Reached only when the call outlasts its cancel, since the unlimited wait leaves its loop with
  // a final code or returns. kStillExecuting stays set here.
  if (result == SQL_STILL_EXECUTING) {
    transaction_.NoteFailure();
    if (log) {
      if (text) {
        log->LogText(kMsgStatementError, text);
      } else {
        log->LogWide(kMsgStatementError, name ? std::u16string_view(name) : std::u16string_view());
      }
      log->LogText(kMsgStatementError, "Still Executing");
    }
    return false;
  }
  return JudgeResult(log, result, name, text, no_data_fails, report_no_data);
}

// Reads the records of one handle into the log and the state bits. `count` receives the number the
// driver reports, while `timeouts` covers just the records read here, at most kMaxLoggedRecords.
// The handle's SQLSTATE and native code fields keep the values of the last record read.
void Database::ReadDiagnostics(GeneralLog* log, SQLSMALLINT handle_type, const char16_t* additional, uint32_t* count,
                               uint32_t* timeouts) {
  const OdbcApi& api = Api();
  const bool statement = handle_type == SQL_HANDLE_STMT;
  SQLHANDLE handle = statement ? statement_ : connection_;
  char16_t* sqlstate = statement ? statement_sqlstate_ : connection_sqlstate_;
  int32_t* native = statement ? &statement_native_ : &connection_native_;
  SQLINTEGER records = 0;
  if (!Succeeded(DiagnosticCount(api, handle_type, handle, &records)) || records < 0) records = 0;
  *count = static_cast<uint32_t>(records);
  *timeouts = 0;
  const uint32_t limit = *count < kMaxLoggedRecords ? *count : kMaxLoggedRecords;
  char16_t message[kDiagMessageUnits];
  std::u16string line;
  for (uint32_t record = 1; record <= limit; ++record) {
    SQLINTEGER native_code = 0;
    SQLSMALLINT length = 0;
    message[0] = 0;
    const SQLRETURN rc =
        api.GetDiagRecW(handle_type, handle, static_cast<SQLSMALLINT>(record), reinterpret_cast<SQLWCHAR*>(sqlstate),
                        &native_code, reinterpret_cast<SQLWCHAR*>(message), kDiagMessageUnits, &length);
    if (!Succeeded(rc)) break;
    sqlstate[5] = 0;
    *native = native_code;
    if (IsTimeoutState(sqlstate)) ++*timeouts;
    if (SetsTimedOut(sqlstate)) SetBits(kTimedOut);
    // Tested after the state updates, so a call without a log still records time-outs and codes.
    if (!log) continue;
    // The driver gives the full message length even when it had to cut the text. For a length of
    // 700 the 512-unit buffer holds less, so the terminated text is measured instead.
    const size_t message_units = length >= 0 && static_cast<size_t>(length) < kDiagMessageUnits
                                     ? static_cast<size_t>(length)
                                     : std::char_traits<char16_t>::length(message);
    line.clear();
    line.append(statement ? u"STMT: NATIVE='" : u"CON: NATIVE='");
    // The cast makes a negative native code print as its 32-bit pattern: -1 becomes ffffffff.
    AppendHex(line, static_cast<uint32_t>(native_code));
    line.append(u"' STATE='");
    line.append(sqlstate);
    line.append(u"' DESCR='");
    line.append(message, message_units);
    if (additional) {
      line.append(u"' ADDMSG='");
      line.append(additional);
    }
    line.push_back(u'\'');
    log->LogWide(statement ? kMsgStatementError : kMsgConnectionError, line);
  }
}

// Returns the number of records on both handles. With 3 statement records of which 3 are time-outs
// the statement stays ready; with 2 of 3 it is marked broken.
uint32_t Database::ReportError(GeneralLog* log, const char16_t* additional) {
  uint32_t statement_records = 0;
  uint32_t statement_timeouts = 0;
  uint32_t connection_records = 0;
  uint32_t connection_timeouts = 0;
  ReadDiagnostics(log, SQL_HANDLE_STMT, additional, &statement_records, &statement_timeouts);
  ReadDiagnostics(log, SQL_HANDLE_DBC, additional, &connection_records, &connection_timeouts);
  // A time-out or a cancel alone leaves the statement usable; any other
  // statement record marks it broken, any connection record the connection.
  if (statement_records != statement_timeouts) ClearBits(kStatementReady);
  if (connection_records != 0) ClearBits(kConnected);
  // A connection the server ended reports an ordinary statement error
  // (psqlODBC: HY000); the driver knows it is gone, and then the next use
  // fails with 1000088 before it sends anything.
  if (statement_records != statement_timeouts && ConnectionIsDead()) ClearBits(kConnected);
  // Beyond the logging limit the remaining records are walked too, and the log gets their total: 8
  // statement and 2 connection records give 10.
  if (statement_records > kMaxLoggedRecords || connection_records > kMaxLoggedRecords) {
    const uint32_t total = CountDiagnostics();
    if (log) log->LogUInt32(kMsgTooManyDiagnostics, total);
    return total;
  }
  const uint32_t total = statement_records + connection_records;
  if (total == 0 && log) {
    log->LogWide(kMsgNoDiagnostics, additional ? std::u16string_view(additional) : std::u16string_view());
  }
  return total;
}

// Answers false when the driver manager offers no such call, there is no connection or the query
// fails, so only a definite answer from the driver marks the connection lost.
bool Database::ConnectionIsDead() {
  const OdbcApi& api = Api();
  if (api.GetConnectAttrW == nullptr || connection_ == SQL_NULL_HDBC) return false;
  SQLUINTEGER dead = SQL_CD_FALSE;
  return Succeeded(api.GetConnectAttrW(connection_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
         dead == SQL_CD_TRUE;
}

uint32_t Database::ReportErrorUtf8(GeneralLog* log, const char* text) {
  if (!text) return ReportError(log, nullptr);
  // The named string keeps the converted text alive while ReportError uses its pointer.
  const std::u16string wide = NSquemot::ToUtf16(text);
  return ReportError(log, wide.c_str());
}

// Goes through every record without logging its text, leaving the last one's SQLSTATE and native
// code in the fields.
uint32_t Database::CountDiagnostics() {
  const OdbcApi& api = Api();
  uint32_t total = 0;
  for (SQLSMALLINT type : {SQLSMALLINT{SQL_HANDLE_STMT}, SQLSMALLINT{SQL_HANDLE_DBC}}) {
    const bool statement = type == SQL_HANDLE_STMT;
    SQLHANDLE handle = statement ? statement_ : connection_;
    char16_t* sqlstate = statement ? statement_sqlstate_ : connection_sqlstate_;
    int32_t* native = statement ? &statement_native_ : &connection_native_;
    SQLINTEGER records = 0;
    if (!Succeeded(DiagnosticCount(api, type, handle, &records)) || records < 0) records = 0;
    for (SQLINTEGER record = 1; record <= records; ++record) {
      SQLINTEGER native_code = 0;
      char16_t message[kDiagMessageUnits];
      SQLSMALLINT length = 0;
      if (!Succeeded(api.GetDiagRecW(type, handle, static_cast<SQLSMALLINT>(record),
                                     reinterpret_cast<SQLWCHAR*>(sqlstate), &native_code,
                                     reinterpret_cast<SQLWCHAR*>(message), kDiagMessageUnits, &length))) {
        break;
      }
      sqlstate[5] = 0;
      *native = native_code;
      if (statement && SetsTimedOut(sqlstate)) SetBits(kTimedOut);
    }
    // Any record clears the bit here, time-outs included, which is stricter than the comparison in
    // ReportError.
    if (records > 0) ClearBits(statement ? kStatementReady : kConnected);
    // Adds the count the driver reported, even if reading stopped early at a record that could not
    // be fetched.
    total += static_cast<uint32_t>(records);
  }
  return total;
}

}  // namespace vantorel
