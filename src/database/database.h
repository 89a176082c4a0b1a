#pragma once
// One ODBC connection with exactly one statement handle: the dialect of the
// server behind it, a statement time-out, result judging and diagnostics.
//
// A Database belongs to one thread at a time and takes no lock. The only other
// thread that touches it is the statement watchdog, which sets the timed-out
// bit when it cancels a call; that is why the state byte is atomic.
//
// Besides its own statement a connection keeps prepared statements for the
// texts it sends again and again (ExecuteCached); see there for the rule on
// what may be cached.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "database/odbc/db_connect_params.h"
#include "database/odbc/odbc_environment.h"
#include "database/statements/constant_sql.h"
#include "database/statements/statement_cache.h"
#include "database/statements/statement_parameter.h"
#include "database/statements/transaction_state.h"

namespace NSquemot {
class GeneralLog;
}

namespace vantorel {

class TriggerList;

// The longest USE statement; a longer one is refused, never sent cut short.
inline constexpr std::size_t kUseStatementLimit = 255;

using NSquemot::GeneralLog;

// Message ids the database layer logs.
inline constexpr uint32_t kMsgStatementError = 1000080;
inline constexpr uint32_t kMsgConnectionError = 1000081;
inline constexpr uint32_t kMsgConnectionLost = 1000088;
inline constexpr uint32_t kMsgTooManyDiagnostics = 1000089;
inline constexpr uint32_t kMsgNoDiagnostics = 1000139;
inline constexpr uint32_t kMsgTransactionRolledBack = 1000955;
inline constexpr uint32_t kMsgDatabaseSwitchNeedsParams = 1000956;

class Database {
 public:
  // State bits.
  static constexpr uint8_t kConnected = 0x01;
  static constexpr uint8_t kStatementReady = 0x02;
  static constexpr uint8_t kDatabaseSelected = 0x04;
  static constexpr uint8_t kTimedOut = 0x08;
  static constexpr uint8_t kAsyncMode = 0x10;
  static constexpr uint8_t kDriverAsync = 0x20;
  static constexpr uint8_t kDriverNotification = 0x40;
  static constexpr uint8_t kStillExecuting = 0x80;

