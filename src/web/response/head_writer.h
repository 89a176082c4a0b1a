#pragma once
// Bounded appending into a caller's byte area: once a piece does not fit,
// every later piece is ignored and the writer reports the failure.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vantorel {

class HeadWriter {
 public:
  HeadWriter(char* out, std::size_t capacity) : start_(out), at_(out), end_(out + capacity) {}

  void Put(std::string_view text) {
    if (!ok_) return;
    if (static_cast<std::size_t>(end_ - at_) < text.size()) {
      ok_ = false;
      return;
    }
    if (!text.empty()) std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }
  void PutChar(char c) { Put(std::string_view(&c, 1)); }
  template <typename Number>
  void PutNumber(Number value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    Put(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
  }

  bool ok() const { return ok_; }
  char* at() const { return at_; }
  std::size_t Length() const { return static_cast<std::size_t>(at_ - start_); }
  std::size_t Free() const { return static_cast<std::size_t>(end_ - at_); }
  // Takes over what an outside writer appended behind the cursor.
  void Advance(char* to) { at_ = to; }
  void Fail() { ok_ = false; }

 private:
  char* start_;
  char* at_;
  char* end_;
  bool ok_ = true;
};

// Whether the text may stand in a header line: no CR, LF or NUL.
inline bool SafeHeaderText(std::string_view text) {
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

}  // namespace vantorel
