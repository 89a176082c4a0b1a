/*
 * Turns integers into decimal text and UTF-16 into UTF-8, then hands the result to the virtual
 * LogText and returns its answer unchanged.
 */
#include "foundation/log/general_log.h"

#include <charconv>
#include <string>

#include "foundation/text/utf.h"

namespace NSquemot {

uint32_t GeneralLog::LogUInt64(uint32_t id, uint64_t value) {
  char text[32];
  // The last byte is held back because to_chars writes no terminator; the longest value takes 20
  // digits.
  auto end = std::to_chars(text, text + sizeof text - 1, value).ptr;
  *end = '\0';
  return LogText(id, text);
}

uint32_t GeneralLog::LogInt64(uint32_t id, int64_t value) {
  char text[32];
  auto end = std::to_chars(text, text + sizeof text - 1, value).ptr;
  *end = '\0';
  return LogText(id, text);
}

uint32_t GeneralLog::LogWide(uint32_t id, std::u16string_view text) {
  std::string utf8 = ToUtf8(text);
  return LogText(id, utf8.empty() ? nullptr : utf8.c_str());
}

}  // namespace NSquemot