  explicit Database(const OdbcEnvironment& environment = ProcessOdbcEnvironment());
  // Builds the object and connects it (no explicit login); callers test
  // IsConnected.
  Database(DbConnectParams& params, const char16_t* database_name,
           const OdbcEnvironment& environment = ProcessOdbcEnvironment());
  virtual ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Connects with `params`, reaching `database_name` (null: the record's own
  // or its fallback). `user` and `password` (null: the record's login) are
  // counted in characters. Answers true when the connection is made and any
  // requested time-out is applied; logs nothing, callers report through
  // ReportError.
  [[nodiscard]] bool Connect(DbConnectParams& params, const char16_t* database_name, const char16_t* user = nullptr,
                             int user_length = 0, const char16_t* password = nullptr, int password_length = 0);
  // Frees whatever handles exist; a second call frees nothing.
  void Disconnect();

  bool IsConnected() const;
  // Usable: connected and the statement ready. Otherwise logs 1000088 (with a
  // log) and answers false.
  [[nodiscard]] bool CheckUsable(GeneralLog* log);
  bool IsNotSqlServer() const { return dialect_ != kDialectSqlServer; }
  bool NoDatabaseSelected() const { return (state() & kDatabaseSelected) == 0; }

  // Asynchronous execution and time-outs.
  [[nodiscard]] bool SetAsync(GeneralLog* log, bool on);
  [[nodiscard]] bool SetAsyncHandle(GeneralLog* log, bool remove);
  [[nodiscard]] bool SetTimeout(GeneralLog* log, uint32_t seconds);

  // Judges the code of a statement call the caller has just made. Exactly one
  // of `name` (UTF-16) and `text` (UTF-8) is normally given; either may be
  // null. A failure whose report marked the statement broken is followed by
  // a statement reset while the connection lives (see MendFailedStatement),
  // so that the next statement on the connection runs.
  [[nodiscard]] bool CheckResult(GeneralLog* log, SQLRETURN code, const char16_t* name, const char* text,
                                 bool no_data_fails, bool report_no_data);
  // The completion wait after a call answered SQL_STILL_EXECUTING.
  [[nodiscard]] bool WaitForCompletion(GeneralLog* log, const char16_t* name, const char* text, bool no_data_fails,
                                       bool report_no_data);

  // Logs the pending diagnostic records; answers how many were taken into
  // account.
  virtual uint32_t ReportError(GeneralLog* log, const char16_t* additional);
  uint32_t ReportErrorUtf8(GeneralLog* log, const char* text);
  // Reads every pending record without logging; answers their number.
  uint32_t CountDiagnostics();

  // Makes the statement reusable: soft (row count 1, parameters and columns
  // released, cursor closed) or, when asked or when that fails, hard (a new
  // statement handle, and every cached statement dropped).
  // A soft reset of a cached statement releases it and makes the
  // connection's own statement current again.
  [[nodiscard]] bool ResetStatement(GeneralLog* log, bool hard);

  // Runs a text the server sends again and again through its own prepared
  // statement, prepared at its first use on this connection: releases the
  // results of the text run before it (cursor and bound columns; parameters
  // bound before are replaced or let go), binds `parameters` (numbered from
  // 1) and executes. Afterwards the cached
  // statement is the current one: StatementHandle, BindCol, Fetch, EFetch,
  // NextSet and the rest read its results exactly as after ExecDirect, and
  // a failure is judged and logged the same way, under the text. It stays
  // current until ResetStatement, the next text run through Prepare,
  // ExecDirect or their narrow forms (which release it first) or the next
  // ExecuteCached; code that calls the driver on StatementHandle itself
  // resets the statement before running a text of its own on it, and changes
  // no statement attribute but the row count (SetRowCount).
  //
  // Only constant texts are cached (see ConstantSql): every value is a bound
  // parameter. The cache holds a bounded number of texts per connection
  // (SetStatementCacheCapacity) and goes with a hard reset, a time-out change
  // and the connection. Some texts run directly on the connection's own
  // statement instead, with the same bindings: the shape "{? = call f(?)}"
  // with exactly one argument (the driver binds it wrongly when prepared), on
  // a driver that executes asynchronously, and with a capacity of 0. Inside a
  // transaction a cached statement joins it like any other.
  [[nodiscard]] bool ExecuteCached(GeneralLog* log, ConstantSql sql, std::span<const StatementParameter> parameters);
  void SetStatementCacheCapacity(size_t capacity);

  // A statement of this connection for a caller that runs one text many
  // times with parameters and columns it binds once and keeps bound: set up
  // like a cached statement (the same time-out, watched) and prepared. The
  // caller calls the driver on it itself and judges the codes; it frees it
  // (the object does) before the connection goes, and keeps it no longer
  // than the connection's time-out stays. Null, without a report, when it
  // cannot be made (also on a driver that executes asynchronously): the
  // caller then takes its ordinary path, which reports.
  [[nodiscard]] std::unique_ptr<OwnedStatement> PrepareKeptStatement(ConstantSql sql);
  size_t cached_statements() const { return statement_cache_.size(); }

  // Freeing statement state.
  [[nodiscard]] bool CloseCursor(GeneralLog* log);
  [[nodiscard]] bool UnbindCols(GeneralLog* log);
  [[nodiscard]] bool ResetParams(GeneralLog* log);
  [[nodiscard]] bool SetRowCount(GeneralLog* log, uint32_t rows);
  // How many rows each bound parameter array holds for the next execution
  // of the connection's own statement; logs nothing.
  [[nodiscard]] bool SetParamSetSize(std::size_t rows);

  // Statement operations. Each checks that the object is usable (else logs
  // 1000088 and answers false without calling the driver), makes one call and
  // judges it, so that a failure is already logged when false comes back.
  [[nodiscard]] bool BindCol(GeneralLog* log, uint16_t column, int16_t c_type, void* buffer, int32_t buffer_length,
                             SQLLEN* indicator);
  [[nodiscard]] bool BindParam(GeneralLog* log, uint16_t number, int16_t c_type, int16_t sql_type, void* buffer,
                               int32_t buffer_length, uint32_t column_size, int16_t digits, int16_t direction,
                               SQLLEN* indicator);
  // SQL_NO_DATA (an UPDATE or DELETE that touched no row) counts as success.
  // Reads (part of) a column of the fetched row. SQL_NO_DATA answers true
  // and leaves `indicator` as it was.
  [[nodiscard]] bool GetData(GeneralLog* log, uint16_t column, int16_t c_type, void* buffer, SQLLEN buffer_length,
                             SQLLEN* indicator);
  [[nodiscard]] bool Execute(GeneralLog* log);
  [[nodiscard]] bool Prepare(GeneralLog* log, const char16_t* sql);
  [[nodiscard]] bool PrepareNarrow(GeneralLog* log, const char* sql);
  [[nodiscard]] bool ExecDirect(GeneralLog* log, const char16_t* sql);
  [[nodiscard]] bool ExecDirectNarrow(GeneralLog* log, const char* sql);
  // SQL_NO_DATA (no further row) answers false without a report.
  [[nodiscard]] bool Fetch(GeneralLog* log);
  // Fetches the next rowset (size set by SetRowCount) into the bound column
  // arrays. The counter and the status array are attached for this call only:
  // they are detached again whatever happened, so the statement never keeps
  // pointers into the caller's frame.
  [[nodiscard]] bool EFetch(GeneralLog* log, int32_t offset, SQLULEN* rows_fetched, SQLUSMALLINT* row_status);
  // Moves over `count` result sets; false without a report when there are
  // fewer. UINT32_MAX with no log drains every remaining set.
  [[nodiscard]] bool NextSet(GeneralLog* log, uint32_t count);
  // Moves over every remaining result set: true once they are all passed,
  // false (reported) when the driver answers an error for one, as for a
  // statement of a procedure that failed after the first set.
  [[nodiscard]] bool PassRemainingSets(GeneralLog* log);

  // Calls every procedure of `triggers` once for each of its keys, inside
  // the transaction open on this connection: a procedure takes the key
  // (bigint) and answers an integer, NULL or 0 to agree. True when all
  // agreed (also for an empty list, which sends nothing). A name outside
  // the identifier rule, a call that fails and an answer that vetoes log
  // 1000172 (a veto with " => (key)answer" after the call's text) and
  // answer false; a lost connection logs 1000088.
  [[nodiscard]] bool RunTriggerProcedures(const TriggerList& triggers, GeneralLog* log);

  // The explicit transaction open on this connection (see TransactionScope).
  TransactionState& transaction() { return transaction_; }

  const OdbcApi& Api() const { return *environment_.api; }
  SQLHDBC ConnectionHandle() const { return connection_; }
  SQLHSTMT StatementHandle() const { return statement_; }
  uint8_t state() const { return state_.load(std::memory_order_acquire); }
  uint8_t dialect() const { return dialect_; }
  uint32_t timeout_ms() const { return timeout_ms_; }
  const char16_t* statement_sqlstate() const { return statement_sqlstate_; }
  const char16_t* connection_sqlstate() const { return connection_sqlstate_; }
  int32_t statement_native() const { return statement_native_; }
  int32_t connection_native() const { return connection_native_; }

 protected:
  void SetBits(uint8_t bits) { state_.fetch_or(bits, std::memory_order_acq_rel); }
  void ClearBits(uint8_t bits) { state_.fetch_and(static_cast<uint8_t>(~bits), std::memory_order_acq_rel); }

 private:
  [[nodiscard]] bool OpenConnection(DbConnectParams& params, const std::u16string& database, const char16_t* user,
                                    int user_length, const char16_t* password, int password_length);
  [[nodiscard]] bool DetectDialect(DbConnectParams& params);
  void ReadCapabilities();
  // SQL Server: USE <name>; false when it fails or would not fit.
  [[nodiscard]] bool RunUseStatement(const std::u16string& name);
  // Reads the database the connection is on; false when it cannot.
  [[nodiscard]] bool ReadCurrentDatabase(std::u16string& name);
  // The last step of Connect: puts the stored time-out (or one requested
  // before connecting) into force on the new statement handle.
  [[nodiscard]] bool ApplyTimeout();
  // Registers the statement with the watchdog and sets the server-side
  // backstop; UnwatchStatement undoes both.
  [[nodiscard]] bool WatchStatement();
  void UnwatchStatement();
  // Reads the records of one handle into the given fields, logging at most
  // five; answers their number and how many were time-outs.
  void ReadDiagnostics(GeneralLog* log, SQLSMALLINT handle_type, const char16_t* additional, uint32_t* count,
                       uint32_t* timeouts);
  [[nodiscard]] bool SimpleCall(GeneralLog* log, SQLRETURN code, const char16_t* step);
  // CheckResult without the reset after a failure.
  [[nodiscard]] bool JudgeResult(GeneralLog* log, SQLRETURN code, const char16_t* name, const char* text,
                                 bool no_data_fails, bool report_no_data);
  // After a failed call: a statement that the error report marked broken is
  // made usable again (a hard reset, which lets go of its cursor, parameters,
  // columns and the cached statements) as long as the connection lives. A
  // failure that was not reported (no log) keeps its diagnostics for the
  // caller; a time-out, a cancel or a call still running leaves the statement
  // as it is.
  void MendFailedStatement();
  // Whether the driver reports the connection as dead.
  bool ConnectionIsDead();
  // The statement cache (database_cached_statements.cpp).
  // Sets a new statement handle up like the connection's own.
  [[nodiscard]] bool SetUpExtraStatement(SQLHSTMT handle);
  [[nodiscard]] bool UsesStatementCache(std::u16string_view text) const;
  [[nodiscard]] bool ExecuteUncached(GeneralLog* log, std::u16string_view text,
                                     std::span<const StatementParameter> parameters);
  // The entry of `text`, prepared and current; null (logged) on failure.
  StatementCache::Entry* EnterCachedStatement(GeneralLog* log, std::u16string_view text);
  [[nodiscard]] bool BindAll(GeneralLog* log, std::span<const StatementParameter> parameters);
  // Makes the connection's own statement current again, releasing the
  // cached one (cursor and columns); one that cannot be released leaves the
  // cache.
  void LeaveCachedStatement();
  // The same once the cached statement has been released.
  void ReturnToOwnStatement();
  // Frees every cached statement, the connection's own statement current.
  void DropStatementCache();

  OdbcEnvironment environment_;
  SQLHDBC connection_ = SQL_NULL_HDBC;
  // The statement every operation works on: the connection's own, or a
  // cached one between ExecuteCached and its release.
  SQLHSTMT statement_ = SQL_NULL_HSTMT;
  // The connection's own statement while a cached one is current.
  SQLHSTMT own_statement_ = SQL_NULL_HSTMT;
  bool cached_current_ = false;
  // SetRowCount changed the current cached statement's rowset size.
  bool cached_rowset_changed_ = false;
  StatementCache statement_cache_{environment_.api};
  std::atomic<uint8_t> state_{0};
  uint8_t dialect_ = kDialectUnknown;
  // The driver's connection is open, usable or not.
  bool driver_connected_ = false;
  uint32_t timeout_ms_ = 0;
  char16_t connection_sqlstate_[6] = {};
  char16_t statement_sqlstate_[6] = {};
  int32_t connection_native_ = 0;
  int32_t statement_native_ = 0;
  TransactionState transaction_;
};

}  // namespace vantorel
