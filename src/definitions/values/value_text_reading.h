#pragma once
// The readers of number, date and time texts that a field's default values
// and a document's values share. They read in the manner of a scanf format of
// numbers and separators, but without the process locale: each number may
// follow blanks and carry a sign, each separator must match exactly, reading
// stops at the first mismatch, and a number that does not fit its part is
// refused instead of wrapping.
#include <cstddef>
#include <cstdint>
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
  bool Separator(char16_t separator);
  // A signed integer of the range [low, high]. kMissing when no number
  // starts here, kOutOfRange when one does not fit.
  Read Number(std::int64_t low, std::int64_t high, std::int64_t& value);
  // The digits of a fraction of a second, as nanoseconds.
  Read Fraction(ExtraFractionDigits extra, std::uint32_t& nanoseconds);
  // A number in C notation (sign, digits, point, exponent; "inf" and "nan"
  // are read too, the caller decides on them).
  Read Double(double& value);
  bool AtEnd() const { return position_ == text_.size(); }

 private:
  std::size_t SkipBlanks() const;

  std::u16string_view text_;
  std::size_t position_ = 0;
};

// Reads the parts a form carries into `value` (the date parts of a time are
// left as they are); answers how many numbers were read, or -1 when one did
// not fit its part.
int ScanTimestamp(ValueTextScanner& scanner, TimestampForm form, ExtraFractionDigits extra, ValueTimestamp& value);

}  // namespace vantorel
