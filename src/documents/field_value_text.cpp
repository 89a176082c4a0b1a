// Parsing, printing and converting values. Numbers are read and written
// without the process locale.
#include <QString>
#include <QStringList>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include "definitions/definition_context.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/values/value_text_reading.h"
#include "documents/field_value_types.h"
#include "documents/typed_field_value.h"
#include "foundation/time/date_time_fields.h"

namespace vantorel {
namespace {

using Read = ValueTextScanner::Read;

constexpr ValueTimestamp kNullDateTimestamp{1900, 1, 1, 0, 0, 0, 0};
constexpr std::uint32_t kNanosecondsPerMillisecond = 1000000;
// Digits "%Lf" writes after the point.
constexpr int kDoubleTextDecimals = 6;

std::u16string_view ViewOf(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The decimal of a plain number part of a split text: an optional sign and
// digits, nothing else, within [low, high].
bool WholePart(std::u16string_view part, std::int64_t low, std::int64_t high, std::int64_t& value) {
  ValueTextScanner scanner(part);
  return !part.empty() && part.front() != u' ' && scanner.Number(low, high, value) == Read::kRead && scanner.AtEnd();
}

// The digits of a fraction part as nanoseconds; digits after the ninth are
// dropped.
bool FractionPart(std::u16string_view part, std::uint32_t& nanoseconds) {
  for (const char16_t c : part) {
    if (c < u'0' || c > u'9') return false;
  }
  ValueTextScanner scanner(part);
  return !part.empty() && scanner.Fraction(ExtraFractionDigits::kDrop, nanoseconds) == Read::kRead;
}

// Splits at every run of characters that are no ASCII digits.
std::vector<std::u16string_view> SplitAtNonDigits(std::u16string_view text) {
  std::vector<std::u16string_view> parts;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] >= u'0' && text[i] <= u'9') {
      ++i;
      continue;
    }
    parts.push_back(text.substr(start, i - start));
    while (i < text.size() && (text[i] < u'0' || text[i] > u'9')) ++i;
    start = i;
  }
  parts.push_back(text.substr(start));
  return parts;
}

// Whether the text starts with the lower-case ASCII letters of `word`, each
// in either case.
bool StartsWithLetters(std::u16string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    // Setting bit 5 lower-cases an ASCII capital and keeps every other
    // character off the letter, which already has that bit.
    if ((text[i] | 0x20) != static_cast<unsigned char>(word[i])) return false;
  }
  return true;
}

// The words a bool reads, decided by the first five characters in either
// case: "1" or "0" alone, "true" alone, or "false" with anything after it.
bool BoolWord(std::u16string_view text, bool& value) {
  if (text.size() == 1 && (text[0] == u'1' || text[0] == u'0')) {
    value = text[0] == u'1';
    return true;
  }
  if (text.size() == 4 && StartsWithLetters(text, "true")) {
    value = true;
    return true;
  }
  if (StartsWithLetters(text, "false")) {
    value = false;
    return true;
  }
  return false;
}

// The texts of the inline values are measured first and then written a
// character at a time straight into the target's UTF-16: nothing is
// allocated but what the target needs, and no narrow copy is widened after
// it. (A copy read back with wide loads right after its single-character
// stores stalls until the stores retire, which costs more than the
// printing.)

// How many decimal digits `value` has.
int DigitCount(std::uint64_t value) {
  int count = 1;
  for (; value >= 10000; value /= 10000) count += 4;
  return count + (value >= 1000 ? 3 : value >= 100 ? 2 : value >= 10 ? 1 : 0);
}

// Fills [at, end) with the last digits of `rest`, two a step from the last;
// the zeros in front come out of the exhausted rest.
template <typename Unsigned>
void WriteDigits(char16_t* at, char16_t* end, Unsigned rest) {
  while (end - at >= 2) {
    const auto pair = static_cast<unsigned>(rest % 100);
    rest /= 100;
    *--end = static_cast<char16_t>(u'0' + pair % 10);
    *--end = static_cast<char16_t>(u'0' + pair / 10);
  }
  if (end != at) *--end = static_cast<char16_t>(u'0' + rest % 10);
}

