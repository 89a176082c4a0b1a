// Parsing, printing and converting values. Numbers are read and written
// without the process locale.
#include <QString>
#include <QStringList>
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

// Appends ASCII text, widening it straight into the string's own buffer.
void AppendAscii(QString& out, std::string_view text) {
  const int start = out.size();
  out.resize(start + static_cast<int>(text.size()));
  QChar* target = out.data() + start;
  for (const char c : text) *target++ = QChar(static_cast<ushort>(static_cast<unsigned char>(c)));
}

// ASCII text built on the stack: printing an inline value allocates nothing
// but what the target string needs.
class AsciiText {
 public:
  void Add(char c) {
    if (size_ < chars_.size()) chars_[size_++] = c;
  }
  void Add(std::string_view text) {
    for (const char c : text) Add(c);
  }
  template <typename Integer>
  void Number(Integer value, int min_digits = 1) {
    std::array<char, 24> digits{};
    const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    auto count = static_cast<int>(end - digits.data());
    const bool negative = count > 0 && digits[0] == '-';
    if (negative) Add('-');
    for (int pad = count - (negative ? 1 : 0); pad < min_digits; ++pad) Add('0');
    Add(std::string_view(digits.data() + (negative ? 1 : 0), static_cast<std::size_t>(count - (negative ? 1 : 0))));
    (void)error;  // 24 characters hold any 64-bit number
  }
  void Date(std::int16_t year, std::uint16_t month, std::uint16_t day) {
    Number(year);
    Add('-');
    Number(month, 2);
    Add('-');
    Number(day, 2);
  }
  void Time(const ValueTimestamp& t) {
    Number(t.hour, 2);
    Add(':');
    Number(t.minute, 2);
    Add(':');
    Number(t.second, 2);
    // Fractions are kept in nanoseconds and shown in milliseconds; below a
    // millisecond nothing is shown, so that the text reads back as printed.
    const std::uint32_t milliseconds = t.fraction / kNanosecondsPerMillisecond;
    if (milliseconds != 0) {
      Add('.');
      Number(milliseconds, 3);
    }
  }
  // Fixed notation with `decimals` digits; false when it does not fit.
  bool Fixed(double value, int decimals) {
    const auto [end, error] =
        std::to_chars(chars_.data() + size_, chars_.data() + chars_.size(), value, std::chars_format::fixed, decimals);
    if (error != std::errc()) return false;
    size_ = static_cast<std::size_t>(end - chars_.data());
    return true;
  }
  std::string_view View() const { return {chars_.data(), size_}; }

 private:
  // Room for the longest double in fixed notation with 64 decimals; only
  // the first size_ characters are ever read.
  std::array<char, 400> chars_;  // NOLINT(cppcoreguidelines-pro-type-member-init): filled as written
  std::size_t size_ = 0;
};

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
  if (field_.DataType() == data_type::kSizedBin) {
    std::fill(buffer + count, buffer + field_.Length(), 0);
    length_ = field_.Length();
  } else {
    length_ = static_cast<SQLLEN>(count);
  }
  MarkChanged();
  return true;
}

bool TypedFieldValue::Parse(std::optional<std::u16string_view> text) {
  if (!text.has_value()) {
    SetInitial();
    return true;
  }
  const std::uint8_t type = field_.DataType();
  const std::uint16_t scale = field_.Scale();
  if (text->empty() && (IsInlineType(type))) {
    SetInitial();
    return true;
  }
  ValueTextScanner scanner(*text);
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
        ValueTextScanner again(*text);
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
    case data_type::kBool: {
      // The first five characters, lower-cased (ASCII; no other letter
      // makes one of the four words).
      std::array<char, 5> head{};
      const std::size_t count = std::min<std::size_t>(text->size(), head.size());
      for (std::size_t i = 0; i < count; ++i) {
        const char16_t c = (*text)[i];
        head[i] = c >= u'A' && c <= u'Z' ? static_cast<char>(c - u'A' + 'a') : c < 0x80 ? static_cast<char>(c) : '?';
      }
      const std::string_view word(head.data(), count);
      if (word == "true" || word == "1") {
        SetBool(true);
      } else if (word == "false" || word == "0") {
        SetBool(false);
      } else {
        return false;
      }
      return true;
    }
    case kVariableBinary:
    case data_type::kSizedBin:
      return ParseHex(*text, field_.Length(), false);
    case data_type::kBin:
      return ParseHex(*text, std::numeric_limits<std::size_t>::max(), true);
    case data_type::kText:
      SetText(*text);
      return true;
    default:
      if (IsCharLike(type)) SetString(*text);
      return true;
  }
}

bool TypedFieldValue::ParseQString(const QString& text, bool already_hashed) {
  const std::uint8_t type = field_.DataType();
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

void TypedFieldValue::ToText(QString& out) const {
  if (IsNull()) {
    out = QString();
    return;
  }
  const std::uint8_t type = field_.DataType();
  const std::uint16_t scale = field_.Scale();
  if (!IsSupportedType(type)) return;
  // Keeps the string's capacity, so that a reused string needs no memory.
  out.resize(0);
  if (IsCharLike(type) || type == data_type::kText) {
    const auto* text = reinterpret_cast<const QChar*>(Buffer());
    if (text != nullptr) out.append(text, static_cast<int>(length_ / 2));
    if (type == data_type::kChar) out = out.trimmed();
    return;
  }
  AsciiText text;
  if (type == data_type::kDate) {
    const ValueDate& date = *DatePointer();
    text.Date(date.year, date.month, date.day);
  } else if (type == data_type::kTime) {
    text.Time(*TimestampPointer());
  } else if (type == data_type::kDateTime) {
    const ValueTimestamp& t = *TimestampPointer();
    text.Date(t.year, t.month, t.day);
    text.Add('T');
    text.Time(t);
  } else if (IsScaledNumber(type, scale)) {
    if (!text.Fixed(GetDouble(), scale)) {
      AppendAscii(out, FixedText(GetDouble(), scale));
      return;
    }
  } else if (IsWholeNumber(type, scale)) {
    text.Number(GetInt64());
  } else if (type == data_type::kBool) {
    text.Add(GetBool() ? "true" : "false");
  } else if (IsBinaryType(type)) {
    static constexpr char kHex[] = "0123456789abcdef";
    const unsigned char* bytes = Buffer();
    std::string hex;
    hex.reserve(2 * static_cast<std::size_t>(length_));
    for (SQLLEN i = 0; bytes != nullptr && i < length_; ++i) {
      hex += kHex[bytes[i] >> 4];
      hex += kHex[bytes[i] & 0x0F];
    }
    AppendAscii(out, hex);
    return;
  }
  AppendAscii(out, text.View());
}

bool TypedFieldValue::ConvertFromInt64(std::int64_t value) {
  const std::uint8_t type = field_.DataType();
  const std::uint16_t scale = field_.Scale();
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
  const std::uint8_t type = field_.DataType();
  const std::uint16_t scale = field_.Scale();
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
  const std::uint8_t type = field_.DataType();
  const std::uint16_t scale = field_.Scale();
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
  const std::uint8_t type = field_.DataType();
  const std::uint16_t scale = field_.Scale();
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
    AsciiText text;
    text.Date(value.year, value.month, value.day);
    text.Add(' ');
    text.Time(value);
    if (type == data_type::kText) {
      SetText(Widen(text.View()));
    } else {
      SetString(Widen(text.View()));
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace vantorel
