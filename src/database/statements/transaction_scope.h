#pragma once
// The guard for one explicit transaction on one Database. A scope that goes
// away while its transaction is still open rolls it back without logging.
//
// On SQL Server the transaction runs through "BEGIN TRAN ", "COMMIT TRAN" and
// "ROLLBACK TRAN[ name]" and nests on the server. On PostgreSQL, which knows
// none of these texts, it runs through the driver: autocommit off at the
// outermost begin, SQLEndTran at the outermost end.
//
// Nesting on PostgreSQL follows SQL Server's, so that code written for one
// behaves the same on the other: a second scope begun on a connection whose
// transaction is open joins that transaction. Its commit only ends its part
// (nothing is sent, nothing becomes visible); the outermost scope's commit
// commits everything. A rollback by any scope rolls back the whole
// transaction, and a scope still active after that fails its commit.
//
// A transaction in which any statement failed never commits: whichever scope
// commits it rolls it back instead, logs 1000955 and answers false. (Until
// then SQL Server undoes only the failed statement, and the statements after
// it run; PostgreSQL fails every statement after it, since the connection
// runs without the driver's per-statement savepoints.)
//
// A scope is used by the thread using its Database; nothing is locked.
#include <cstddef>
#include <string_view>

#include "database/database.h"

namespace vantorel {

class TransactionScope {
 public:
  // The longest transaction name, so that "ROLLBACK TRAN <name>" fits its
  // 46-character statement.
  static constexpr size_t kMaxNameLength = 31;

  TransactionScope(Database& database, GeneralLog* log, bool begin_now);
  TransactionScope(Database& database, bool begin_now);
  ~TransactionScope();
  TransactionScope(const TransactionScope&) = delete;
  TransactionScope& operator=(const TransactionScope&) = delete;

  // Opens the transaction; an active scope sends nothing.
  [[nodiscard]] bool Begin();
  // Commits; also sent for a scope that was never begun. On failure the scope
  // stays active, so that its destruction rolls back.
  [[nodiscard]] bool Commit();
  // Rolls back; an inactive scope sends nothing. On failure the scope stays
  // active.
  [[nodiscard]] bool Rollback();

  bool active() const { return active_; }
  // The next scope of a chain whose transactions end with this one.
  void set_link(TransactionScope* link) { link_ = link; }
  // Names the transaction in the rollback statement (SQL Server); false, and
  // no name, when it is longer than kMaxNameLength.
  [[nodiscard]] bool SetName(std::u16string_view name);

  friend void ClearTransactionChain(TransactionScope* scope);

 private:
  [[nodiscard]] bool BeginOnServer();
  [[nodiscard]] bool CommitOnServer();
  [[nodiscard]] bool RollbackOnServer(bool named);
  [[nodiscard]] bool BeginThroughDriver();
  [[nodiscard]] bool CommitThroughDriver();
  [[nodiscard]] bool RollbackThroughDriver();
  // Ends the driver's transaction and turns autocommit back on.
  [[nodiscard]] bool EndThroughDriver(SQLSMALLINT completion, const char16_t* step);
  // Rolls back a transaction in which a statement failed; answers false.
  [[nodiscard]] bool RollBackFailedTransaction();

  Database* database_;
  GeneralLog* log_;
  bool active_ = false;
  TransactionScope* link_ = nullptr;
  char16_t name_[kMaxNameLength + 1] = {};
};

// Clears the active flag of `scope` and of every scope its links reach.
void ClearTransactionChain(TransactionScope* scope);

}  // namespace vantorel
