#include "definitions/values/value_text_reading.h"

#include <array>
#include <charconv>
#include <limits>
#include <system_error>

namespace vantorel {
namespace {

// Digits of a fraction of a second that nanoseconds hold.
constexpr std::size_t kFractionDigits = 9;
// The longest number text a double is read from; a longer one is refused
// rather than read in part.
constexpr std::size_t kMaxDoubleLength = 512;

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

std::size_t ValueTextScanner::SkipBlanks() const {
  std::size_t at = position_;
  while (at < text_.size() && (text_[at] == u' ' || (text_[at] >= u'\t' && text_[at] <= u'\r'))) ++at;
  return at;
}

bool ValueTextScanner::Separator(char16_t separator) {
  if (position_ == text_.size() || text_[position_] != separator) return false;
  ++position_;
  return true;
}

ValueTextScanner::Read ValueTextScanner::Number(std::int64_t low, std::int64_t high, std::int64_t& value) {
  std::size_t at = SkipBlanks();
  bool negative = false;
  if (at < text_.size() && (text_[at] == u'+' || text_[at] == u'-')) {
    negative = text_[at] == u'-';
    ++at;
  }
  if (at == text_.size() || !IsDigit(text_[at])) return Read::kMissing;
  // The magnitude in unsigned 64 bits, refused once it passes 2^63.
  constexpr std::uint64_t kLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  std::uint64_t magnitude = 0;
  bool overflow = false;
  for (; at < text_.size() && IsDigit(text_[at]); ++at) {
    const auto digit = static_cast<std::uint64_t>(text_[at] - u'0');
    if (magnitude > (kLimit - digit) / 10) overflow = true;
    if (!overflow) magnitude = magnitude * 10 + digit;
  }
  position_ = at;
  if (overflow || (!negative && magnitude == kLimit)) return Read::kOutOfRange;
  const std::int64_t number = negative ? (magnitude == kLimit ? std::numeric_limits<std::int64_t>::min()
                                                              : -static_cast<std::int64_t>(magnitude))
                                       : static_cast<std::int64_t>(magnitude);
  if (number < low || number > high) return Read::kOutOfRange;
  value = number;
  return Read::kRead;
}

ValueTextScanner::Read ValueTextScanner::Fraction(ExtraFractionDigits extra, std::uint32_t& nanoseconds) {
  std::size_t start = SkipBlanks();
  if (start < text_.size() && text_[start] == u'+') ++start;
  std::size_t end = start;
  while (end < text_.size() && IsDigit(text_[end])) ++end;
  if (end == start) {
    // A minus sign before digits would make a negative fraction.
    const bool negative = start + 1 < text_.size() && text_[start] == u'-' && IsDigit(text_[start + 1]);
    return negative ? Read::kOutOfRange : Read::kMissing;
  }
  position_ = end;
  const std::size_t count = end - start;
  if (count > kFractionDigits && extra == ExtraFractionDigits::kRefuse) return Read::kOutOfRange;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < kFractionDigits; ++i) {
    value = value * 10 + (i < count ? static_cast<std::uint32_t>(text_[start + i] - u'0') : 0);
  }
  nanoseconds = value;
  return Read::kRead;
}

ValueTextScanner::Read ValueTextScanner::Double(double& value) {
  std::size_t at = SkipBlanks();
  if (at < text_.size() && text_[at] == u'+') {
    // from_chars takes a minus sign only; a plus sign before another sign is
    // no number.
    ++at;
    if (at < text_.size() && text_[at] == u'-') return Read::kMissing;
  }
  std::array<char, kMaxDoubleLength> characters{};
  std::size_t length = 0;
  while (at + length < text_.size() && text_[at + length] < 0x80) {
    if (length == characters.size()) return Read::kOutOfRange;
    characters[length] = static_cast<char>(text_[at + length]);
    ++length;
  }
  const auto [stop, error] =
      std::from_chars(characters.data(), characters.data() + length, value, std::chars_format::general);
  if (error == std::errc::invalid_argument) return Read::kMissing;
  position_ = at + static_cast<std::size_t>(stop - characters.data());
  return error == std::errc() ? Read::kRead : Read::kOutOfRange;
}

int ScanTimestamp(ValueTextScanner& scanner, TimestampForm form, ExtraFractionDigits extra, ValueTimestamp& value) {
  using Read = ValueTextScanner::Read;
  constexpr std::int64_t kUnsignedMax = std::numeric_limits<std::uint16_t>::max();
  int count = 0;
  std::int64_t number = 0;
  // Reads one unsigned 16-bit part after its separator (none for the first).
  const auto part = [&](char16_t separator, std::uint16_t& target) -> Read {
    if (separator != u'\0' && !scanner.Separator(separator)) return Read::kMissing;
    const Read read = scanner.Number(0, kUnsignedMax, number);
    if (read == Read::kRead) {
      target = static_cast<std::uint16_t>(number);
      ++count;
    }
    return read;
  };
  Read read = Read::kRead;
  if (form != TimestampForm::kTime) {
    read = scanner.Number(std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max(), number);
    if (read == Read::kRead) {
      value.year = static_cast<std::int16_t>(number);
      ++count;
      read = part(u'-', value.month);
    }
    if (read == Read::kRead) read = part(u'-', value.day);
    if (form == TimestampForm::kDate || read != Read::kRead) return read == Read::kOutOfRange ? -1 : count;
  }
  read = part(form == TimestampForm::kTime ? u'\0' : u'T', value.hour);
  if (read == Read::kRead) read = part(u':', value.minute);
  if (read == Read::kRead) read = part(u':', value.second);
  if (read == Read::kRead && scanner.Separator(u'.')) {
    read = scanner.Fraction(extra, value.fraction);
    if (read == Read::kRead) ++count;
  }
  return read == Read::kOutOfRange ? -1 : count;
}

}  // namespace vantorel
