/*
 * Turns the text of a field's value into a typed value, choosing the way of reading by the data
 * type code. ParseValue leaves the conversion to ConvertValueText and adds the effects around it:
 * a log entry when the text is refused, an ownership bit when the result is text. Numbers go to
 * from_chars by way of an ASCII copy, dates and times to the shared scanner. Refusal (false) and
 * null (true with is_null set) are separate outcomes, so a caller has to look at both.
 */
#include "definitions/values/parse_value.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <system_error>

#include "definitions/values/data_type.h"
#include "definitions/values/value_text_reading.h"
#include "foundation/log/general_log.h"

namespace vantorel {
namespace {

// The longest texts a date, a time and a datetime value may have.
constexpr std::size_t kMaxDateLength = 10;
constexpr std::size_t kMaxTimeLength = 8;
// The full form 2024-01-02T03:04:05 fills all 19 characters, so a fraction fits when other parts
// are written shorter. In the same way the time limit of 8 takes 1:2:3.25 but refuses 01:02:03.5.
constexpr std::size_t kMaxDateTimeLength = 19;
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
  // from_chars reports success on 12a and stops at the a, so the end test is what refuses trailing
  // characters. It takes no leading blank or plus sign, and a number beyond 64 bits comes back as
  // an error.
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
    // Folds the text side alone, so the word passed in must be lower case.
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != static_cast<unsigned char>(word[i])) return false;
  }
  return true;
}

bool ParseTimestamp(std::u16string_view text, TimestampForm form, ValueTimestamp& value) {
  const std::size_t max_length = form == TimestampForm::kDate   ? kMaxDateLength
                                 : form == TimestampForm::kTime ? kMaxTimeLength
                                                                : kMaxDateTimeLength;
  if (text.size() > max_length) return false;
  // Characters outside ASCII fit no date or time form.
  for (const char16_t c : text) {
    if (c > 0x7F) return false;
  }
  // The parts are read into a local copy, so a refused text leaves the caller's value as it was.
  ValueTimestamp parts{};
  // A time of day stands on the null date.
  if (form == TimestampForm::kTime) parts = kNullTimestamp;
  ValueTextScanner scanner(text);
  const int count = ScanTimestamp(scanner, form, ExtraFractionDigits::kRefuse, parts);
  // A number out of range makes the count -1, which is below each minimum. 2024-01-02T03 yields 4
  // of the 5 needed and is refused; the time 12:30:xx yields 2 and is accepted with second 0.
  const int needed = form == TimestampForm::kDate ? 3 : form == TimestampForm::kTime ? 2 : 5;
  if (count < needed) return false;
  value = parts;
  return true;
}

}  // namespace

std::uint8_t OwnedTextFlag(bool erase_form) {
  return erase_form ? field_flag::kEraseValueOwnsText : field_flag::kValueOwnsText;
}

bool ConvertValueText(std::uint8_t data_type, std::uint16_t scale, std::u16string_view text, ParsedValue& value,
                      bool& is_null) {
  // Cleared before anything else: the refusals below return without touching either output, and
  // the binary case relies on the empty value.
  value = ParsedValue();
  is_null = false;
  // Handled ahead of the switch so that an empty text stays a text value instead of becoming null.
  if (data_type::IsTextType(data_type)) {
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
      // Without a scale a text such as 12.5 is refused, because the integer reading stops at the
      // point.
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
  // The bit is added and not cleared here: a value of another kind leaves a bit that was set
  // earlier in place.
  if (value.HoldsText()) field_flags |= OwnedTextFlag(erase_form);
  return true;
}

}  // namespace vantorel
