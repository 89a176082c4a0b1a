#pragma once
#include <cstddef>
#include <memory>

namespace NSquemot {

// Size of a socket's error-text buffer, terminator included.
inline constexpr std::size_t kErrorTextSize = 0x10000;

// The lazily created text buffer in which sockets describe their failures.
// It exists only once some caller asked for an error text.
class ErrorTextBuffer {
 public:
  // The buffer, or null while none was asked for.
  const char* Get() const { return text_.get(); }
  // Zero-fills an existing buffer.
  void Clear();
  // Creates the zero-filled buffer when missing, else clears it when
  // `clear` is set.
  void Prepare(bool clear);
  // Appends `text` (creating the buffer when missing), never beyond the
  // buffer's size.
  void Append(const char* text);

 private:
  std::unique_ptr<char[]> text_;
};

}  // namespace NSquemot
