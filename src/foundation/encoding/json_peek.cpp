#include "foundation/encoding/json_peek.h"

#include "foundation/text/text_search.h"

#include <cstring>

namespace NSquemot {
namespace {

constexpr std::size_t kQuotedNameBuffer = 256;
constexpr std::size_t kLongestName = 253;

}  // namespace

std::ptrdiff_t JsonFindString(const char* text, const char* name, const char*& valueStart,
                              std::ptrdiff_t textLength, std::ptrdiff_t nameLength) {
  if (text == nullptr || name == nullptr) return -1;
  const std::size_t textSize = textLength >= 0 ? static_cast<std::size_t>(textLength) : std::strlen(text);
  const std::size_t nameSize = nameLength >= 0 ? static_cast<std::size_t>(nameLength) : std::strlen(name);
  if (nameSize > kLongestName) return -1;

  char quoted[kQuotedNameBuffer];
  quoted[0] = '"';
  std::memcpy(quoted + 1, name, nameSize);  // NOLINT(bugprone-not-null-terminated-result): searched by length
  quoted[nameSize + 1] = '"';
  const char* found = MemFind(text, textSize, quoted, nameSize + 2);
  if (found == nullptr) return -1;

  const char* const end = text + textSize;
  const char* afterName = found + nameSize + 2;
  const auto* open = static_cast<const char*>(std::memchr(afterName, '"', static_cast<std::size_t>(end - afterName)));
  if (open == nullptr) return -1;
  const auto* close = static_cast<const char*>(std::memchr(open + 1, '"', static_cast<std::size_t>(end - open - 1)));
  if (close == nullptr) return -1;
  valueStart = open + 1;
  return close - valueStart;
}

std::unique_ptr<char[]> JsonStringValueDup(const char* text, const char* name,
                                           std::ptrdiff_t textLength, std::ptrdiff_t nameLength) {
  const char* value = nullptr;
  const std::ptrdiff_t length = JsonFindString(text, name, value, textLength, nameLength);
  if (length <= 0) return nullptr;
  auto copy = std::make_unique<char[]>(static_cast<std::size_t>(length) + 1);
  std::memcpy(copy.get(), value, static_cast<std::size_t>(length));
  return copy;
}

std::ptrdiff_t JsonStringValueCopy(const char* text, const char* name, char* buffer,
                                   std::ptrdiff_t textLength, std::ptrdiff_t nameLength) {
  const char* value = nullptr;
  const std::ptrdiff_t length = JsonFindString(text, name, value, textLength, nameLength);
  if (length < 0) return -1;
  if (buffer == nullptr) return length + 1;
  std::memcpy(buffer, value, static_cast<std::size_t>(length));
  buffer[length] = '\0';
  return length;
}

}  // namespace NSquemot
