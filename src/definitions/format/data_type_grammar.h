#pragma once
// The d-type= grammar of field elements.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vantorel {

struct DataTypeSpec {
  std::uint8_t code = 0;     // data_type::k...
  std::uint32_t length = 0;  // length, or the precision P + S of numb and curr
  std::uint16_t scale = 0;
};

// The value is matched against the rules in the format's order and the first
// that applies decides: an exact word ("num-key", "char", "varc", "date",
// "time", "datetime", "bool", "text", "imag", "file", "bin") or a prefix
// ("char(", "varc(", "numb(", "curr(", "text(", "sbin(", "vbin(") followed by
// a number read as `sscanf` "%u" (numb and curr: "%u,%hu", the scale
// optional). The closing parenthesis is not checked and text after the
// numbers is ignored. numb and curr store P + S as their precision.
//
// Answers nothing for an unknown or malformed value, and for a length,
// precision or scale that is negative or does not fit its 32- or 16-bit
// field, including a precision P + S beyond 32 bits: the caller reports
// 1000034 with the field tag.
std::optional<DataTypeSpec> ParseDataTypeText(std::string_view text);

}  // namespace vantorel
