/*
 * Turns the optional sign and digit run at the start of a text into 64 bits: SplitSign cuts the
 * text, ScanNumber accumulates and clamps, and LeadingNumber is the signed reading that gives 0
 * when no digit is found.
 */
#include "server_core/settings/settings_value.h"

#include <limits>

namespace vantorel {

namespace {

struct SignedDigits {
  bool negative = false;
  std::string_view digits;
};

SignedDigits SplitSign(std::string_view value) {
  SignedDigits out;
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    out.negative = value.front() == '-';
    value.remove_prefix(1);
  }
  std::size_t n = 0;
  while (n < value.size() && value[n] >= '0' && value[n] <= '9') ++n;
  out.digits = value.substr(0, n);
  return out;
}

}  // namespace

std::optional<uint64_t> ScanNumber(std::string_view value, bool is_signed) {
  const SignedDigits parts = SplitSign(value);
  if (parts.digits.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  bool overflow = false;
  for (char c : parts.digits) {
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so the product cannot wrap: for digit 5 the limit is
    // 1844674407370955161, and 18446744073709551615 still fits, while a final 6 overflows.
    if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
      overflow = true;
      break;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (is_signed) {
    constexpr uint64_t kMaxPositive = std::numeric_limits<int64_t>::max();
    if (parts.negative) {
      if (overflow || magnitude > kMaxPositive + 1) return kMaxPositive + 1;  // INT64_MIN
      return uint64_t{0} - magnitude;
    }
    if (overflow || magnitude > kMaxPositive) return kMaxPositive;
    return magnitude;
  }
  if (overflow) return std::numeric_limits<uint64_t>::max();
  // An unsigned reading still honours a minus, modulo 2^64: "-1" gives 18446744073709551615.
  return parts.negative ? uint64_t{0} - magnitude : magnitude;
}

int64_t LeadingNumber(std::string_view value) {
  const std::optional<uint64_t> bits = ScanNumber(value, /*is_signed=*/true);
  return bits ? static_cast<int64_t>(*bits) : 0;
}

}  // namespace vantorel
