#pragma once
// Text built in a caller's fixed buffer from whole parts, safe to use inside
// a signal handler (no allocation, no locale, no stdio). A part that does not
// fit is dropped whole; the text stays NUL-terminated and keeps every part
// written before.
#include <cstddef>
#include <cstdint>

namespace NSquemot {

class CrashText {
 public:
  // `size` counts the terminator; a size of 0 leaves nothing to write into.
  CrashText(char* buffer, std::size_t size);

  // Each Append is one part: all of it is written, or nothing and false.
  bool Append(const char* text);
  bool Append(const char* text, std::size_t length);
  bool AppendDecimal(std::uint64_t value);
  // Upper-case hexadecimal digits, no prefix, no padding.
  bool AppendHex(std::uint64_t value);

  std::size_t Length() const { return length_; }
  // True once some part did not fit.
  bool Overflowed() const { return overflowed_; }

 private:
  char* buffer_;
  std::size_t size_;
  std::size_t length_ = 0;
  bool overflowed_ = false;
};

}  // namespace NSquemot
