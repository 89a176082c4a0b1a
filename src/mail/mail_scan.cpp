/*
 * Stateless single-pass scans over folder names and message text, none of which allocates or
 * changes its input.
 */
#include "mail/mail_scan.h"

#include <algorithm>
#include <cstring>

namespace vantorel {

int FolderDepth(std::u16string_view decoded_name) {
  return static_cast<int>(std::count(decoded_name.begin(), decoded_name.end(), u'/'));
}

const char* FindLineEnd(const char* begin, const char* end) {
  return std::find_if(begin, end, [](char c) { return c == '\r' || c == '\n'; });
}

bool IsSevenBit(const char* text, std::ptrdiff_t length) {
  if (text == nullptr) return true;
  // Any negative length, not just -1, needs a zero-terminated text; otherwise zero bytes are
  // scanned like others.
  const std::size_t count = length < 0 ? std::strlen(text) : static_cast<std::size_t>(length);
  return std::none_of(text, text + count, [](char c) { return (static_cast<unsigned char>(c) & 0x80) != 0; });
}

}  // namespace vantorel
