#pragma once
// What the row writes of messages and folders share: the bound forms of
// their values and the messages of a failed write.
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/routines/routine_call.h"
#include "sms/sms_spooler.h"
#include "sms/sms_time.h"

namespace vantorel {

// Logs `message` with "<id>[<status>]" when the routine answered a status,
// else with the id alone; nothing for a busy store.
void LogSmsRowFailure(SMSSpooler& spooler, uint32_t message, int64_t id, SMSSpooler::RowWrite result, int32_t status);

// The values of one call, kept where the driver reads them until the call
// ends. Slots are reserved up front, so their addresses hold.
class SmsRowValues {
 public:
  SmsRowValues(bool postgres, size_t count) : postgres_(postgres) {
    slots_.reserve(count);
    arguments_.reserve(count);
  }

  bool postgres() const { return postgres_; }
  const std::vector<RoutineArgument>& arguments() const { return arguments_; }

  void BigInt(int64_t value, bool null = false);
  // A timestamp with milliseconds; NULL when `time` is 0 and `zero_is_null`.
  void Timestamp(SmsFileTime time, bool zero_is_null);
  // Narrow text of a column of `width` characters. SQL Server receives the
  // bytes with their terminator; PostgreSQL, which refuses a NUL in text,
  // the characters alone.
  void NarrowText(const std::string* text, uint32_t width);
  void WideText(const std::u16string* text, uint32_t width);
  void Binary(const std::vector<uint8_t>* bytes, uint32_t width);
  // An unsigned byte: TinyInt on SQL Server, SmallInt on PostgreSQL.
  void Byte(uint8_t value, bool null = false);
  void Bit(bool value);

 private:
  struct Slot {
    int64_t big = 0;
    int16_t small = 0;
    uint8_t byte = 0;
    unsigned char bit = 0;
    SQL_TIMESTAMP_STRUCT stamp{};
    std::string narrow;
    std::u16string wide;
    SQLLEN indicator = 0;
  };
  Slot& Next(RoutineArgument& argument);

  bool postgres_;
  std::vector<Slot> slots_;
  std::vector<RoutineArgument> arguments_;
};

}  // namespace vantorel
