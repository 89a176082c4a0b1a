#pragma once
// How the values group the data-type codes.
#include <cstdint>

#include "definitions/values/data_type.h"

namespace vantorel {

class FieldDefinition;
class FieldValue;
class ParsedValue;

// Variable binary of up to `length` bytes; the definitions give sized
// binaries code 253, but stored values may carry this code too.
inline constexpr std::uint8_t kVariableBinary = 252;

inline bool IsCharLike(std::uint8_t type) {
  return type == data_type::kChar || type == data_type::kVarc || type == data_type::kImag || type == data_type::kFile;
}
inline bool IsBinaryType(std::uint8_t type) {
  return type == kVariableBinary || type == data_type::kSizedBin || type == data_type::kBin;
}
inline bool IsSupportedType(std::uint8_t type) { return type <= data_type::kDateTime || type >= kVariableBinary; }
// Held in the 16 data bytes.
inline bool IsInlineType(std::uint8_t type) {
  return type == data_type::kNumKey || (type >= data_type::kDate && type <= data_type::kBool) ||
         type == data_type::kDateTime;
}
inline bool HasBuffer(std::uint8_t type) { return IsCharLike(type) || type >= kVariableBinary; }
// numb and curr with a scale: a double.
inline bool IsScaledNumber(std::uint8_t type, std::uint16_t scale) {
  return (type == data_type::kNumb || type == data_type::kCurr) && scale != 0;
}
// num-key, and numb and curr without a scale: a 64-bit integer.
inline bool IsWholeNumber(std::uint8_t type, std::uint16_t scale) {
  return type == data_type::kNumKey || ((type == data_type::kNumb || type == data_type::kCurr) && scale == 0);
}

// The field's parsed default, or null when it has none.
const ParsedValue* DefaultOf(const FieldDefinition& field);
// Gives `value` the initial value of `field` through its setters: null when
// the field is nullable and not required, else the type's empty form.
void ApplyInitialValue(FieldValue& value, const FieldDefinition& field);

}  // namespace vantorel
