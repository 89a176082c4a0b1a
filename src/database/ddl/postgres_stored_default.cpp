/*
 * Builds the constant text with which PostgreSQL would show a declared default, chosen by the
 * column's type code. Numbers are taken apart by SplitNumber and put together again by size and
 * sign, dates and times are brought to one form by IsoDateTime, and binary values become hex
 * digits. Most results end up quoted with a type cast. A helper that cannot read a value hands it
 * back as written, so PostgresStoredDefault gives a text even for malformed input.
 */
#include "database/ddl/postgres_stored_default.h"

#include <charconv>
#include <cstdio>
#include <limits>

#include "database/ddl/sql_names.h"
#include "database/ddl/sql_type_code.h"
#include "foundation/text/ascii.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// A number as the scanner reads it: an optional sign, integer digits without
// their leading zeros and, for a decimal, the fraction digits as written.
struct NumberParts {
  char16_t sign = 0;
  std::u16string integer;
  std::u16string fraction;
  bool has_point = false;
};

// Appends to `parts`, which must be fresh. After false the parts may be half filled, and the
// callers then fall back to the original value.
bool SplitNumber(std::u16string_view value, NumberParts& parts) {
  size_t at = 0;
  if (at < value.size() && (value[at] == u'+' || value[at] == u'-')) parts.sign = value[at++];
  // Counts leading zeros and fraction digits too, so "0" and ".5" are numbers although no integer
  // digit is kept, while "-" and "." are refused.
  size_t digits = 0;
  while (at < value.size() && NSquemot::IsAsciiDigit(value[at])) {
    // Zeros are skipped only until the first kept digit: "007" becomes "7", but "100" keeps both
    // of its zeros.
    if (!(parts.integer.empty() && value[at] == u'0')) parts.integer.push_back(value[at]);
    ++at;
    ++digits;
  }
  if (at < value.size() && value[at] == u'.') {
    parts.has_point = true;
    ++at;
    while (at < value.size() && NSquemot::IsAsciiDigit(value[at])) {
      parts.fraction.push_back(value[at++]);
      ++digits;
    }
  }
  // The integer part is never empty after this. IsZero compares it with "0", and
  // AppendDecimalConstant reads the first character of a text built from it.
  if (parts.integer.empty()) parts.integer.push_back(u'0');
  // Anything left over makes the value no number, for example the exponent of "1e5".
  return digits > 0 && at == value.size();
}

void AppendQuotedWithCast(std::u16string& out, std::u16string_view value, std::u16string_view type) {
  out.push_back(u'\'');
  // Doubles single quotes, so O'Neil as character varying becomes 'O''Neil'::character varying.
  AppendLiteralText(out, value);
  out.append(u"'::");
  out.append(type);
}

bool IsZero(const NumberParts& parts) {
  if (parts.integer != u"0") return false;
  for (char16_t c : parts.fraction) {
    if (c != u'0') return false;
  }
  return true;
}

// An integer constant: int4 when it fits, int8 when that fits, numeric else.
void AppendIntegerConstant(std::u16string& out, bool negative, const std::u16string& magnitude) {
  // The sign is dropped for zero, so "-0" becomes a bare 0.
  std::u16string signed_text = negative && magnitude != u"0" ? u"-" + magnitude : magnitude;
  const std::string narrow = NSquemot::ToUtf8(signed_text);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
  // Overflow sets an error, which is how a magnitude beyond 64 bits is noticed. 3000000000 becomes
  // '3000000000'::bigint and 9223372036854775808 becomes '9223372036854775808'::numeric.
  const bool fits_int64 = error == std::errc() && end == narrow.data() + narrow.size();
  // The range is tested with the sign included: -2147483648 is still an integer, -2147483649 is a
  // bigint.
  if (fits_int64 && value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max()) {
    if (value >= 0) {
      out.append(signed_text);
    } else {
      AppendQuotedWithCast(out, signed_text, u"integer");
    }
    return;
  }
  AppendQuotedWithCast(out, signed_text, fits_int64 ? u"bigint" : u"numeric");
}

