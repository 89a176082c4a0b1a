#pragma once
// Turns the text of a field's default, erase or identity-condition value into
// the ParsedValue its data type keeps. Numbers are read in the C locale
// whatever the process locale is.
//
// By data type:
// - num-key, and numb and curr without a scale: a base-10 integer that is the
//   whole text (an optional '-', digits), kept as a signed 64-bit integer.
// - numb and curr with a scale: a finite number in C notation that is the
//   whole text, kept as a double.
// - bool: "true" or "false" in any case; any other text is null (value false).
// - date: at most 10 characters, year-month-day, all three numbers.
// - time: at most 8 characters, hour:minute[:second[.fraction]], at least the
//   hour and the minute; the date is 1900-01-01.
// - datetime: at most 19 characters, year-month-dayThour:minute[:second
//   [.fraction]], at least year to minute.
//   Each number of a date or time may follow blanks and carry a sign; reading
//   stops at the first character that does not fit the form, and the count
//   of numbers read decides. A year must fit 16 bits signed, the other parts
//   16 bits unsigned; the fraction is the decimal fraction of a second, kept
//   in nanoseconds (".5" is 500 ms), at most 9 digits.
// - char, varc, imag, file, text: any text, copied; never null.
// - binaries and unknown codes: nothing is kept; never refused, never null.
// The empty text is null for the numeric, key, date and time types; the value
// is then the type's null form (0, or 1900-01-01 00:00:00).
#include <cstdint>
#include <string_view>

#include "definitions/values/parsed_value.h"

namespace NSquemot {
class GeneralLog;
}

namespace vantorel {

// A default, erase or condition value that its field's type cannot take;
// detail: the field id.
inline constexpr std::uint32_t kMsgUnrecognisedDefault = 1000060;

// The fieldFlags bit that says the field owns the text of the value it
// parsed: the erase value's bit in the erase form, else the default value's.
std::uint8_t OwnedTextFlag(bool erase_form);

// The conversion alone: fills `value` and `is_null` and answers true, or
// answers false (with `value` empty and `is_null` false) when the text is not
// accepted. Logs nothing.
[[nodiscard]] bool ConvertValueText(std::uint8_t data_type, std::uint16_t scale, std::u16string_view text,
                                    ParsedValue& value, bool& is_null);

// What a field does with the text of one of its values: converts it, and for
// a text value sets OwnedTextFlag(erase_form) in `field_flags`. A text that
// is not accepted is reported as kMsgUnrecognisedDefault with `field_id` and
// answers false; the caller then sets the definition-error bit.
[[nodiscard]] bool ParseValue(NSquemot::GeneralLog& log, std::uint32_t field_id, std::uint8_t data_type,
                              std::uint16_t scale, std::u16string_view text, bool erase_form, ParsedValue& value,
                              bool& is_null, std::uint8_t& field_flags);

}  // namespace vantorel
