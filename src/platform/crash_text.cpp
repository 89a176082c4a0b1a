/*
 * Appends parts to a caller's buffer; the number methods build their digits locally and pass
 * through the same bounds check as text.
 */
#include "platform/crash_text.h"

#include <cstring>

namespace NSquemot {

CrashText::CrashText(char* buffer, std::size_t size) : buffer_(buffer), size_(size) {
  if (size_ > 0) buffer_[0] = '\0';
}

bool CrashText::Append(const char* text) { return Append(text, std::strlen(text)); }

bool CrashText::Append(const char* text, std::size_t length) {
  // Testing size_ first keeps size_ - 1 from wrapping; length_ never exceeds size_ - 1, so the
  // rest cannot wrap either.
  if (size_ == 0 || length > size_ - 1 - length_) {
    overflowed_ = true;
    return false;
  }
  std::memcpy(buffer_ + length_, text, length);
  length_ += length;
  buffer_[length_] = '\0';
  return true;
}

bool CrashText::AppendDecimal(std::uint64_t value) {
  // The largest 64-bit value has 20 digits. They are filled from the end: 120 puts '0' at 19, '2'
  // at 18 and '1' at 17.
  char digits[20];
  std::size_t count = 0;
  do {
    digits[sizeof digits - 1 - count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return Append(digits + sizeof digits - count, count);
}

bool CrashText::AppendHex(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char digits[16];
  std::size_t count = 0;
  do {
    digits[sizeof digits - 1 - count++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  return Append(digits + sizeof digits - count, count);
}

}  // namespace NSquemot