// A decimal constant is numeric; its output keeps the fraction digits as
// written and has no negative zero. It is bare when it begins with a digit.
void AppendDecimalConstant(std::u16string& out, bool negative, const NumberParts& parts) {
  std::u16string text;
  if (negative && !IsZero(parts)) text.push_back(u'-');
  text.append(parts.integer);
  if (!parts.fraction.empty()) {
    text.push_back(u'.');
    text.append(parts.fraction);
  }
  // "1.50" stays bare, "-1.50" becomes '-1.50'::numeric, and "5." has a point but no fraction and
  // becomes '5'::numeric. "-0.00" has lost its sign above and is written as 0.00.
  if (NSquemot::IsAsciiDigit(text.front()) && !parts.fraction.empty()) {
    out.append(text);
  } else {
    AppendQuotedWithCast(out, text, u"numeric");
  }
}

// The point decides between decimal and integer, not the fraction, so "5." counts as a decimal.
// The sign reaches the helpers only as negative or not; a plus is wrapped around the finished
// constant, which turns "+5" into (+ 5).
std::u16string NumberDefault(const NumberParts& parts) {
  std::u16string constant;
  const bool negative = parts.sign == u'-';
  if (parts.has_point) {
    AppendDecimalConstant(constant, negative, parts);
  } else {
    AppendIntegerConstant(constant, negative, parts.integer);
  }
  // A leading plus stays an operator of its own.
  if (parts.sign == u'+') return u"(+ " + constant + u")";
  return constant;
}

std::u16string Formatted(const char* format, int a, int b, int c) {
  // Large enough because ReadField caps the fields at four and two digits: the longest result, a
  // date, has 10 characters.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, format, a, b, c);
  return NSquemot::ToUtf16(buffer);
}

// Reads up to `max_digits` digits as a number; false when there are none.
bool ReadField(std::u16string_view text, size_t& at, size_t max_digits, int& value) {
  size_t digits = 0;
  value = 0;
  // Digits beyond the limit stay unread and fail the caller's next check: in "20201-01-02" the
  // year stops at 2020, and the following 1 is not the separator.
  while (at < text.size() && NSquemot::IsAsciiDigit(text[at]) && digits < max_digits) {
    value = value * 10 + (text[at++] - u'0');
    ++digits;
  }
  return digits > 0;
}

bool ReadSeparatedFields(std::u16string_view text, size_t& at, char16_t separator, int (&fields)[3],
                         size_t first_digits, bool third_optional) {
  if (!ReadField(text, at, first_digits, fields[0])) return false;
  if (at >= text.size() || text[at++] != separator || !ReadField(text, at, 2, fields[1])) return false;
  fields[2] = 0;
  // `third_optional` applies only when the second separator is absent as well. "10:00" is a time
  // with zero seconds, but "10:00:" fails.
  if (at < text.size() && text[at] == separator) {
    ++at;
    return ReadField(text, at, 2, fields[2]);
  }
  return third_optional;
}

// Writes a date, a time or both in the ISO output form when `value` is a
// plain ISO date and time ("2020-1-2", "2020-01-02 10:00", "10:00:00.5");
// any other value stays as written.
std::u16string IsoDateTime(std::u16string_view value, bool with_date, bool with_time) {
  size_t at = 0;
  int date[3] = {0, 0, 0};
  int time[3] = {0, 0, 0};
  std::u16string fraction;
  if (with_date) {
    if (!ReadSeparatedFields(value, at, u'-', date, 4, false)) return std::u16string(value);
    // A blank or a T must divide date and time. A value that ends after the date keeps the zero
    // time, so "2020-1-2" for a timestamp becomes 2020-01-02 00:00:00.
    if (at < value.size() && (value[at] == u' ' || value[at] == u'T')) {
      ++at;
    } else if (at != value.size()) {
      return std::u16string(value);
    }
  }
  if (at < value.size()) {
    if (!ReadSeparatedFields(value, at, u':', time, 2, true)) return std::u16string(value);
    if (at < value.size() && value[at] == u'.') {
      ++at;
      while (at < value.size() && NSquemot::IsAsciiDigit(value[at])) fraction.push_back(value[at++]);
      while (!fraction.empty() && fraction.back() == u'0') fraction.pop_back();
      // More than microseconds would be rounded by the server.
      if (fraction.size() > 6) return std::u16string(value);
    }
    if (at != value.size()) return std::u16string(value);
  } else if (!with_date) {
    return std::u16string(value);
  }
  std::u16string out;
  if (with_date) out = Formatted("%04d-%02d-%02d", date[0], date[1], date[2]);
  // A time that was read but is not wanted is dropped here: "2020-01-02 10:00" for a date column
  // gives 2020-01-02.
  if (with_time) {
    if (with_date) out.push_back(u' ');
    out.append(Formatted("%02d:%02d:%02d", time[0], time[1], time[2]));
    // Trailing zeros are already gone: "10:00:00.500" ends in .5, and "10:00:00.000" is written
    // without a fraction.
    if (!fraction.empty()) {
      out.push_back(u'.');
      out.append(fraction);
    }
  }
  return out;
}

