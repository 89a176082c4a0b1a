#pragma once
// The number allocator of a key or identity field, as the definition reader
// fills it: start and step, whether freed numbers stay gaps, and for an
// identity with condition the condition and the value used otherwise. Handing
// out numbers joins it with the allocator itself.
#include <cstdint>
#include <optional>

#include "definitions/values/parsed_value.h"

namespace vantorel {

class FieldDefinition;

struct KeySequence {
  int64_t start = 1;  // 1 for pdk and psk, the seed of identity= otherwise
  int16_t step = 1;   // may be negative
  bool gappy = false;
  // An identity with condition only.
  bool owns_condition_text = false;
  int64_t otherwise_value = 0;  // the default= text as an integer
  std::optional<ParsedValue> condition_value;
  FieldDefinition* condition_field = nullptr;
};

}  // namespace vantorel
