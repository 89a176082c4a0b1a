#pragma once
// Decimal numbers in definition texts. Attribute numbers follow C `atoi`;
// the numbers inside d-type= and identity= follow the `sscanf` conversions of
// the format, except that a value its field cannot hold is refused instead of
// wrapped.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantorel {

// C `atoi`: optional leading blanks and sign, then the digits up to the first
// other character; no digits gives 0. Values beyond the 64-bit range saturate
// (where `atoi` would be undefined), so a caller can still tell them apart.
std::int64_t AtoiValue(std::string_view text);

enum class NumberScan : std::uint8_t {
  kNone,        // no digits where the number should start
  kOutOfRange,  // digits, but the value lies outside [min, max]
  kRead,
};

struct ScannedNumber {
  NumberScan state = NumberScan::kNone;
  std::int64_t value = 0;
  std::size_t next = 0;  // the index after the last digit (kRead and kOutOfRange)
};

// One `sscanf` integer conversion at `from`: optional blanks and sign, then at
// least one digit. A negative number where `min` is 0 is out of range ("-0"
// is 0).
ScannedNumber ScanNumber(std::string_view text, std::size_t from, std::int64_t min, std::int64_t max);

}  // namespace vantorel
