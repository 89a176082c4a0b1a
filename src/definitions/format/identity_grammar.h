#pragma once
// The identity= grammar of field elements: "seed,step" or
// "seed,step,condition".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

struct IdentitySpec {
  std::int64_t seed = 0;
  std::int16_t step = 0;
  // The text after the last comma when the value has more than one comma and
  // text follows the last one: identity with condition. Otherwise plain
  // identity.
  std::optional<std::string> condition;
};

// The seed and step are read as `sscanf` "%I64d,%hd": the comma must follow
// the seed's digits at once, text after the step is ignored. Answers nothing
// for a value without a comma or without two numbers, for a seed or step
// that does not fit its signed 64- or 16-bit field, and for step 0 (the key
// allocator divides by it): the caller reports 1000034 with the field tag.
std::optional<IdentitySpec> ParseIdentityText(std::string_view text);

}  // namespace vantorel
