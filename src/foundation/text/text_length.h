#pragma once
#include <cstddef>
#include <string>

namespace NSquemot {

// The length the C-style text routines take: a negative length means the
// text runs to its terminating NUL.
template <typename Unit>
std::size_t TextLength(const Unit* text, std::ptrdiff_t length) {
  return length >= 0 ? static_cast<std::size_t>(length) : std::char_traits<Unit>::length(text);
}

}  // namespace NSquemot
