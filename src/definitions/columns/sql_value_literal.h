#pragma once
// SQL literals of typed values: the defaults, erase values and set-metadata
// values of fields. Dates and times are written from the parsed parts, never
// from a definition's text. A fraction of a second is kept in nanoseconds and
// written as nine digits with the trailing zeros dropped (at least one digit
// stays, so a zero fraction is ".0"); on PostgreSQL it is first rounded to
// microseconds, as the server stores it, so that a stored default reads back
// exactly as written.
#include <cstdint>
#include <string>
#include <string_view>

#include "definitions/values/parsed_value.h"

namespace vantorel {

// Appends the literal of `value` as a field of `data_type` takes it:
// num-key as an integer; numb and curr with "%f" when `fractional`, else as
// an integer; bool as 1/0 (true/false on PostgreSQL); date, time and datetime
// quoted (on PostgreSQL without `short_date_time` a date and a time take the
// date-and-time form, a time on 1900-01-01); text types as a string literal
// (N'...' on SQL Server) with every apostrophe doubled; nothing for the
// binary types and unknown codes.
void AppendSqlValueLiteral(uint8_t dialect, bool short_date_time, std::u16string& text, const ParsedValue& value,
                           uint8_t data_type, bool fractional);

// The pieces AppendSqlValueLiteral is made of, for literals built from other
// sources (set-metadata texts).
void AppendTextLiteral(uint8_t dialect, std::u16string& text, std::u16string_view value);
void AppendBoolLiteral(uint8_t dialect, std::u16string& text, bool value);
// The quoted date, time or date and time of a field of `data_type`.
void AppendTimestampLiteral(uint8_t dialect, bool short_date_time, std::u16string& text, ValueTimestamp value,
                            uint8_t data_type);

// The value of a date, time or date-and-time literal without its quotes, as
// AppendTimestampLiteral writes it.
std::u16string TimestampLiteralText(uint8_t dialect, bool short_date_time, ValueTimestamp value, uint8_t data_type);

}  // namespace vantorel
