#pragma once
// One call of a stored routine through its descriptor, the same on both
// dialects: bind, Start, read each result set after NextSet, then Finish,
// after which the status and the output buffers hold their values.
//
// On PostgreSQL a procedure's call and the reading of its first cursor go
// out as one batch, "CALL p(?,?,NULL,NULL);FETCH ALL FROM "p_1"", and the
// further cursors as a second one when the caller moves to the second set:
// the driver withholds every set of a batch in which one statement fails,
// so a failing later cursor would otherwise also take the sets before it.
// A caller to whom any failing set fails the whole call may have every
// cursor fetched in the first batch instead (FetchAllSetsAtOnce).
// Every set is read whole by its FETCH ALL (a set with a row limit by its
// FETCH <n>, the rest closed unread) before anything commits. Without
// a transaction open on the connection, a routine with at most one set runs
// in the batch's own implicit transaction, which commits with it; one with
// more sets runs in a transaction of its own, begun by the driver in front
// of the first batch and committed at the end of the second. Inside the caller's transaction
// the call joins it, and each cursor is closed in the batch that reads it,
// so the routine may run again in that transaction. A set-returning
// function is one SELECT, with no transaction of its own; a counted one two
// SELECTs in one batch, the count of its rows and the rows. A call that is one
// statement (a set-returning function, a procedure without result sets)
// runs from the connection's cache of prepared statements.
//
// On SQL Server the sets come one after another through SQLMoreResults and
// the driver fills the status and the outputs once the last one has been
// passed.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/routines/routine_descriptor.h"
#include "database/statements/statement_parameter.h"
#include "database/statements/transaction_scope.h"

namespace vantorel {

// The buffer of one parameter, in the descriptor's order.
struct RoutineArgument {
  void* buffer = nullptr;
  int32_t buffer_length = 0;
  uint32_t column_size = 0;
  SQLLEN* indicator = nullptr;
  // When not 0, the SQL type (and decimal digits) bound in place of the
  // descriptor's: a text stored in a narrow column, a timestamp with its
  // fraction.
  int16_t sql_type = 0;
  int16_t digits = 0;
  // When not 0, the C type of the buffer in place of the descriptor's: a
  // narrow text, a byte.
  int16_t c_type = 0;
};

// How a call binds `argument` for `parameter`: the argument's own types
// and sizes where it gives them, the descriptor's otherwise; an output
// goes both ways.
[[nodiscard]] StatementParameter BindingOf(const RoutineParameter& parameter, const RoutineArgument& argument);

// What the status holds when the call goes out. A routine that ends
// without setting its status hands the value back unchanged (PostgreSQL
// binds the status input/output; SQL Server's driver writes it only when
// the routine returns), so a caller that sends a marker of its own can tell
// a routine that did not finish its work from one that answered.
enum class RoutineStatusIn : uint8_t {
  kZero,     // the status is set to 0 first
  kCallers,  // the caller's value goes out as it is
};

class RoutineCall {
 public:
  RoutineCall(Database& database, GeneralLog* log, const RoutineDescriptor& routine);
  ~RoutineCall();
  RoutineCall(const RoutineCall&) = delete;
  RoutineCall& operator=(const RoutineCall&) = delete;

  // Binds `status` (when the routine has one; see RoutineStatusIn for its
  // value going out) and `arguments` (one per parameter; the trailing
  // defaulted ones may be left out), then runs the call. False, logged, on
  // any failure.
  [[nodiscard]] bool Start(int32_t* status, const std::vector<RoutineArgument>& arguments,
                           RoutineStatusIn status_in = RoutineStatusIn::kZero);
  // Before Start, for a caller that reads every set and fails as a whole
  // when any of them fails: on PostgreSQL the further cursors are fetched
  // (and the call's own transaction committed) in the call's batch, one
  // round trip instead of two, and a failing cursor fails Start, taking the
  // sets before it along. A routine whose data decides its set count keeps
  // the second batch.
  void FetchAllSetsAtOnce() { all_sets_at_once_ = true; }
  // Makes the next result set current (the first after Start); false when
  // reading it failed or there is none left.
  [[nodiscard]] bool NextSet();
  // Passes what is left, then commits the call's own transaction. False when
  // anything failed; the own transaction is then rolled back and nothing of
  // the call is committed.
  [[nodiscard]] bool Finish();

 private:
  // Binds `parameters` on the connection's own statement and runs `call`.
  [[nodiscard]] bool BindAndExecute(const std::u16string& call, std::span<const StatementParameter> parameters);
  // Sends one statement text on a freshly reset statement; marks the call
  // failed when it fails.
  [[nodiscard]] bool Send(const std::u16string& text);
  [[nodiscard]] bool NextPostgresSet();
  [[nodiscard]] bool FinishPostgres();

  Database& database_;
  GeneralLog* log_;
  const RoutineDescriptor& routine_;
  // PostgreSQL: the caller's transaction was open at Start.
  bool joined_ = false;
  // PostgreSQL: the call's own transaction, for a routine whose cursors
  // outlive the first batch.
  std::optional<TransactionScope> own_transaction_;
  // PostgreSQL: the batch reading the cursors after the first went out
  // (with the call's own batch, when every set is fetched at once).
  bool rest_sent_ = false;
  bool all_sets_at_once_ = false;
  int32_t* status_ = nullptr;
  SQLLEN status_indicator_ = 0;
  // What a routine whose set count varies answered on PostgreSQL.
  int32_t set_count_ = 0;
  SQLLEN set_count_indicator_ = 0;
  // How many of the cursors the caller is given; the rest are closed unread.
  size_t reported_sets_ = 0;
  // The result set current now: -1 before the first.
  int64_t current_set_ = -1;
  bool failed_ = false;
};

// Runs `routine` once with `arguments`, its status into `status`, and lets
// the statement go: a status other than 0 has the connection report the
// routine's diagnostics first (the release would drop them), and the
// statement is reset when the call or the release failed (logged). False
// when the call failed; the connection has reported why.
[[nodiscard]] bool CallRoutineOnce(Database& connection, GeneralLog* log, const RoutineDescriptor& routine,
                                   const std::vector<RoutineArgument>& arguments, int32_t& status);

}  // namespace vantorel
