#include "definitions/values/parse_value.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <system_error>

#include "definitions/values/data_type.h"
#include "foundation/log/general_log.h"

namespace vantorel {
namespace {

// The longest texts a date, a time and a datetime value may have.
constexpr std::size_t kMaxDateLength = 10;
constexpr std::size_t kMaxTimeLength = 8;
constexpr std::size_t kMaxDateTimeLength = 19;
// Digits of a fraction of a second that nanoseconds hold.
constexpr std::size_t kFractionDigits = 9;
// The longest text a number is read from: more than any double written out in
// full needs, so a longer one is refused rather than read in part.
constexpr std::size_t kMaxNumberLength = 512;

constexpr ValueTimestamp kNullTimestamp{1900, 1, 1, 0, 0, 0, 0};

// The text narrowed to ASCII into `out`; false when it holds anything else or
// is longer than `out`. Characters outside ASCII fit no number form.
template <std::size_t N>
bool NarrowAscii(std::u16string_view text, std::array<char, N>& out, std::size_t& length) {
  if (text.size() > N) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] > 0x7F) return false;
    out[i] = static_cast<char>(text[i]);
  }
  length = text.size();
  return true;
}

bool ParseInteger(std::u16string_view text, std::int64_t& value) {
  std::array<char, kMaxNumberLength> digits{};
  std::size_t length = 0;
  if (!NarrowAscii(text, digits, length)) return false;
  const char* end = digits.data() + length;
  const auto [stop, error] = std::from_chars(digits.data(), end, value, 10);
  return error == std::errc() && stop == end;
}

bool ParseDouble(std::u16string_view text, double& value) {
  std::array<char, kMaxNumberLength> digits{};
  std::size_t length = 0;
  if (!NarrowAscii(text, digits, length)) return false;
  const char* end = digits.data() + length;
  const auto [stop, error] = std::from_chars(digits.data(), end, value, std::chars_format::general);
  // Infinity and NaN are no column value.
  return error == std::errc() && stop == end && std::isfinite(value);
}

bool EqualsIgnoringAsciiCase(std::u16string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != static_cast<unsigned char>(word[i])) return false;
  }
  return true;
}

// Reads the numbers of a date or time form in the manner of a scanf format
// of numbers and separators: each number may follow blanks and carry a sign,
// each separator must match exactly, and reading stops at the first mismatch.
class TimestampScanner {
 public:
  TimestampScanner(const char* begin, const char* end) : position_(begin), end_(end) {}

  // The separator, then nothing read when it does not match.
  bool Separator(char separator) {
    if (position_ == end_ || *position_ != separator) return false;
    ++position_;
    return true;
  }

  // A signed integer of the range [low, high]. Answers kMissing when no
  // number starts here (the form ends), kOutOfRange when one does not fit.
  enum class Read : std::uint8_t { kRead, kMissing, kOutOfRange };
  Read Number(std::int64_t low, std::int64_t high, std::int64_t& value) {
    const char* start = SkipBlanks();
    bool negative = false;
    if (start != end_ && (*start == '+' || *start == '-')) {
      negative = *start == '-';
      ++start;
    }
    const char* digits_end = start;
    while (digits_end != end_ && *digits_end >= '0' && *digits_end <= '9') ++digits_end;
    if (digits_end == start) return Read::kMissing;
    std::uint64_t magnitude = 0;
    const auto [stop, error] = std::from_chars(start, digits_end, magnitude, 10);
    position_ = digits_end;
    if (error != std::errc() || stop != digits_end || magnitude > static_cast<std::uint64_t>(high) + 1) {
      return Read::kOutOfRange;
    }
    value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    return value >= low && value <= high ? Read::kRead : Read::kOutOfRange;
  }

  // The digits of a fraction of a second, as nanoseconds.
  Read Fraction(std::uint32_t& nanoseconds) {
    const char* start = SkipBlanks();
    if (start != end_ && *start == '+') ++start;
    const char* digits_end = start;
    while (digits_end != end_ && *digits_end >= '0' && *digits_end <= '9') ++digits_end;
    if (digits_end == start) {
      // A minus sign before digits would make a negative fraction.
      const bool negative = start + 1 < end_ && *start == '-' && start[1] >= '0' && start[1] <= '9';
      return negative ? Read::kOutOfRange : Read::kMissing;
    }
    position_ = digits_end;
    const auto count = static_cast<std::size_t>(digits_end - start);
    if (count > kFractionDigits) return Read::kOutOfRange;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < kFractionDigits; ++i) {
      value = value * 10 + (i < count ? static_cast<std::uint32_t>(start[i] - '0') : 0);
    }
    nanoseconds = value;
    return Read::kRead;
  }

 private:
  const char* SkipBlanks() const {
    const char* at = position_;
    while (at != end_ && (*at == ' ' || (*at >= '\t' && *at <= '\r'))) ++at;
    return at;
  }

  const char* position_;
  const char* end_;
};

enum class TimestampForm : std::uint8_t { kDate, kTime, kDateTime };

