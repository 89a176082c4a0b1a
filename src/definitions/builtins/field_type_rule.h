#pragma once
// The data types the server accepts for the fields whose names carry a fixed
// meaning: the fields of the built-in tables and types, and the fields mapped
// to user attributes. A rule is checked against the type, length and scale as
// the definition gives them, before they are fitted to the database.
#include <cstdint>

namespace vantorel {

enum class FieldTypeRule : std::uint8_t {
  kCharOrVarc,
  kCharOrVarcOfOne,        // a single character
  kCharOrVarcOfTwoOrMore,  // at least two characters
  kCharVarcOrText,
  kVarc,
  kVarcOfThirtyTwoOrMore,  // at least 32 characters
  kNumKey,
  kNumb,
  kNumbOrNumKey,
  kWholeNumb,          // numb with scale 0
  kWholeNumbOrNumKey,  // numb with scale 0, or num-key
  kBool,
  kMoment,  // date, time or datetime
};

bool AcceptsType(FieldTypeRule rule, std::uint8_t data_type, std::uint32_t length, std::uint16_t scale);

}  // namespace vantorel