// A number of at least `min_digits` digits, zeros in front: its length and
// its writer, which answers the end of what it wrote.
struct DecimalField {
  bool negative;
  std::uint64_t magnitude;
  int digits;

  explicit DecimalField(std::uint64_t value, int min_digits = 1)
      : negative(false), magnitude(value), digits(std::max(DigitCount(value), min_digits)) {}
  static DecimalField Signed(std::int64_t value) {
    // The magnitude through unsigned arithmetic, so that the lowest 64-bit
    // number has one too.
    DecimalField field(value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                 : static_cast<std::uint64_t>(value));
    field.negative = value < 0;
    return field;
  }

  std::size_t Length() const { return static_cast<std::size_t>(digits) + (negative ? 1 : 0); }

  char16_t* Write(char16_t* at) const {
    if (negative) *at++ = u'-';
    char16_t* const end = at + digits;
    // 32-bit arithmetic for the fields of dates and times.
    if (magnitude <= std::numeric_limits<std::uint32_t>::max()) {
      WriteDigits(at, end, static_cast<std::uint32_t>(magnitude));
    } else {
      WriteDigits(at, end, magnitude);
    }
    return end;
  }
};

// A date as year-month-day.
struct DateText {
  DecimalField year;
  DecimalField month;
  DecimalField day;

  DateText(std::int16_t y, std::uint16_t m, std::uint16_t d) : year(DecimalField::Signed(y)), month(m, 2), day(d, 2) {}
  std::size_t Length() const { return year.Length() + month.Length() + day.Length() + 2; }
  char16_t* Write(char16_t* at) const {
    at = year.Write(at);
    *at++ = u'-';
    at = month.Write(at);
    *at++ = u'-';
    return day.Write(at);
  }
};

// A time of day as hour:minute:second. Fractions are kept in nanoseconds and
// shown in milliseconds; below a millisecond nothing is shown, so that the
// text reads back as printed.
struct TimeText {
  DecimalField hour;
  DecimalField minute;
  DecimalField second;
  DecimalField milliseconds;

  explicit TimeText(const ValueTimestamp& t)
      : hour(t.hour, 2),
        minute(t.minute, 2),
        second(t.second, 2),
        milliseconds(t.fraction / kNanosecondsPerMillisecond, 3) {}
  bool HasFraction() const { return milliseconds.magnitude != 0; }
  std::size_t Length() const {
    return hour.Length() + minute.Length() + second.Length() + 2 + (HasFraction() ? milliseconds.Length() + 1 : 0);
  }
  char16_t* Write(char16_t* at) const {
    at = hour.Write(at);
    *at++ = u':';
    at = minute.Write(at);
    *at++ = u':';
    at = second.Write(at);
    if (!HasFraction()) return at;
    *at++ = u'.';
    return milliseconds.Write(at);
  }
};

// The usual dates and times have parts of a known width: a year of four
// digits, two-digit months, days, hours, minutes and seconds, and three
// millisecond digits. Those are written in one pass, two digits a store
// from a table, with no part measured first; any wider or shorter part (a
// year below 1000 or with a sign, a part of 100 or more, a fraction of a
// second or more) takes the measured path above.

// "00" to "99" as pairs of UTF-16 units, the tens first.
struct DigitPairTable {
  std::array<std::array<char16_t, 2>, 100> pairs{};
  constexpr DigitPairTable() {
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      pairs[i] = {static_cast<char16_t>(u'0' + i / 10), static_cast<char16_t>(u'0' + i % 10)};
    }
  }
};
constexpr DigitPairTable kDigitPairs;

// Writes `value` (below 100) as two digits.
char16_t* WritePair(char16_t* at, unsigned value) {
  // Two unit stores, which the compiler merges into one.
  const std::array<char16_t, 2>& pair = kDigitPairs.pairs[value];
  at[0] = pair[0];
  at[1] = pair[1];
  return at + 2;
}