// Reads the parts a form carries into `value`; answers how many numbers were
// read, or -1 when one did not fit its part.
int ScanTimestamp(TimestampScanner& scanner, TimestampForm form, ValueTimestamp& value) {
  using Read = TimestampScanner::Read;
  constexpr std::int64_t kUnsignedMax = std::numeric_limits<std::uint16_t>::max();
  int count = 0;
  std::int64_t number = 0;
  // Reads one unsigned 16-bit part after its separator (none for the first).
  const auto part = [&](char separator, std::uint16_t& target) -> Read {
    if (separator != '\0' && !scanner.Separator(separator)) return Read::kMissing;
    const Read read = scanner.Number(0, kUnsignedMax, number);
    if (read == Read::kRead) {
      target = static_cast<std::uint16_t>(number);
      ++count;
    }
    return read;
  };
  Read read = Read::kRead;
  if (form != TimestampForm::kTime) {
    read = scanner.Number(std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max(), number);
    if (read == Read::kRead) {
      value.year = static_cast<std::int16_t>(number);
      ++count;
      read = part('-', value.month);
    }
    if (read == Read::kRead) read = part('-', value.day);
    if (form == TimestampForm::kDate || read != Read::kRead) return read == Read::kOutOfRange ? -1 : count;
  }
  read = part(form == TimestampForm::kTime ? '\0' : 'T', value.hour);
  if (read == Read::kRead) read = part(':', value.minute);
  if (read == Read::kRead) read = part(':', value.second);
  if (read == Read::kRead && scanner.Separator('.')) {
    read = scanner.Fraction(value.fraction);
    if (read == Read::kRead) ++count;
  }
  return read == Read::kOutOfRange ? -1 : count;
}

bool ParseTimestamp(std::u16string_view text, TimestampForm form, ValueTimestamp& value) {
  std::array<char, kMaxDateTimeLength> characters{};
  std::size_t length = 0;
  const std::size_t max_length = form == TimestampForm::kDate   ? kMaxDateLength
                                 : form == TimestampForm::kTime ? kMaxTimeLength
                                                                : kMaxDateTimeLength;
  if (text.size() > max_length || !NarrowAscii(text, characters, length)) return false;
  ValueTimestamp parts{};
  // A time of day stands on the null date.
  if (form == TimestampForm::kTime) parts = kNullTimestamp;
  TimestampScanner scanner(characters.data(), characters.data() + length);
  const int count = ScanTimestamp(scanner, form, parts);
  const int needed = form == TimestampForm::kDate ? 3 : form == TimestampForm::kTime ? 2 : 5;
  if (count < needed) return false;
  value = parts;
  return true;
}

bool IsTextType(std::uint8_t data_type) {
  return data_type == data_type::kChar || data_type == data_type::kVarc || data_type == data_type::kImag ||
         data_type == data_type::kFile || data_type == data_type::kText;
}

}  // namespace

std::uint8_t OwnedTextFlag(bool erase_form) {
  return erase_form ? field_flag::kEraseValueOwnsText : field_flag::kValueOwnsText;
}

bool ConvertValueText(std::uint8_t data_type, std::uint16_t scale, std::u16string_view text, ParsedValue& value,
                      bool& is_null) {
  value = ParsedValue();
  is_null = false;
  if (IsTextType(data_type)) {
    value = ParsedValue::FromText(std::u16string(text));
    return true;
  }
  switch (data_type) {
    case data_type::kNumKey:
    case data_type::kNumb:
    case data_type::kCurr: {
      const bool fractional = data_type != data_type::kNumKey && scale > 0;
      if (text.empty()) {
        value = fractional ? ParsedValue::FromDouble(0.0) : ParsedValue::FromInteger(0);
        is_null = true;
        return true;
      }
      if (fractional) {
        double number = 0.0;
        if (!ParseDouble(text, number)) return false;
        value = ParsedValue::FromDouble(number);
        return true;
      }
      std::int64_t number = 0;
      if (!ParseInteger(text, number)) return false;
      value = ParsedValue::FromInteger(number);
      return true;
    }
    case data_type::kBool:
      if (EqualsIgnoringAsciiCase(text, "true")) {
        value = ParsedValue::FromBool(true);
      } else {
        value = ParsedValue::FromBool(false);
        is_null = !EqualsIgnoringAsciiCase(text, "false");
      }
      return true;
    case data_type::kDate:
    case data_type::kTime:
    case data_type::kDateTime: {
      if (text.empty()) {
        value = ParsedValue::FromTimestamp(kNullTimestamp);
        is_null = true;
        return true;
      }
      const TimestampForm form = data_type == data_type::kDate   ? TimestampForm::kDate
                                 : data_type == data_type::kTime ? TimestampForm::kTime
                                                                 : TimestampForm::kDateTime;
      ValueTimestamp timestamp{};
      if (!ParseTimestamp(text, form, timestamp)) return false;
      value = ParsedValue::FromTimestamp(timestamp);
      return true;
    }
    default:
      // Binary values are not kept.
      return true;
  }
}

bool ParseValue(NSquemot::GeneralLog& log, std::uint32_t field_id, std::uint8_t data_type, std::uint16_t scale,
                std::u16string_view text, bool erase_form, ParsedValue& value, bool& is_null,
                std::uint8_t& field_flags) {
  if (!ConvertValueText(data_type, scale, text, value, is_null)) {
    log.LogUInt32(kMsgUnrecognisedDefault, field_id);
    return false;
  }
  if (value.HoldsText()) field_flags |= OwnedTextFlag(erase_form);
  return true;
}

}  // namespace vantorel
