#include "definitions/format/decimal_reading.h"

#include <limits>

namespace vantorel {
namespace {

bool IsCBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

struct Magnitude {
  bool negative = false;
  bool digits = false;
  bool overflow = false;  // above 2^63
  std::uint64_t value = 0;
  std::size_t next = 0;
};

// Blanks, sign and digits from `from`; the magnitude is exact up to 2^63.
Magnitude ReadMagnitude(std::string_view text, std::size_t from) {
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  Magnitude m;
  std::size_t i = from;
  while (i < text.size() && IsCBlank(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    m.negative = text[i] == '-';
    ++i;
  }
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    m.digits = true;
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    if (m.overflow || m.value > (kLimit - digit) / 10) {
      m.overflow = true;
      continue;
    }
    m.value = m.value * 10 + digit;
  }
  m.next = i;
  return m;
}

}  // namespace

std::int64_t AtoiValue(std::string_view text) {
  const Magnitude m = ReadMagnitude(text, 0);
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  if (m.negative) {
    if (m.overflow || m.value == kLimit) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(m.value);
  }
  if (m.overflow || m.value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(m.value);
}

ScannedNumber ScanNumber(std::string_view text, std::size_t from, std::int64_t min, std::int64_t max) {
  const Magnitude m = ReadMagnitude(text, from);
  ScannedNumber scanned;
  if (!m.digits) return scanned;
  scanned.next = m.next;
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  bool fits = !m.overflow;
  std::int64_t value = 0;
  if (fits && m.negative) {
    value = m.value == kLimit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(m.value);
  } else if (fits) {
    fits = m.value < kLimit;
    value = static_cast<std::int64_t>(m.value);
  }
  if (!fits || value < min || value > max) {
    scanned.state = NumberScan::kOutOfRange;
    return scanned;
  }
  scanned.state = NumberScan::kRead;
  scanned.value = value;
  return scanned;
}

}  // namespace vantorel
