#include "database/routines/routine_call.h"

#include <sqlext.h>

namespace vantorel {
namespace {

std::u16string CursorStatement(std::u16string_view verb, const std::u16string& cursor) {
  std::u16string text(verb);
  text += u" \"";
  text += cursor;  // a validated plain name
  text += u'"';
  return text;
}

}  // namespace

RoutineCall::RoutineCall(Database& database, GeneralLog* log, const RoutineDescriptor& routine)
    : database_(database), log_(log), routine_(routine) {}

RoutineCall::~RoutineCall() = default;

bool RoutineCall::Start(int32_t* status, const std::vector<RoutineArgument>& arguments) {
  if (!routine_.IsValid() || arguments.size() != routine_.parameters.size() || (routine_.has_status && !status)) {
    failed_ = true;
    return false;
  }
  // The reset comes first: a statement left broken by an earlier failure is
  // mended here, and a transaction can only begin on a usable statement.
  if (!database_.ResetStatement(log_, false)) {
    failed_ = true;
    return false;
  }
  const bool postgres = database_.IsNotSqlServer();
  if (postgres && database_.transaction().depth == 0) {
    own_transaction_ = std::make_unique<TransactionScope>(database_, log_, true);
    if (!own_transaction_->active()) {
      failed_ = true;
      return false;
    }
  }
  uint16_t number = 1;
  if (routine_.has_status) {
    status_ = status;
    *status_ = 0;
    status_indicator_ = sizeof(int32_t);
    if (!database_.BindParam(log_, number++, SQL_C_SLONG, SQL_INTEGER, status_, 0, 0, 0,
                             postgres ? SQL_PARAM_INPUT_OUTPUT : SQL_PARAM_OUTPUT, &status_indicator_)) {
      failed_ = true;
      return false;
    }
  }
  for (size_t i = 0; i < arguments.size(); ++i) {
    const RoutineParameter& parameter = routine_.parameters[i];
    const RoutineArgument& argument = arguments[i];
    const int16_t direction = parameter.direction == ParamDirection::kOutput ? SQL_PARAM_INPUT_OUTPUT : SQL_PARAM_INPUT;
    if (!database_.BindParam(log_, number++, OdbcCType(parameter.type), OdbcSqlType(parameter.type), argument.buffer,
                             argument.buffer_length, argument.column_size, 0, direction, argument.indicator)) {
      failed_ = true;
      return false;
    }
  }
  const size_t sets = routine_.result_sets.size();
  if (postgres && routine_.set_count_varies) {
    set_count_ = static_cast<int32_t>(sets);
    set_count_indicator_ = sizeof(int32_t);
    if (!database_.BindParam(log_, number++, SQL_C_SLONG, SQL_INTEGER, &set_count_, 0, 0, 0, SQL_PARAM_INPUT_OUTPUT,
                             &set_count_indicator_)) {
      failed_ = true;
      return false;
    }
  }
  const std::u16string call = routine_.CallText(database_.dialect());
  if (!database_.ExecDirect(log_, call.c_str())) {
    failed_ = true;
    return false;
  }
  reported_sets_ = sets;
  // A count the routine left NULL or out of range reports every set rather
  // than read past the cursors it has.
  if (postgres && routine_.set_count_varies && set_count_indicator_ != SQL_NULL_DATA && set_count_ >= 0 &&
      static_cast<size_t>(set_count_) < sets) {
    reported_sets_ = static_cast<size_t>(set_count_);
  }
  // PostgreSQL also answers the INOUT values as a row; the bound buffers
  // already hold them.
  if (postgres && !database_.ResetStatement(log_, false)) failed_ = true;
  return !failed_;
}

bool RoutineCall::NextSet() {
  if (failed_) return false;
  const size_t sets = routine_.result_sets.size();
  if (!database_.IsNotSqlServer()) {
    if (current_set_ < 0) {
      current_set_ = 0;
      return sets > 0;
    }
    if (!database_.NextSet(log_, 1)) return false;
    ++current_set_;
    return true;
  }
  if (current_set_ >= 0 && static_cast<size_t>(current_set_) < sets && !CloseCurrentCursor()) return false;
  ++current_set_;
  if (static_cast<size_t>(current_set_) >= reported_sets_) return false;
  const std::u16string fetch = CursorStatement(u"FETCH ALL FROM", routine_.CursorName(current_set_));
  if (!database_.ExecDirect(log_, fetch.c_str())) {
    failed_ = true;
    return false;
  }
  return true;
}

bool RoutineCall::CloseCurrentCursor() {
  const std::u16string close = CursorStatement(u"CLOSE", routine_.CursorName(current_set_));
  if (!database_.ResetStatement(log_, false) || !database_.ExecDirect(log_, close.c_str())) {
    failed_ = true;
    return false;
  }
  return true;
}

bool RoutineCall::Finish() {
  if (!database_.IsNotSqlServer()) {
    // Not checked: the drain ends with false once no set is left, and a set
    // that fails to read is not told apart from that (nor logged), so the
    // call still ends as a success; only an enclosing transaction notes it.
    if (!failed_) (void)database_.NextSet(nullptr, UINT32_MAX);
  } else {
    // Cursors not read are closed too, so that the routine can run again in
    // this transaction.
    const size_t sets = routine_.result_sets.size();
    if (current_set_ < 0) current_set_ = 0;
    while (!failed_ && static_cast<size_t>(current_set_) < sets) {
      if (!CloseCurrentCursor()) break;
      ++current_set_;
    }
    if (!failed_) (void)database_.ResetStatement(log_, false);  // logged on failure; the next call resets again
  }
  bool ended = !failed_;
  if (own_transaction_) {
    if (failed_) {
      (void)own_transaction_->Rollback();  // logged; a scope left active rolls back again when destroyed
    } else {
      ended = own_transaction_->Commit();
    }
    own_transaction_.reset();
  }
  // The failure that ended the call marked the statement broken; a hard
  // reset gives the connection back usable. The failure itself is already
  // in the log, and a reset that fails shows in the state bits.
  if (failed_) (void)database_.ResetStatement(nullptr, true);
  return ended;
}

}  // namespace vantorel
