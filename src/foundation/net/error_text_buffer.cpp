/*
 * Creates a fixed-size text buffer on first use and appends to it, cutting off what does not fit.
 */
#include "foundation/net/error_text_buffer.h"

#include <cstring>

namespace NSquemot {

void ErrorTextBuffer::Clear() {
  if (text_) std::memset(text_.get(), 0, kErrorTextSize);
}

void ErrorTextBuffer::Prepare(bool clear) {
  if (!text_) {
    text_ = std::make_unique<char[]>(kErrorTextSize);
  } else if (clear) {
    Clear();
  }
}

void ErrorTextBuffer::Append(const char* text) {
  Prepare(false);
  const std::size_t used = strnlen(text_.get(), kErrorTextSize - 1);
  // With 65535 characters used this is 0, and the last byte remains the terminator.
  const std::size_t length = strnlen(text, kErrorTextSize - 1 - used);
  std::memcpy(text_.get() + used, text, length);
  text_[used + length] = '\0';
}

}  // namespace NSquemot