constexpr std::size_t kFixedDateLength = 10;             // yyyy-mm-dd
constexpr std::size_t kFixedTimeLength = 8;              // hh:mm:ss
constexpr std::size_t kFixedFractionLength = 4;          // .mmm
constexpr std::uint32_t kFixedFractionEnd = 1000000000;  // a second, in nanoseconds

bool IsFixedDate(std::int16_t year, std::uint16_t month, std::uint16_t day) {
  return year >= 1000 && year <= 9999 && month < 100 && day < 100;
}

bool IsFixedTime(const ValueTimestamp& t) {
  return t.hour < 100 && t.minute < 100 && t.second < 100 && t.fraction < kFixedFractionEnd;
}

// The length of the fixed form of a time: with ".mmm" when the fraction
// shows at least a millisecond.
std::size_t FixedTimeLength(const ValueTimestamp& t) {
  return t.fraction >= kNanosecondsPerMillisecond ? kFixedTimeLength + kFixedFractionLength : kFixedTimeLength;
}

char16_t* WriteFixedDate(char16_t* at, std::int16_t year, std::uint16_t month, std::uint16_t day) {
  const auto y = static_cast<unsigned>(year);
  at = WritePair(at, y / 100);
  at = WritePair(at, y % 100);
  *at++ = u'-';
  at = WritePair(at, month);
  *at++ = u'-';
  return WritePair(at, day);
}

char16_t* WriteFixedTime(char16_t* at, const ValueTimestamp& t) {
  at = WritePair(at, t.hour);
  *at++ = u':';
  at = WritePair(at, t.minute);
  *at++ = u':';
  at = WritePair(at, t.second);
  if (t.fraction < kNanosecondsPerMillisecond) return at;
  const unsigned milliseconds = t.fraction / kNanosecondsPerMillisecond;
  *at++ = u'.';
  *at++ = static_cast<char16_t>(u'0' + milliseconds / 100);
  return WritePair(at, milliseconds % 100);
}

// The `length` characters of `out`, for writing: a string of that length
// already (a reused one printing values of one width) keeps its size, and
// data() still detaches a shared one.
char16_t* PrepareText(QString& out, std::size_t length) {
  const auto size = static_cast<int>(length);
  if (out.size() != size) out.resize(size);
  return reinterpret_cast<char16_t*>(out.data());
}

// Makes `out` the ASCII text, widening it into the string's own buffer.
void AssignAscii(QString& out, std::string_view text) {
  char16_t* target = PrepareText(out, text.size());
  for (const char c : text) *target++ = static_cast<char16_t>(static_cast<unsigned char>(c));
}

std::string FixedText(double value, int decimals) {
  std::string text(
      static_cast<std::size_t>(std::numeric_limits<double>::max_exponent10) + 32 + static_cast<std::size_t>(decimals),
      '\0');
  const auto [end, error] =
      std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, decimals);
  text.resize(error == std::errc() ? static_cast<std::size_t>(end - text.data()) : 0);
  return text;
}

std::u16string Widen(std::string_view text) { return {text.begin(), text.end()}; }

// The local date and time of a count of seconds since 1970 UTC.
bool LocalTime(std::int64_t seconds, ValueTimestamp& out) {
  const auto value = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (localtime_r(&value, &parts) == nullptr) return false;
  const int year = parts.tm_year + 1900;
  if (year < std::numeric_limits<std::int16_t>::min() || year > std::numeric_limits<std::int16_t>::max()) return false;
  out = ValueTimestamp{static_cast<std::int16_t>(year),
                       static_cast<std::uint16_t>(parts.tm_mon + 1),
                       static_cast<std::uint16_t>(parts.tm_mday),
                       static_cast<std::uint16_t>(parts.tm_hour),
                       static_cast<std::uint16_t>(parts.tm_min),
                       static_cast<std::uint16_t>(parts.tm_sec),
                       0};
  return true;
}

// The count of seconds since 1970 UTC of a local date and time.
std::int64_t TimeValue(const ValueTimestamp& t) {
  return NSquemot::DateTimeFieldsToTime(
      NSquemot::DateTimeFields{t.year, t.month, t.day, t.hour, t.minute, t.second, t.fraction});
}

