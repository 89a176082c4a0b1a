#pragma once
// How a configuration value turns into a number. Numbers follow the rules of
// the scanf conversions the keys are documented with: an optional sign and
// the digits up to the first character that cannot belong to the number; the
// caller truncates the result to its field's width, so "port=70000" wraps.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vantorel {

// The two's-complement bits of the leading number of `value`, or nothing when
// `value` does not start with one. A magnitude beyond 64 bits saturates as
// strtoll/strtoull do (signed conversions at the int64 bounds).
std::optional<uint64_t> ScanNumber(std::string_view value, bool is_signed);

// The leading decimal number of `value` (optional sign, then digits), 0 when
// there is none.
int64_t LeadingNumber(std::string_view value);

}  // namespace vantorel
