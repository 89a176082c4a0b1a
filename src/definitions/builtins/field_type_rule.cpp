/*
 * Answers one question: does a declared data type, with its length and scale, satisfy a given
 * rule? AcceptsType is a switch without state, and two small predicates cover the type groups that
 * several rules share.
 */
#include "definitions/builtins/field_type_rule.h"

#include "definitions/values/data_type.h"

namespace vantorel {
namespace {

bool IsCharOrVarc(std::uint8_t type) { return type == data_type::kChar || type == data_type::kVarc; }
// Scale 0 means no decimals: a numb with scale 2 fails although its type code matches. A num-key
// is not tested for scale, so the rule that admits both compares it separately.
bool IsWholeNumb(std::uint8_t type, std::uint16_t scale) { return type == data_type::kNumb && scale == 0; }

}  // namespace

bool AcceptsType(FieldTypeRule rule, std::uint8_t data_type, std::uint32_t length, std::uint16_t scale) {
  switch (rule) {
    case FieldTypeRule::kCharOrVarc:
      return IsCharOrVarc(data_type);
    case FieldTypeRule::kCharOrVarcOfOne:
      // An exact length: varc of 1 passes, varc of 2 does not.
      return IsCharOrVarc(data_type) && length == 1;
    case FieldTypeRule::kCharOrVarcOfTwoOrMore:
      return IsCharOrVarc(data_type) && length >= 2;
    case FieldTypeRule::kCharVarcOrText:
      return IsCharOrVarc(data_type) || data_type == data_type::kText;
    case FieldTypeRule::kVarc:
      return data_type == data_type::kVarc;
    case FieldTypeRule::kVarcOfThirtyTwoOrMore:
      // Length 31 is refused and 32 passes; a char of 32 is refused too, because the type must be
      // varc.
      return data_type == data_type::kVarc && length >= 32;
    case FieldTypeRule::kNumKey:
      return data_type == data_type::kNumKey;
    case FieldTypeRule::kNumb:
      return data_type == data_type::kNumb;
    case FieldTypeRule::kNumbOrNumKey:
      return data_type == data_type::kNumb || data_type == data_type::kNumKey;
    case FieldTypeRule::kWholeNumb:
      return IsWholeNumb(data_type, scale);
    case FieldTypeRule::kWholeNumbOrNumKey:
      return IsWholeNumb(data_type, scale) || data_type == data_type::kNumKey;
    case FieldTypeRule::kBool:
      return data_type == data_type::kBool;
    case FieldTypeRule::kMoment:
      return data_type == data_type::kDate || data_type == data_type::kTime || data_type == data_type::kDateTime;
  }
  // Reached when the rule is none of the enumerators; such a value accepts no type.
  return false;
}

}  // namespace vantorel
