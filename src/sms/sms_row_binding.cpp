/*
 * Turns the values of a row into bound arguments for a routine call and logs rows that could not
 * be written. Each adder takes a fresh slot through Next, stores the value there, points the
 * argument's buffer and indicator into the slot and appends the argument, so the order of the
 * calls is the order of the arguments. The object must outlive the call that reads arguments().
 * Text, binary and byte values take a different form on each of the two database kinds.
 */
#include "sms/sms_row_binding.h"

#include <algorithm>

#include "database/statements/local_timestamp.h"

namespace vantorel {

// For id 42 a refusal with status 3 logs "42[3]" and a failure logs "42"; a negative status shows
// as its unsigned 32-bit value.
void LogSmsRowFailure(SMSSpooler& spooler, uint32_t message, int64_t id, SMSSpooler::RowWrite result, int32_t status) {
  if (spooler.log() == nullptr || result == SMSSpooler::RowWrite::kBusy) return;
  std::string detail = std::to_string(id);
  if (result == SMSSpooler::RowWrite::kRefused) detail += "[" + std::to_string(static_cast<uint32_t>(status)) + "]";
  (void)spooler.log()->LogText(message, detail.c_str());
}

// The argument keeps a bare address inside the slot, so no more slots may be added than the
// constructor reserved: growing the vector would leave earlier arguments pointing at freed memory.
SmsRowValues::Slot& SmsRowValues::Next(RoutineArgument& argument) {
  Slot& slot = slots_.emplace_back();
  argument.indicator = &slot.indicator;
  return slot;
}

void SmsRowValues::BigInt(int64_t value, bool null) {
  RoutineArgument argument;
  Slot& slot = Next(argument);
  slot.big = value;
  slot.indicator = null ? SQL_NULL_DATA : 0;
  argument.buffer = &slot.big;
  arguments_.push_back(argument);
}

void SmsRowValues::Timestamp(SmsFileTime time, bool zero_is_null) {
  RoutineArgument argument;
  Slot& slot = Next(argument);
  slot.stamp = SmsTimestampOf(time);
  // The indicator alone decides on NULL; the stamp is converted either way. Without zero_is_null a
  // time of 0 goes out as a real timestamp.
  slot.indicator = zero_is_null && time == 0 ? SQL_NULL_DATA : 0;
  argument.buffer = &slot.stamp;
  argument.column_size = kTimestampParameterSize;
  argument.digits = kTimestampParameterDigits;
  arguments_.push_back(argument);
}

void SmsRowValues::NarrowText(const std::string* text, uint32_t width) {
  RoutineArgument argument;
  Slot& slot = Next(argument);
  if (text == nullptr) {
    slot.indicator = SQL_NULL_DATA;
  } else if (postgres_) {
    // Each byte becomes the unit of the same number, and comes back so.
    slot.wide.resize(text->size());
    // The cast through unsigned char keeps bytes above 127 from being sign-extended: 0xE9 becomes
    // 0x00E9, not 0xFFE9.
    std::transform(text->begin(), text->end(), slot.wide.begin(),
                   [](char c) { return static_cast<char16_t>(static_cast<unsigned char>(c)); });
    slot.indicator = static_cast<SQLLEN>(slot.wide.size() * sizeof(char16_t));
  } else {
    slot.narrow = *text;
    slot.narrow.push_back('\0');
    // The terminator is counted in the length: "abc" is sent as 4 bytes here, but as 3 units, 6
    // bytes, in the wide form above.
    slot.indicator = static_cast<SQLLEN>(slot.narrow.size());
  }
  if (postgres_) {
    // Taken only once the string has its final size, since growing it may move its characters.
    argument.buffer = slot.wide.data();
    argument.buffer_length = static_cast<int32_t>(slot.wide.size() * sizeof(char16_t));
    // Null or empty text would give a column size of 0, so 1 is the least that is passed.
    argument.column_size = static_cast<uint32_t>(std::max<size_t>(slot.wide.size(), 1));
  } else {
    argument.buffer = slot.narrow.data();
    argument.buffer_length = static_cast<int32_t>(slot.narrow.size());
    argument.column_size = width;
    argument.c_type = SQL_C_CHAR;
    argument.sql_type = SQL_VARCHAR;
  }
  arguments_.push_back(argument);
}

void SmsRowValues::WideText(const std::u16string* text, uint32_t width) {
  RoutineArgument argument;
  Slot& slot = Next(argument);
  if (text == nullptr) {
    slot.indicator = SQL_NULL_DATA;
  } else {
    slot.wide = *text;
    // The indicator is in bytes, not units: "ab" gives 6 with the terminator and 4 without it.
    if (!postgres_) slot.wide.push_back(u'\0');
    slot.indicator = static_cast<SQLLEN>(slot.wide.size() * sizeof(char16_t));
  }
  argument.buffer = slot.wide.data();
  argument.buffer_length = static_cast<int32_t>(slot.wide.size() * sizeof(char16_t));
  argument.column_size = postgres_ ? static_cast<uint32_t>(std::max<size_t>(slot.wide.size(), 1)) : width;
  arguments_.push_back(argument);
}

void SmsRowValues::Binary(const std::vector<uint8_t>* bytes, uint32_t width) {
  RoutineArgument argument;
  Slot& slot = Next(argument);
  if (bytes == nullptr) {
    slot.indicator = SQL_NULL_DATA;
  } else {
    // The string serves as a plain byte buffer here; zero bytes are kept and no terminator is
    // added, so the indicator is the exact byte count.
    slot.narrow.assign(bytes->begin(), bytes->end());
    slot.indicator = static_cast<SQLLEN>(slot.narrow.size());
  }
  argument.buffer = slot.narrow.data();
  argument.buffer_length = static_cast<int32_t>(slot.narrow.size());
  argument.column_size = postgres_ ? static_cast<uint32_t>(std::max<size_t>(slot.narrow.size(), 1)) : width;
  if (!postgres_) argument.sql_type = SQL_VARBINARY;
  arguments_.push_back(argument);
}

void SmsRowValues::Byte(uint8_t value, bool null) {
  RoutineArgument argument;
  Slot& slot = Next(argument);
  slot.indicator = null ? SQL_NULL_DATA : 0;
  // A signed 16-bit value holds the whole range 0 to 255, so a status of 255 stays positive.
  if (postgres_) {
    slot.small = value;
    argument.buffer = &slot.small;
  } else {
    slot.byte = value;
    argument.buffer = &slot.byte;
    argument.c_type = SQL_C_UTINYINT;
    argument.sql_type = SQL_TINYINT;
  }
  arguments_.push_back(argument);
}

void SmsRowValues::Bit(bool value) {
  RoutineArgument argument;
  Slot& slot = Next(argument);
  // The slot's indicator stays at its initial 0, so a bit is never NULL.
  slot.bit = value ? 1 : 0;
  argument.buffer = &slot.bit;
  arguments_.push_back(argument);
}

}  // namespace vantorel