// A smallint input keeps its value: "007" and "+7" are both 7.
std::u16string SmallIntValue(std::u16string_view value) {
  NumberParts parts;
  // A value with a decimal point or other text is not rounded or repaired but goes into the cast
  // as written.
  if (!SplitNumber(value, parts) || parts.has_point) return std::u16string(value);
  if (parts.sign == u'-' && parts.integer != u"0") return u"-" + parts.integer;
  return parts.integer;
}

std::u16string ByteaValue(std::u16string_view value) {
  // A backslash starts an escape of bytea's input; such values stay as written.
  if (value.find(u'\\') != std::u16string_view::npos) return std::u16string(value);
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  std::u16string out = u"\\x";
  // The bytes are those of the UTF-8 form, so é gives \xc3a9. They are read as unsigned char,
  // because a negative char would give a wrong index after the shift.
  for (unsigned char byte : NSquemot::ToUtf8(value)) {
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0f]);
  }
  return out;
}

std::u16string WithCast(std::u16string_view value, std::u16string_view type) {
  std::u16string out;
  AppendQuotedWithCast(out, value, type);
  return out;
}

}  // namespace

std::u16string PostgresStoredDefault(uint8_t type_code, std::u16string_view value, bool short_date_time) {
  switch (type_code) {
    case kSqlBigInt:
    case kSqlNumeric:
    case kSqlMoney: {
      NumberParts parts;
      // A readable number is written by its own size and shape, not by the column's type: "5"
      // gives a bare 5 for all three types. Only an unreadable value is quoted with the column's
      // type.
      if (IsValidDefault(type_code, value) && SplitNumber(value, parts)) return NumberDefault(parts);
      const char16_t* type = type_code == kSqlBigInt ? u"bigint" : type_code == kSqlNumeric ? u"numeric" : u"money";
      return WithCast(value, type);
    }
    case kSqlBit:
      // front() needs a non-empty value, so it must stay behind the IsValidDefault test.
      if (IsValidDefault(type_code, value)) return value.front() == u'1' ? u"true" : u"false";
      return WithCast(value, u"boolean");
    case kSqlChar:
      return WithCast(value, u"bpchar");
    case kSqlVarChar:
    case kSqlImageReference:
    case kSqlFileReference:
      return WithCast(value, u"character varying");
    case kSqlDate:
      if (short_date_time) return WithCast(IsoDateTime(value, true, false), u"date");
      return WithCast(IsoDateTime(value, true, true), u"timestamp without time zone");
    case kSqlTime:
      if (short_date_time) return WithCast(IsoDateTime(value, false, true), u"time without time zone");
      // Without short times the column is a timestamp. A value such as "10:00" has no date, so
      // IsoDateTime leaves it as written.
      return WithCast(IsoDateTime(value, true, true), u"timestamp without time zone");
    case kSqlDateTime:
      return WithCast(IsoDateTime(value, true, true), u"timestamp without time zone");
    case kSqlTinyInt:
      return WithCast(SmallIntValue(value), u"smallint");
    case kSqlVarBinary:
    case kSqlBinary:
    case kSqlImage:
      return WithCast(ByteaValue(value), u"bytea");
    case kSqlText:
      return WithCast(value, u"text");
    default: {
      // Codes without a type name: the column cannot exist.
      std::u16string out = u"'";
      AppendLiteralText(out, value);
      out.push_back(u'\'');
      return out;
    }
  }
}

}  // namespace vantorel
