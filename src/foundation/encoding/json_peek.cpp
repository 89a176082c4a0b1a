/*
 * Finds a quoted name by plain byte search and takes the text between the next two double quotes.
 * JsonFindString does the search and answers a pointer into the caller's text, so that value lives
 * only as long as the text; the other two functions call it and copy what it found.
 */
#include "foundation/encoding/json_peek.h"

#include <cstring>

#include "foundation/text/text_search.h"

namespace NSquemot {
namespace {

constexpr std::size_t kQuotedNameBuffer = 256;
// With its two quotes the longest name takes 255 bytes, which fits the 256-byte buffer.
constexpr std::size_t kLongestName = 253;

}  // namespace

std::ptrdiff_t JsonFindString(const char* text, const char* name, const char*& value_start, std::ptrdiff_t text_length,
                              std::ptrdiff_t name_length) {
  if (text == nullptr || name == nullptr) return -1;
  const std::size_t text_size = text_length >= 0 ? static_cast<std::size_t>(text_length) : std::strlen(text);
  const std::size_t name_size = name_length >= 0 ? static_cast<std::size_t>(name_length) : std::strlen(name);
  if (name_size > kLongestName) return -1;

  char quoted[kQuotedNameBuffer];
  quoted[0] = '"';
  std::memcpy(quoted + 1, name, name_size);  // NOLINT(bugprone-not-null-terminated-result): searched by length
  quoted[name_size + 1] = '"';
  // Searching with the quotes included keeps the name id from matching inside "uid".
  const char* found = MemFind(text, text_size, quoted, name_size + 2);
  if (found == nullptr) return -1;

  const char* const end = text + text_size;
  const char* after_name = found + name_size + 2;
  // In {"id":"42"} the name is found at 1, after_name is 5, the quotes are at 6 and 9, and the
  // value starts at 7 with length 2.
  const auto* open = static_cast<const char*>(std::memchr(after_name, '"', static_cast<std::size_t>(end - after_name)));
  if (open == nullptr) return -1;
  const auto* close = static_cast<const char*>(std::memchr(open + 1, '"', static_cast<std::size_t>(end - open - 1)));
  if (close == nullptr) return -1;
  value_start = open + 1;
  return close - value_start;
}

std::unique_ptr<char[]> JsonStringValueDup(const char* text, const char* name, std::ptrdiff_t text_length,
                                           std::ptrdiff_t name_length) {
  const char* value = nullptr;
  const std::ptrdiff_t length = JsonFindString(text, name, value, text_length, name_length);
  if (length <= 0) return nullptr;
  // make_unique zero-fills the array, so the extra byte already terminates the copy.
  auto copy = std::make_unique<char[]>(static_cast<std::size_t>(length) + 1);
  std::memcpy(copy.get(), value, static_cast<std::size_t>(length));
  return copy;
}

std::ptrdiff_t JsonStringValueCopy(const char* text, const char* name, char* buffer, std::ptrdiff_t text_length,
                                   std::ptrdiff_t name_length) {
  const char* value = nullptr;
  const std::ptrdiff_t length = JsonFindString(text, name, value, text_length, name_length);
  if (length < 0) return -1;
  // This answer includes the terminator, while the answer after a copy does not: for "42" they are
  // 3 and 2.
  if (buffer == nullptr) return length + 1;
  std::memcpy(buffer, value, static_cast<std::size_t>(length));
  buffer[length] = '\0';
  return length;
}

}  // namespace NSquemot
