// Values as ODBC parameters of the save procedures and as result columns of
// the read procedures. Text travels as UTF-16 (SQL_C_WCHAR), bin as raw
// bytes (SQL_C_BINARY); their lengths count bytes, a text's without its
// terminator.
#include <sqlext.h>

#include <algorithm>
#include <cstring>

#include "database/database.h"
#include "database/routines/routine_call.h"
#include "definitions/definition_context.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/document_type.h"
#include "documents/field_value_types.h"
#include "documents/typed_field_value.h"
#include "server_core/settings/server_settings.h"
#include "server_core/settings/settings_flags.h"

namespace vantorel {
namespace {

struct ParameterType {
  SQLSMALLINT c_type = 0;
  SQLSMALLINT sql_type = 0;
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;
};

// Grows `capacity` geometrically until it holds `needed` bytes.
std::size_t GrownCapacity(std::size_t capacity, std::size_t needed) {
  std::size_t grown = std::max<std::size_t>(capacity, kBinPieceBytes);
  while (grown < needed) grown *= 2;
  return grown;
}

// ReadColumnOf for a field of `type`, `scale` and `length`; the inline
// types need no length.
TypedFieldValue::ReadColumn ReadColumnFor(std::uint8_t type, std::uint16_t scale, std::uint32_t length) {
  if (type == data_type::kText || type == data_type::kBin) return {0, 0, true};
  if (IsWholeNumber(type, scale)) return {SQL_C_SBIGINT, 8, false};
  if (IsScaledNumber(type, scale)) return {SQL_C_DOUBLE, 8, false};
  if (type == data_type::kDate) return {SQL_C_TYPE_DATE, sizeof(ValueDate), false};
  if (type == data_type::kTime || type == data_type::kDateTime) {
    return {SQL_C_TYPE_TIMESTAMP, sizeof(ValueTimestamp), false};
  }
  if (type == data_type::kBool) return {SQL_C_BIT, 1, false};
  // The sizes EnsureFieldBuffer gives the value's own buffer.
  if (IsCharLike(type)) return {SQL_C_WCHAR, 2 * (std::size_t{length} + 1), false};
  if (IsBinaryType(type)) return {SQL_C_BINARY, length, false};
  return {};  // unsupported types read nothing
}

}  // namespace

TypedFieldValue::ReadColumn TypedFieldValue::ReadColumnOf(const FieldDefinition& field) {
  return ReadColumnFor(field.DataType(), field.Scale(), field.Length());
}

bool TypedFieldValue::BindColumn(Database& database, std::uint16_t column, std::vector<TypedFieldValue*>& deferred,
                                 NSquemot::GeneralLog* log) {
  if (!database.CheckUsable(log)) return false;
  const ReadColumn read = ReadColumnFor(type_, scale_, field_.Length());
  if (read.deferred) {
    // Read with SQLGetData after each fetch.
    length_ = column;
    deferred.push_back(this);
    return true;
  }
  if (read.c_type == 0) return true;
  void* buffer = data_.data();
  std::size_t buffer_length = read.bytes;
  if (IsCharLike(type_) || IsBinaryType(type_)) {
    EnsureFieldBuffer();
    buffer = Buffer();
    buffer_length = capacity_;
  }
  return database.BindCol(log, column, read.c_type, buffer, static_cast<int32_t>(buffer_length), &length_);
}

void TypedFieldValue::TakeFetched(const unsigned char* element, std::size_t bytes, SQLLEN indicator) {
  const bool buffered = IsCharLike(type_) || IsBinaryType(type_);
  if (buffered) EnsureFieldBuffer();
  length_ = indicator;
  if (indicator == SQL_NULL_DATA) return;  // the driver writes nothing for a null
  if (buffered) {
    std::memcpy(Buffer(), element, std::min(bytes, capacity_));
  } else {
    std::memcpy(data_.data(), element, std::min(bytes, data_.size()));
  }
  FinishFetch();
}

void TypedFieldValue::FinishFetch() {
  const std::uint8_t type = type_;
  if (type == data_type::kTime && length_ != kNullLength) {
    // A time column of the database (PostgreSQL's "time" under
    // usesmalldatetime) read as a timestamp carries today's date; a time of
    // day stands on the null date.
    ValueTimestamp t;
    GetTimestamp(t);
    t.year = 1900;
    t.month = 1;
    t.day = 1;
    std::memcpy(data_.data(), &t, sizeof(t));
    return;
  }
  if (!IsCharLike(type) && !IsBinaryType(type)) return;
  if (type == data_type::kBin || length_ == kNullLength) return;
  // The driver reports a cut value's full length; nothing may read beyond
  // what the buffer holds (a char-like buffer keeps its terminator).
  const auto held = static_cast<SQLLEN>(IsCharLike(type) ? capacity_ - 2 : capacity_);
  if (length_ == SQL_NO_TOTAL || length_ > held) length_ = held;
  if (IsCharLike(type)) length_ &= ~SQLLEN{1};
}

bool TypedFieldValue::ReadDeferred(Database& database, NSquemot::GeneralLog* log) {
  const std::uint8_t type = type_;
  if (type != data_type::kText && type != data_type::kBin) return true;
  const auto column = static_cast<std::uint16_t>(length_ & 0xFFFF);
  const bool text = type == data_type::kText;
  const SQLSMALLINT c_type = text ? SQL_C_WCHAR : SQL_C_BINARY;
  const std::size_t terminator = text ? 2 : 0;
  const auto fail = [&]() {
    // A failed reset is reported (an unusable connection was already); the
    // value is null either way.
    (void)database.ResetStatement(database.IsConnected() ? log : nullptr, false);
    const std::size_t old = capacity_;
    FreeBuffer();
    AddMemory(-static_cast<std::int64_t>(old));
    length_ = kNullLength;
    return false;
  };

  std::array<unsigned char, 2> probe{};
  SQLLEN total = 0;
  if (!database.GetData(log, column, c_type, probe.data(), 0, &total)) return fail();
  if (total == SQL_NULL_DATA) {
    length_ = kNullLength;
    return true;
  }
  if (total >= 0) {
    const auto bytes = static_cast<std::size_t>(total) & ~std::size_t{text ? 1U : 0U};
    if (capacity_ < bytes + terminator || capacity_ == 0) ReplaceBuffer(std::max<std::size_t>(bytes + terminator, 1));
    SQLLEN read = 0;
    if (bytes > 0 && !database.GetData(log, column, c_type, Buffer(), static_cast<SQLLEN>(bytes + terminator), &read)) {
      return fail();
    }
    if (text) reinterpret_cast<char16_t*>(Buffer())[bytes / 2] = u'\0';
    length_ = static_cast<SQLLEN>(bytes);
    return true;
  }
  // No total: pieces appended to a growing buffer until the driver reports
  // the last one.
  const std::size_t piece = text ? kTextPieceBytes + 2 : kBinPieceBytes;
  std::size_t used = 0;
  for (;;) {
    if (capacity_ < used + piece) {
      const std::size_t grown = GrownCapacity(capacity_, used + piece);
      auto* buffer = new unsigned char[grown]();
      if (used > 0) std::memcpy(buffer, Buffer(), used);
      const std::size_t old = capacity_;
      DropBuffer();
      SetBuffer(buffer, grown);
      AddMemory(static_cast<std::int64_t>(grown) - static_cast<std::int64_t>(old));
    }
    SQLLEN indicator = 0;
    if (!database.GetData(log, column, c_type, Buffer() + used, static_cast<SQLLEN>(piece), &indicator)) {
      return fail();
    }
    const std::size_t room = piece - terminator;
    if (indicator == SQL_NO_TOTAL || indicator > static_cast<SQLLEN>(room)) {
      used += room;
      continue;
    }
    // The last piece (or none after SQL_NO_DATA, which leaves 0).
    used += static_cast<std::size_t>(std::max<SQLLEN>(indicator, 0));
    break;
  }
  if (text) {
    used &= ~std::size_t{1};
    reinterpret_cast<char16_t*>(Buffer())[used / 2] = u'\0';
  }
  length_ = static_cast<SQLLEN>(used);
  return true;
}

bool TypedFieldValue::SaveArgument(RoutineArgument& argument) {
  const std::uint8_t type = type_;
  const std::uint16_t scale = scale_;
  const ServerSettings& settings = field_.document_type().context().settings();
  const bool unicode = settings.Flag(flag::unicodedb);
  ParameterType parameter;
  void* buffer = data_.data();
  if (IsWholeNumber(type, scale)) {
    parameter = {SQL_C_SBIGINT, SQL_BIGINT, 0, 0};
  } else if (IsScaledNumber(type, scale)) {
    parameter = {SQL_C_DOUBLE, SQL_NUMERIC, field_.Length(), static_cast<SQLSMALLINT>(scale)};
  } else if (type == data_type::kDate) {
    parameter = settings.Flag(flag::usesmalldatetime) ? ParameterType{SQL_C_TYPE_DATE, SQL_TYPE_TIMESTAMP, 16, 0}
                                                      : ParameterType{SQL_C_TYPE_DATE, SQL_TYPE_TIMESTAMP, 23, 3};
  } else if (type == data_type::kTime || type == data_type::kDateTime) {
    parameter = {SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3};
  } else if (type == data_type::kBool) {
    parameter = {SQL_C_BIT, SQL_BIT, 0, 0};
  } else if (type == data_type::kChar) {
    parameter = {SQL_C_WCHAR, static_cast<SQLSMALLINT>(unicode ? SQL_WCHAR : SQL_CHAR), field_.Length(), 0};
  } else if (IsCharLike(type)) {
    parameter = {SQL_C_WCHAR, static_cast<SQLSMALLINT>(unicode ? SQL_WVARCHAR : SQL_VARCHAR), field_.Length(), 0};
  } else if (type == kVariableBinary) {
    parameter = {SQL_C_BINARY, SQL_VARBINARY, field_.Length(), 0};
  } else if (type == data_type::kSizedBin) {
    parameter = {SQL_C_BINARY, SQL_BINARY, field_.Length(), 0};
  } else if (type == data_type::kText) {
    parameter = {SQL_C_WCHAR, static_cast<SQLSMALLINT>(unicode ? SQL_WLONGVARCHAR : SQL_LONGVARCHAR), 0, 0};
  } else if (type == data_type::kBin) {
    parameter = {SQL_C_BINARY, SQL_LONGVARBINARY, 0, 0};
  } else {
    // An unsupported type has nothing to send.
    return false;
  }
  if (HasBuffer(type)) {
    EnsureFieldBuffer();
    // An empty bin holds no buffer; the driver still wants an address.
    if (Buffer() != nullptr) buffer = Buffer();
  }
  argument.buffer = buffer;
  argument.buffer_length = static_cast<int32_t>(IsNull() ? 0 : length_);
  argument.column_size = static_cast<uint32_t>(parameter.size);
  argument.indicator = &length_;
  argument.sql_type = parameter.sql_type;
  argument.digits = parameter.digits;
  argument.c_type = parameter.c_type;
  return true;
}

bool TypedFieldValue::BindParameter(Database& main, Database& archive, std::uint16_t number,
                                    NSquemot::GeneralLog* log) {
  RoutineArgument argument;
  if (!SaveArgument(argument)) return false;
  return main.BindParam(log, number, argument.c_type, argument.sql_type, argument.buffer, argument.buffer_length,
                        argument.column_size, argument.digits, SQL_PARAM_INPUT, argument.indicator) &&
         archive.BindParam(log, number, argument.c_type, argument.sql_type, argument.buffer, argument.buffer_length,
                           argument.column_size, argument.digits, SQL_PARAM_INPUT, argument.indicator);
}

}  // namespace vantorel
