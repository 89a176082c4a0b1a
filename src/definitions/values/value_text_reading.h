#pragma once
// The readers of number, date and time texts that a field's default values
// and a document's values share. They read in the manner of a scanf format of
// numbers and separators, but without the process locale: each number may
// follow blanks and carry a sign, each separator must match exactly, reading
// stops at the first mismatch, and a number that does not fit its part is
// refused instead of wrapping.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "definitions/values/parsed_value.h"

namespace vantorel {

// What a fraction of a second with more digits than nanoseconds hold does.
enum class ExtraFractionDigits : std::uint8_t { kRefuse, kDrop };

enum class TimestampForm : std::uint8_t { kDate, kTime, kDateTime };

class ValueTextScanner {
 public:
  explicit ValueTextScanner(std::u16string_view text) : text_(text) {}

  enum class Read : std::uint8_t { kRead, kMissing, kOutOfRange };

  // The separator, then nothing read when it does not match.
  bool Separator(char16_t separator) {
    if (position_ == text_.size() || text_[position_] != separator) return false;
    ++position_;
    return true;
  }
  // A signed integer of the range [low, high]. kMissing when no number
  // starts here, kOutOfRange when one does not fit.
  Read Number(std::int64_t low, std::int64_t high, std::int64_t& value);
  // Number for the parts of dates and times: a run of at most four digits
  // with nothing before it (the usual form) is read on the spot; blanks, a
  // sign or more digits go through Number, which reads them the same way.
  Read ShortNumber(std::int64_t low, std::int64_t high, std::int64_t& value);
  // The digits of a fraction of a second, as nanoseconds.
  Read Fraction(ExtraFractionDigits extra, std::uint32_t& nanoseconds);
  // A number in C notation (sign, digits, point, exponent; "inf" and "nan"
  // are read too, the caller decides on them).
  Read Double(double& value);
  bool AtEnd() const { return position_ == text_.size(); }

 private:
  // Digits of a fraction of a second that nanoseconds hold.
  static constexpr std::size_t kFractionDigits = 9;

  static bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
  std::size_t SkipBlanks() const {
    std::size_t at = position_;
    while (at < text_.size() && (text_[at] == u' ' || (text_[at] >= u'\t' && text_[at] <= u'\r'))) ++at;
    return at;
  }

  std::u16string_view text_;
  std::size_t position_ = 0;
};

// The readers are inline: a date or time text is a few short numbers, and a
// call for each, with the scanner's position kept in memory between them,
// would cost more than the reading.
inline ValueTextScanner::Read ValueTextScanner::Number(std::int64_t low, std::int64_t high, std::int64_t& value) {
  std::size_t at = SkipBlanks();
  bool negative = false;
  if (at < text_.size() && (text_[at] == u'+' || text_[at] == u'-')) {
    negative = text_[at] == u'-';
    ++at;
  }
  if (at == text_.size() || !IsDigit(text_[at])) return Read::kMissing;
  // The magnitude in unsigned 64 bits. Nineteen digits cannot wrap it
  // (10^19 - 1 < 2^64); past them only a number led by zeros may still fit,
  // so that rare form is read again without its zeros.
  constexpr std::size_t kSafeDigits = 19;
  std::uint64_t magnitude = 0;
  std::size_t end = at;
  for (; end < text_.size() && IsDigit(text_[end]) && end - at < kSafeDigits; ++end) {
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(text_[end] - u'0');
  }
  if (end < text_.size() && IsDigit(text_[end])) {
    while (at < text_.size() && text_[at] == u'0') ++at;
    for (end = at; end < text_.size() && IsDigit(text_[end]);) ++end;
    position_ = end;
    if (end - at > kSafeDigits) return Read::kOutOfRange;
    magnitude = 0;
    for (; at < end; ++at) magnitude = magnitude * 10 + static_cast<std::uint64_t>(text_[at] - u'0');
  }
  position_ = end;
  constexpr std::uint64_t kLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  if (magnitude > kLimit || (!negative && magnitude == kLimit)) return Read::kOutOfRange;
  const std::int64_t number = negative ? (magnitude == kLimit ? std::numeric_limits<std::int64_t>::min()
                                                              : -static_cast<std::int64_t>(magnitude))
                                       : static_cast<std::int64_t>(magnitude);
  if (number < low || number > high) return Read::kOutOfRange;
  value = number;
  return Read::kRead;
}

[[gnu::always_inline]] inline ValueTextScanner::Read ValueTextScanner::ShortNumber(std::int64_t low, std::int64_t high,
                                                                                   std::int64_t& value) {
  // Four digits make at most 9999, which every part's range holds unless
  // the caller narrows it; the range is checked all the same.
  constexpr std::size_t kShortDigits = 4;
  const std::size_t start = position_;
  const std::size_t size = text_.size();
  std::size_t end = start;
  std::int64_t number = 0;
  while (end < size && end - start < kShortDigits && IsDigit(text_[end])) {
    number = number * 10 + (text_[end] - u'0');
    ++end;
  }
  if (end != start && (end == size || !IsDigit(text_[end])) && number >= low && number <= high) {
    position_ = end;
    value = number;
    return Read::kRead;
  }
  return Number(low, high, value);
}

[[gnu::always_inline]] inline ValueTextScanner::Read ValueTextScanner::Fraction(ExtraFractionDigits extra,
                                                                                std::uint32_t& nanoseconds) {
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
  // The digits nanoseconds hold, then scaled up to nine of them.
  constexpr std::array<std::uint32_t, kFractionDigits> kScale{100000000, 10000000, 1000000, 100000, 10000,
                                                              1000,      100,      10,      1};
  const std::size_t used = count < kFractionDigits ? count : kFractionDigits;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < used; ++i) value = value * 10 + static_cast<std::uint32_t>(text_[start + i] - u'0');
  nanoseconds = value * kScale[used - 1];
  return Read::kRead;
}

// Reads the parts a form carries into `value` (the date parts of a time are
// left as they are); answers how many numbers were read, or -1 when one did
// not fit its part.
// Always inline: each caller names its form, and the parts it has not are
// then compiled away.
[[gnu::always_inline]] inline int ScanTimestamp(ValueTextScanner& scanner, TimestampForm form,
                                                ExtraFractionDigits extra, ValueTimestamp& value) {
  using Read = ValueTextScanner::Read;
  constexpr std::int64_t kUnsignedMax = std::numeric_limits<std::uint16_t>::max();
  int count = 0;
  std::int64_t number = 0;
  // Reads one unsigned 16-bit part after its separator (none for the first).
  // Inline as well: called out of line, it would take its target's address
  // and keep the whole timestamp in memory.
  const auto part = [&](char16_t separator, std::uint16_t& target) __attribute__((always_inline))->Read {
    if (separator != u'\0' && !scanner.Separator(separator)) return Read::kMissing;
    const Read read = scanner.ShortNumber(0, kUnsignedMax, number);
    if (read == Read::kRead) {
      target = static_cast<std::uint16_t>(number);
      ++count;
    }
    return read;
  };
  Read read = Read::kRead;
  if (form != TimestampForm::kTime) {
    read =
        scanner.ShortNumber(std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max(), number);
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
