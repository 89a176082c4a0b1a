#include "database/statements/transaction_scope.h"

#include <algorithm>

#include "database/odbc/odbc_result.h"
#include "database/statements/database_call_hook.h"
#include "foundation/log/general_log.h"

namespace vantorel {
namespace {

constexpr char16_t kBeginText[] = u"BEGIN TRAN ";
constexpr char16_t kCommitStep[] = u"COMMIT TRAN";
constexpr char16_t kRollbackText[] = u"ROLLBACK TRAN";
constexpr size_t kRollbackBufferLength = 46;

SQLPOINTER AutocommitValue(SQLULEN value) { return reinterpret_cast<SQLPOINTER>(value); }

}  // namespace

TransactionScope::TransactionScope(Database& database, GeneralLog* log, bool begin_now)
    : database_(&database), log_(log) {
  if (begin_now) (void)Begin();  // a failure is logged and leaves the scope inactive: callers test active()
}

TransactionScope::TransactionScope(Database& database, bool begin_now)
    : TransactionScope(database, nullptr, begin_now) {}

TransactionScope::~TransactionScope() {
  // Nothing below logs: a failed rollback on the way out shows only in the
  // connection's state bits.
  log_ = nullptr;
  if (active_) (void)Rollback();
  if (link_) {
    link_->active_ = false;
    ClearTransactionChain(link_->link_);
  }
}

void ClearTransactionChain(TransactionScope* scope) {
  for (; scope; scope = scope->link_) scope->active_ = false;
}

bool TransactionScope::SetName(std::u16string_view name) {
  std::fill(std::begin(name_), std::end(name_), u'\0');
  if (name.size() > kMaxNameLength) return false;
  std::copy(name.begin(), name.end(), name_);
  return true;
}

bool TransactionScope::Begin() {
  if (active_) return true;
  return database_->IsNotSqlServer() ? BeginThroughDriver() : BeginOnServer();
}

bool TransactionScope::Commit() {
  TransactionState& transaction = database_->transaction();
  if (active_ && transaction.depth != 0 && transaction.failed) return RollBackFailedTransaction();
  return database_->IsNotSqlServer() ? CommitThroughDriver() : CommitOnServer();
}

bool TransactionScope::Rollback() {
  if (!active_) return true;
  return database_->IsNotSqlServer() ? RollbackThroughDriver() : RollbackOnServer(true);
}

bool TransactionScope::RollBackFailedTransaction() {
  const bool rolled_back = database_->IsNotSqlServer() ? RollbackThroughDriver() : RollbackOnServer(false);
  if (rolled_back && log_) log_->LogText(kMsgTransactionRolledBack, nullptr);
  return false;
}

// SQL Server: the transaction texts, nesting kept by the server.

bool TransactionScope::BeginOnServer() {
  if (!database_->ExecDirect(log_, kBeginText)) {
    (void)database_->ResetStatement(log_, false);  // already failing; a failed reset is logged
    return false;
  }
  ++database_->transaction().depth;
  active_ = true;
  return true;
}

bool TransactionScope::CommitOnServer() {
  TransactionState& transaction = database_->transaction();
  const bool outermost = transaction.depth <= 1;
  if (outermost) PassDatabaseCallPoint(DatabaseCallPoint::kCommit);
  if (!database_->ExecDirectNarrow(log_, "COMMIT TRAN")) return false;
  if (outermost) PassDatabaseCallPoint(DatabaseCallPoint::kCommitted);
  if (transaction.depth > 1) {
    --transaction.depth;
  } else {
    transaction.End();
  }
  active_ = false;
  return true;
}

bool TransactionScope::RollbackOnServer(bool named) {
  char16_t statement[kRollbackBufferLength] = {};
  std::copy(std::begin(kRollbackText), std::end(kRollbackText) - 1, statement);
  if (named && name_[0] != u'\0') {
    constexpr size_t kPrefix = std::size(kRollbackText) - 1;
    statement[kPrefix] = u' ';
    std::copy(std::begin(name_), std::end(name_), statement + kPrefix + 1);
  }
  if (!database_->ExecDirect(log_, statement)) {
    (void)database_->ResetStatement(log_, false);  // already failing; a failed reset is logged
    return false;
  }
  // A rollback ends every nesting level on the server.
  database_->transaction().End();
  active_ = false;
  return true;
}

// PostgreSQL: autocommit off while a transaction is open, ended by the driver.

bool TransactionScope::BeginThroughDriver() {
  if (!database_->IsConnected()) {
    if (log_) log_->LogText(kMsgConnectionLost, nullptr);
    return false;
  }
  TransactionState& transaction = database_->transaction();
  if (transaction.depth == 0) {
    if (!Succeeded(database_->Api().SetConnectAttrW(database_->ConnectionHandle(), SQL_ATTR_AUTOCOMMIT,
                                                    AutocommitValue(SQL_AUTOCOMMIT_OFF), SQL_IS_UINTEGER))) {
      database_->ReportError(log_, kBeginText);
      (void)database_->ResetStatement(log_, false);  // already failing; a failed reset is logged
      return false;
    }
    transaction.failed = false;
  }
  ++transaction.depth;
  active_ = true;
  return true;
}

bool TransactionScope::CommitThroughDriver() {
  if (!database_->IsConnected()) {
    if (log_) log_->LogText(kMsgConnectionLost, nullptr);
    return false;
  }
  // A scope that never began has nothing of its own to commit, and must not
  // end a transaction an outer scope opened.
  if (!active_) return true;
  TransactionState& transaction = database_->transaction();
  if (transaction.depth == 0) {
    // Another scope on this connection rolled the transaction back.
    if (log_) log_->LogText(kMsgTransactionRolledBack, nullptr);
    return false;
  }
  if (transaction.depth > 1) {
    --transaction.depth;
    active_ = false;
    return true;
  }
  PassDatabaseCallPoint(DatabaseCallPoint::kCommit);
  if (!EndThroughDriver(SQL_COMMIT, kCommitStep)) return false;
  PassDatabaseCallPoint(DatabaseCallPoint::kCommitted);
  transaction.End();
  active_ = false;
  return true;
}

bool TransactionScope::RollbackThroughDriver() {
  TransactionState& transaction = database_->transaction();
  if (transaction.depth == 0) {
    // Already rolled back by another scope on this connection.
    active_ = false;
    return true;
  }
  // Tried also on a connection marked unusable (a failed commit reports on
  // the connection handle): the rollback is what such a connection needs.
  if (database_->ConnectionHandle() == SQL_NULL_HDBC) {
    if (log_) log_->LogText(kMsgConnectionLost, nullptr);
    return false;
  }
  if (!EndThroughDriver(SQL_ROLLBACK, kRollbackText)) {
    (void)database_->ResetStatement(log_, false);  // already failing; a failed reset is logged
    return false;
  }
  transaction.End();
  active_ = false;
  return true;
}

bool TransactionScope::EndThroughDriver(SQLSMALLINT completion, const char16_t* step) {
  const OdbcApi& api = database_->Api();
  const SQLHDBC connection = database_->ConnectionHandle();
  // Reported also without a log, so that the state bits show the failure.
  if (!Succeeded(api.EndTran(SQL_HANDLE_DBC, connection, completion))) {
    database_->ReportError(log_, step);
    return false;
  }
  if (!Succeeded(
          api.SetConnectAttrW(connection, SQL_ATTR_AUTOCOMMIT, AutocommitValue(SQL_AUTOCOMMIT_ON), SQL_IS_UINTEGER))) {
    database_->ReportError(log_, step);
    return false;
  }
  return true;
}

}  // namespace vantorel