bool FitsInt64(double value) {
  // NaN fails both comparisons.
  return value >= -9223372036854775808.0 && value < 9223372036854775808.0;
}

}  // namespace

bool TypedFieldValue::ParseHex(std::u16string_view text, std::size_t limit, bool grow) {
  if (grow && capacity_ < text.size() / 2) ReplaceBuffer(text.size() / 2);
  if (!grow) EnsureFieldBuffer();
  unsigned char* buffer = Buffer();
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size() && count < limit; i += 2) {
    const int high = HexDigit(text[i]);
    if (high < 0) break;
    const int low = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
    if (low < 0) {
      // A broken pair: the value becomes null.
      length_ = kNullLength;
      MarkChanged();
      return false;
    }
    buffer[count++] = static_cast<unsigned char>(high * 16 + low);
  }
  if (type_ == data_type::kSizedBin) {
    std::fill(buffer + count, buffer + field_.Length(), 0);
    length_ = field_.Length();
  } else {
    length_ = static_cast<SQLLEN>(count);
  }
  MarkChanged();
  return true;
}

bool TypedFieldValue::ParseBool(std::u16string_view text) {
  if (text.empty()) {
    SetInitial();
    return true;
  }
  bool value = false;
  if (!BoolWord(text, value)) return false;
  SetBool(value);
  return true;
}

bool TypedFieldValue::ParseText(std::u16string_view text) {
  const std::uint8_t type = type_;
  const std::uint16_t scale = scale_;
  if (text.empty() && (IsInlineType(type))) {
    SetInitial();
    return true;
  }
  ValueTextScanner scanner(text);
  if (IsScaledNumber(type, scale)) {
    double number = 0;
    if (scanner.Double(number) != Read::kRead || !std::isfinite(number)) return false;
    SetDouble(number);
    return true;
  }
  if (IsWholeNumber(type, scale)) {
    std::int64_t number = 0;
    if (scanner.Number(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), number) !=
        Read::kRead) {
      return false;
    }
    SetInt64(number);
    return true;
  }
  switch (type) {
    case data_type::kDate: {
      ValueTimestamp t{};
      if (ScanTimestamp(scanner, TimestampForm::kDate, ExtraFractionDigits::kDrop, t) < 3) return false;
      SetDate(ValueDate{t.year, t.month, t.day});
      return true;
    }
    case data_type::kTime: {
      ValueTimestamp t = kNullDateTimestamp;
      if (ScanTimestamp(scanner, TimestampForm::kTime, ExtraFractionDigits::kDrop, t) < 2) {
        // A date and time, of which the time is kept.
        ValueTextScanner again(text);
        t = kNullDateTimestamp;
        if (ScanTimestamp(again, TimestampForm::kDateTime, ExtraFractionDigits::kDrop, t) < 5) return false;
        t.year = kNullDateTimestamp.year;
        t.month = kNullDateTimestamp.month;
        t.day = kNullDateTimestamp.day;
      }
      SetTimestamp(t);
      return true;
    }
    case data_type::kDateTime: {
      ValueTimestamp t{};
      if (ScanTimestamp(scanner, TimestampForm::kDateTime, ExtraFractionDigits::kDrop, t) < 5) return false;
      SetTimestamp(t);
      return true;
    }
    case kVariableBinary:
    case data_type::kSizedBin:
      return ParseHex(text, field_.Length(), false);
    case data_type::kBin:
      return ParseHex(text, std::numeric_limits<std::size_t>::max(), true);
    case data_type::kText:
      SetText(text);
      return true;
    default:
      if (IsCharLike(type)) SetString(text);
      return true;
  }
}

