#pragma once
// A field's default value, erase value or identity-condition value as parsed
// from its definition text: nothing, a 64-bit integer, a double, a boolean, a
// timestamp or a text the value owns. Which one a field holds follows from its
// data type (see ParseValue). A null value is no ParsedValue at all: the field
// holds none.
#include <cstdint>
#include <string>
#include <variant>

namespace vantorel {

// A date, a time of day or both, in the layout of ODBC's timestamp structure
// (signed year; unsigned month, day, hour, minute, second; 32-bit fraction)
// so that it can be bound as it stands. The fraction is in nanoseconds. Parts
// a date or a time does not carry are 0.
struct ValueTimestamp {
  std::int16_t year = 0;
  std::uint16_t month = 0;
  std::uint16_t day = 0;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint32_t fraction = 0;

  friend bool operator==(const ValueTimestamp&, const ValueTimestamp&) = default;
};

enum class ParsedValueKind : std::uint8_t {
  kNothing,    // binary types: nothing is kept
  kInteger,    // num-key; numb and curr without scale
  kDouble,     // numb and curr with a scale
  kBool,       // bool
  kTimestamp,  // date, time, datetime
  kText,       // char, varc, imag, file, text
};

class ParsedValue {
 public:
  ParsedValue() = default;

  static ParsedValue FromInteger(std::int64_t value);
  static ParsedValue FromDouble(double value);
  static ParsedValue FromBool(bool value);
  static ParsedValue FromTimestamp(const ValueTimestamp& value);
  static ParsedValue FromText(std::u16string text);

  ParsedValueKind Kind() const { return static_cast<ParsedValueKind>(data_.index()); }
  bool HoldsText() const { return Kind() == ParsedValueKind::kText; }

  // Each answers the value of its own kind, and 0, false, an all-zero
  // timestamp or the empty text for any other kind.
  std::int64_t Integer() const;
  double Double() const;
  bool Bool() const;
  ValueTimestamp Timestamp() const;
  const std::u16string& Text() const;

  friend bool operator==(const ParsedValue&, const ParsedValue&) = default;

 private:
  // The alternatives in the order of ParsedValueKind.
  std::variant<std::monostate, std::int64_t, double, bool, ValueTimestamp, std::u16string> data_;
};

}  // namespace vantorel
