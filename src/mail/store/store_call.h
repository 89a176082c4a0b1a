#pragma once
// The one way every mail-store operation runs its procedure on the session's
// store connection: the call through the routine's descriptor (the twin on
// PostgreSQL, the routine's own call text on SQL Server), the columns bound
// by the operation, then the success exit, which leaves the statement clean
// and judges the return value, or the failure exit, which leaves a clean
// statement or a new handle.
//
// Every step is checked against the connection first (1000088) and
// reported under its own name ("BindParam", the call text, "BindCol",
// "CloseCursor"); a non-zero return value logs 1021235 with the SQL Server
// call text on both dialects, so that the log reads the same whatever the
// database.
#include <sql.h>

#include <cstdint>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/routines/routine_call.h"
#include "database/routines/routine_descriptor.h"
#include "definitions/system_procedures/mail_procedures.h"

namespace vantorel {

// The message a non-zero return value of a store procedure logs.
inline constexpr std::uint32_t kMsgStoreProcedureFailed = 1021235;

class StoreCall {
 public:
  StoreCall(Database& database, GeneralLog* log, const RoutineDescriptor& routine);
  StoreCall(const StoreCall&) = delete;
  StoreCall& operator=(const StoreCall&) = delete;

  // Binds `arguments` (after the return value when the routine has one) and
  // runs the call; on failure the failure exit has run.
  [[nodiscard]] bool Run(const std::vector<RoutineArgument>& arguments);
  // Makes the next result set current (the first after Run).
  [[nodiscard]] bool NextSet();
  [[nodiscard]] bool BindColumn(std::uint16_t column, std::int16_t c_type, void* buffer, std::int32_t buffer_length,
                                SQLLEN* indicator);
  // The success exit: the rest of the call passed, the statement released
  // (a failed close reported as "CloseCursor" and the statement reset).
  // Answers whether the return value, when the routine has one, is 0.
  bool Succeed();
  // The failure exit; answers false.
  bool Fail();

  Database& database() { return database_; }
  GeneralLog* log() const { return log_; }

 private:
  Database& database_;
  GeneralLog* log_;
  const RoutineDescriptor& routine_;
  RoutineCall call_;
  std::int32_t status_ = 0;
  bool columns_bound_ = false;
  bool ended_ = false;
};

// Arguments as the store binds them.
RoutineArgument StoreBigInt(std::int64_t& value);
RoutineArgument StoreBit(std::uint8_t& value);
// A zero-terminated narrow text of at most 512 bytes in a 513-byte buffer,
// declared in the instance's text type with its length in bytes.
RoutineArgument StoreNarrowText(char* text, bool unicode_database);
// A zero-terminated UTF-16 text, always bound wide; only the declared type
// follows the instance's text type.
RoutineArgument StoreWideText(std::u16string& text, bool unicode_database);
RoutineArgument StoreTimestamp(SQL_TIMESTAMP_STRUCT& value);

}  // namespace vantorel