bool TypedFieldValue::ParseQString(const QString& text, bool already_hashed) {
  const std::uint8_t type = type_;
  const bool date_like =
      type == data_type::kDate || type == data_type::kTime || type == data_type::kDateTime || type == data_type::kBool;
  if (text.isNull() || (text.isEmpty() && date_like)) {
    if (field_.IsNullable()) {
      SetNull();
    } else {
      SetDefault();
    }
    return true;
  }
  const std::u16string_view view = ViewOf(text);
  if (IsCharLike(type)) {
    if (IsPasswordField() && already_hashed) {
      // A digest sent by the client: taken as it is when its leading
      // hexadecimal digits make exactly a digest.
      std::size_t digits = 0;
      while (digits < view.size() && HexDigit(view[digits]) >= 0) ++digits;
      if (digits != 2 * field_.document_type().context().PasswordHashSize()) return false;
      StoreString(view, false);
      MarkChanged();
      return true;
    }
    SetString(view);
    return true;
  }
  switch (type) {
    case data_type::kDate: {
      const QStringList parts = text.split(QLatin1Char('-'));
      std::int64_t year = 0;
      std::int64_t month = 0;
      std::int64_t day = 0;
      if (parts.size() < 3 ||
          !WholePart(ViewOf(parts[0]), std::numeric_limits<std::int16_t>::min(),
                     std::numeric_limits<std::int16_t>::max(), year) ||
          !WholePart(ViewOf(parts[1]), 0, std::numeric_limits<std::uint16_t>::max(), month) ||
          !WholePart(ViewOf(parts[2]), 0, std::numeric_limits<std::uint16_t>::max(), day)) {
        return false;
      }
      SetDate(ValueDate{static_cast<std::int16_t>(year), static_cast<std::uint16_t>(month),
                        static_cast<std::uint16_t>(day)});
      return true;
    }
    case data_type::kTime:
    case data_type::kDateTime: {
      const std::vector<std::u16string_view> parts = SplitAtNonDigits(view);
      const std::size_t first_time_part = type == data_type::kTime ? 0 : 3;
      if (parts.size() < first_time_part + 2) return false;
      ValueTimestamp t = kNullDateTimestamp;
      constexpr std::int64_t kPartMax = std::numeric_limits<std::uint16_t>::max();
      std::array<std::int64_t, 6> numbers{};
      const std::size_t whole_parts = std::min<std::size_t>(parts.size(), first_time_part + 3);
      for (std::size_t i = 0; i < whole_parts; ++i) {
        const std::int64_t high = i == 0 && first_time_part != 0 ? std::numeric_limits<std::int16_t>::max() : kPartMax;
        if (!WholePart(parts[i], 0, high, numbers[i])) return false;
      }
      if (first_time_part != 0) {
        t.year = static_cast<std::int16_t>(numbers[0]);
        t.month = static_cast<std::uint16_t>(numbers[1]);
        t.day = static_cast<std::uint16_t>(numbers[2]);
      }
      t.hour = static_cast<std::uint16_t>(numbers[first_time_part]);
      t.minute = static_cast<std::uint16_t>(numbers[first_time_part + 1]);
      t.second = static_cast<std::uint16_t>(numbers[first_time_part + 2]);
      if (parts.size() > first_time_part + 3 && !FractionPart(parts[first_time_part + 3], t.fraction)) return false;
      SetTimestamp(t);
      return true;
    }
    case data_type::kBool: {
      const QString lower = text.toLower();
      if (lower == QLatin1String("true") || lower == QLatin1String("1")) {
        SetBool(true);
      } else if (lower == QLatin1String("false") || lower == QLatin1String("0")) {
        SetBool(false);
      } else {
        return false;
      }
      return true;
    }
    default:
      return Parse(view);
  }
}

void TypedFieldValue::PrintBool(QString& out) const {
  if (IsNull()) {
    out = QString();
  } else if (GetBool()) {
    // Two literal words, so that their lengths are known here.
    AssignAscii(out, std::string_view("true"));
  } else {
    AssignAscii(out, std::string_view("false"));
  }
}

