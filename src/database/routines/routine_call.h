#pragma once
// One call of a stored routine through its descriptor, the same on both
// dialects: bind, Start, read each result set after NextSet, then Finish,
// after which the status and the output buffers hold their values.
//
// On PostgreSQL the call runs in a transaction (its own when the connection
// has none open): after CALL, each result set is read with
// FETCH ALL FROM "<cursor>" and its cursor is closed before the next, so the
// routine may run again in the same transaction. On SQL Server the sets come
// one after another through SQLMoreResults and the driver fills the status
// and the outputs once the last one has been passed.
#include <cstdint>
#include <memory>
#include <vector>

#include "database/database.h"
#include "database/routines/routine_descriptor.h"
#include "database/statements/transaction_scope.h"

namespace vantorel {

// The buffer of one parameter, in the descriptor's order.
struct RoutineArgument {
  void* buffer = nullptr;
  int32_t buffer_length = 0;
  uint32_t column_size = 0;
  SQLLEN* indicator = nullptr;
};

class RoutineCall {
 public:
  RoutineCall(Database& database, GeneralLog* log, const RoutineDescriptor& routine);
  ~RoutineCall();
  RoutineCall(const RoutineCall&) = delete;
  RoutineCall& operator=(const RoutineCall&) = delete;

  // Binds `status` (when the routine has one) and `arguments` (one per
  // parameter), then runs the call. False, logged, on any failure.
  [[nodiscard]] bool Start(int32_t* status, const std::vector<RoutineArgument>& arguments);
  // Makes the next result set current (the first after Start); false when
  // reading it failed or there is none left.
  [[nodiscard]] bool NextSet();
  // Passes what is left, then commits the call's own transaction. False when
  // anything failed; the own transaction is then rolled back.
  [[nodiscard]] bool Finish();

 private:
  [[nodiscard]] bool CloseCurrentCursor();

  Database& database_;
  GeneralLog* log_;
  const RoutineDescriptor& routine_;
  std::unique_ptr<TransactionScope> own_transaction_;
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

}  // namespace vantorel