void TypedFieldValue::PrintText(QString& out) const {
  if (IsNull()) {
    out = QString();
    return;
  }
  // The inline types first, straight from their type.
  switch (type_) {
    case data_type::kDate: {
      const ValueDate& date = *DatePointer();
      if (IsFixedDate(date.year, date.month, date.day)) {
        WriteFixedDate(PrepareText(out, kFixedDateLength), date.year, date.month, date.day);
        return;
      }
      const DateText text(date.year, date.month, date.day);
      text.Write(PrepareText(out, text.Length()));
      return;
    }
    case data_type::kTime: {
      const ValueTimestamp& t = *TimestampPointer();
      if (IsFixedTime(t)) {
        WriteFixedTime(PrepareText(out, FixedTimeLength(t)), t);
        return;
      }
      const TimeText text(t);
      text.Write(PrepareText(out, text.Length()));
      return;
    }
    case data_type::kDateTime: {
      const ValueTimestamp& t = *TimestampPointer();
      if (IsFixedDate(t.year, t.month, t.day) && IsFixedTime(t)) {
        char16_t* at =
            WriteFixedDate(PrepareText(out, kFixedDateLength + 1 + FixedTimeLength(t)), t.year, t.month, t.day);
        *at++ = u'T';
        WriteFixedTime(at, t);
        return;
      }
      const DateText date(t.year, t.month, t.day);
      const TimeText time(t);
      char16_t* at = date.Write(PrepareText(out, date.Length() + 1 + time.Length()));
      *at++ = u'T';
      time.Write(at);
      return;
    }
    default:
      break;
  }
  const std::uint8_t type = type_;
  const std::uint16_t scale = scale_;
  if (!IsSupportedType(type)) return;
  if (IsCharLike(type) || type == data_type::kText) {
    // Keeps the string's capacity, so that a reused string needs no memory.
    out.resize(0);
    const auto* text = reinterpret_cast<const QChar*>(Buffer());
    if (text != nullptr) out.append(text, static_cast<int>(length_ / 2));
    if (type == data_type::kChar) out = out.trimmed();
    return;
  }
  if (IsBinaryType(type)) {
    static constexpr char kHex[] = "0123456789abcdef";
    const unsigned char* bytes = Buffer();
    const SQLLEN count = bytes != nullptr ? length_ : 0;
    out.resize(static_cast<int>(2 * count));
    QChar* target = out.data();
    for (SQLLEN i = 0; i < count; ++i) {
      *target++ = QLatin1Char(kHex[bytes[i] >> 4]);
      *target++ = QLatin1Char(kHex[bytes[i] & 0x0F]);
    }
    return;
  }
  if (IsScaledNumber(type, scale)) {
    // Room for the longest double in fixed notation with 64 decimals; only
    // what to_chars writes is read.
    std::array<char, 400> digits;  // NOLINT(cppcoreguidelines-pro-type-member-init)
    const auto [end, error] =
        std::to_chars(digits.data(), digits.data() + digits.size(), GetDouble(), std::chars_format::fixed, scale);
    if (error == std::errc()) {
      AssignAscii(out, std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data())));
    } else {
      AssignAscii(out, FixedText(GetDouble(), scale));
    }
    return;
  }
  if (IsWholeNumber(type, scale)) {
    const DecimalField number = DecimalField::Signed(GetInt64());
    number.Write(PrepareText(out, number.Length()));
  } else {
    out.resize(0);
  }
}

bool TypedFieldValue::ConvertFromInt64(std::int64_t value) {
  const std::uint8_t type = type_;
  const std::uint16_t scale = scale_;
  if (type == data_type::kDate || type == data_type::kTime || type == data_type::kDateTime) {
    ValueTimestamp t{};
    if (!LocalTime(value, t)) return false;
    if (type == data_type::kDate) {
      SetDate(ValueDate{t.year, t.month, t.day});
      return true;
    }
    if (type == data_type::kTime) {
      t.year = 1970;
      t.month = 1;
      t.day = 1;
    }
    SetTimestamp(t);
  } else if (IsScaledNumber(type, scale)) {
    SetDouble(static_cast<double>(value));
  } else if (IsWholeNumber(type, scale)) {
    SetInt64(value);
  } else if (type == data_type::kBool) {
    SetBool(value != 0);
  } else if (IsBinaryType(type)) {
    std::array<std::uint8_t, sizeof(value)> bytes{};
    std::memcpy(bytes.data(), &value, sizeof(value));
    SetBinary(bytes.data(), bytes.size());
  } else if (type == data_type::kText) {
    SetText(Widen(std::to_string(value)));
  } else if (IsCharLike(type)) {
    SetString(Widen(std::to_string(value)));
  } else {
    return false;
  }
  return true;
}

bool TypedFieldValue::ConvertFromDouble(double value) {
  const std::uint8_t type = type_;
  const std::uint16_t scale = scale_;
  if (IsScaledNumber(type, scale)) {
    SetDouble(value);
  } else if (type == data_type::kDate || type == data_type::kTime || type == data_type::kDateTime ||
             IsWholeNumber(type, scale)) {
    // Truncated; a value no 64-bit count holds converts to nothing.
    if (!FitsInt64(value)) return false;
    return ConvertFromInt64(static_cast<std::int64_t>(value));
  } else if (type == data_type::kBool) {
    SetBool(value != 0 || std::isnan(value));
  } else if (IsBinaryType(type)) {
    std::array<std::uint8_t, sizeof(value)> bytes{};
    std::memcpy(bytes.data(), &value, sizeof(value));
    SetBinary(bytes.data(), bytes.size());
  } else if (type == data_type::kText) {
    SetText(Widen(FixedText(value, kDoubleTextDecimals)));
  } else if (IsCharLike(type)) {
    SetString(Widen(FixedText(value, kDoubleTextDecimals)));
  } else {
    return false;
  }
  return true;
}

bool TypedFieldValue::ConvertFromBool(bool value) {
  const std::uint8_t type = type_;
  const std::uint16_t scale = scale_;
  if (IsScaledNumber(type, scale)) {
    SetDouble(value ? 1.0 : 0.0);
  } else if (IsWholeNumber(type, scale)) {
    SetInt64(value ? 1 : 0);
  } else if (type == data_type::kBool) {
    SetBool(value);
  } else if (IsBinaryType(type)) {
    const std::uint8_t byte = value ? 1 : 0;
    SetBinary(&byte, 1);
  } else if (type == data_type::kText) {
    SetText(value ? u"true" : u"false");
  } else if (IsCharLike(type)) {
    if (field_.Length() < 5) {
      SetString(value ? u"1" : u"0");
    } else {
      SetString(value ? u"true" : u"false");
    }
  } else {
    // Dates and times take no bool.
    return false;
  }
  return true;
}

bool TypedFieldValue::ConvertFromTimestamp(const ValueTimestamp& value) {
  const std::uint8_t type = type_;
  const std::uint16_t scale = scale_;
  if (type == data_type::kDate) {
    SetDate(ValueDate{value.year, value.month, value.day});
  } else if (type == data_type::kTime) {
    ValueTimestamp t = value;
    t.year = 1970;
    t.month = 1;
    t.day = 1;
    SetTimestamp(t);
  } else if (type == data_type::kDateTime) {
    SetTimestamp(value);
  } else if (IsScaledNumber(type, scale)) {
    SetDouble(static_cast<double>(TimeValue(value)));
  } else if (IsWholeNumber(type, scale)) {
    SetInt64(TimeValue(value));
  } else if (type == data_type::kBool) {
    if (value == ValueTimestamp{}) {
      if (field_.IsNullable()) {
        SetNull();
      } else {
        SetBool(false);
      }
    } else {
      SetBool(value != ValueTimestamp{1970, 1, 1, 0, 0, 0, 0});
    }
  } else if (IsBinaryType(type)) {
    std::array<std::uint8_t, sizeof(value)> bytes{};
    std::memcpy(bytes.data(), &value, sizeof(value));
    SetBinary(bytes.data(), bytes.size());
  } else if (type == data_type::kText || IsCharLike(type)) {
    const DateText date(value.year, value.month, value.day);
    const TimeText time(value);
    // Room for the longest: 16-bit parts, a sign and four millisecond digits.
    std::array<char16_t, 48> text{};
    char16_t* at = date.Write(text.data());
    *at++ = u' ';
    at = time.Write(at);
    const std::u16string_view written(text.data(), static_cast<std::size_t>(at - text.data()));
    if (type == data_type::kText) {
      SetText(written);
    } else {
      SetString(written);
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace vantorel
