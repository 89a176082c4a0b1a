/*
 * Copies and converts strings into arrays the caller owns. In the pointer-based functions a
 * negative length means zero-terminated, and the terminator is then counted and copied as part of
 * the text; a positive length takes exactly that many units. The QString functions write into a
 * caller's buffer or a unique_ptr, end the text with a zero and leave that zero out of any size
 * they return.
 */
#include "foundation/text/text_copy.h"

#include <QByteArray>
#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/text/utf.h"

namespace NSquemot {
namespace {

// capacity must be at least count; units beyond count stay zero, which is how callers get a
// terminator.
template <typename Unit>
std::unique_ptr<Unit[]> CopyOf(const Unit* units, std::size_t count, std::size_t capacity) {
  auto copy = std::make_unique<Unit[]>(capacity);  // zero-filled
  std::copy(units, units + count, copy.get());
  return copy;
}

// An array already in target is reused without a size check, so it must hold the converted bytes
// plus one.
void StoreBytes(const QByteArray& bytes, std::unique_ptr<char[]>& target) {
  const auto size = static_cast<std::size_t>(bytes.size());
  if (!target) target = std::make_unique<char[]>(size + 1);
  std::memcpy(target.get(), bytes.constData(), size);
  target[size] = '\0';
}

}  // namespace

// For "abc", length -1 gives 4 bytes with the zero, 3 with terminate also 4, and 3 without it
// gives 3 bytes and no terminator. Length 0 gives null, not an empty string.
std::unique_ptr<char[]> DupBytes(const char* bytes, std::ptrdiff_t length, bool terminate) {
  if (bytes == nullptr || length == 0) return nullptr;
  if (length < 0) {
    const std::size_t size = std::strlen(bytes) + 1;
    return CopyOf(bytes, size, size);
  }
  const auto size = static_cast<std::size_t>(length);
  return CopyOf(bytes, size, terminate ? size + 1 : size);
}

// A positive count adds no terminator, so the caller must keep the count.
std::unique_ptr<char16_t[]> DupWString(const char16_t* units, std::ptrdiff_t count) {
  if (units == nullptr || count == 0) return nullptr;
  const std::size_t size = count < 0 ? std::char_traits<char16_t>::length(units) + 1 : static_cast<std::size_t>(count);
  return CopyOf(units, size, size);
}

std::unique_ptr<char[]> Utf16ToUtf8Dup(const char16_t* units, std::ptrdiff_t count, std::size_t* out_length) {
  if (units == nullptr || count == 0) return nullptr;
  const std::size_t size = count < 0 ? std::char_traits<char16_t>::length(units) + 1 : static_cast<std::size_t>(count);
  const std::string utf8 = ToUtf8(std::u16string_view(units, size));
  // Counts the bytes of the result, including a terminator converted with the text. The early null
  // return leaves *out_length unset.
  if (out_length != nullptr) *out_length = utf8.size();
  return CopyOf(utf8.data(), utf8.size(), utf8.size());
}

std::unique_ptr<char16_t[]> Utf8ToUtf16Dup(const char* bytes, std::ptrdiff_t length, std::size_t* out_count,
                                           bool terminate) {
  if (bytes == nullptr || length == 0) return nullptr;
  const std::size_t size = length < 0 ? std::strlen(bytes) + 1 : static_cast<std::size_t>(length);
  const std::u16string utf16 = ToUtf16(std::string_view(bytes, size));
  if (out_count != nullptr) *out_count = utf16.size();
  // With a negative length the terminator is already among the converted bytes, so only an
  // explicit length needs the extra unit.
  const bool extra_zero = length > 0 && terminate;
  return CopyOf(utf16.data(), utf16.size(), utf16.size() + (extra_zero ? 1 : 0));
}

// The buffer needs n + 1 units, because buffer[n] is written even for a short text. With n = 8 and
// "abc", zeros go to 3 and 8, and units 4 to 7 keep their old content.
char16_t* QStringToWideBuffer(const QString& text, char16_t* buffer, std::size_t n) {
  const std::size_t count = std::min(n, static_cast<std::size_t>(text.size()));
  std::copy(text.utf16(), text.utf16() + count, buffer);
  buffer[count] = u'\0';
  buffer[n] = u'\0';
  return buffer;
}

std::size_t QStringToNewWide(const QString& text, std::unique_ptr<char16_t[]>& target, bool force) {
  const auto size = static_cast<std::size_t>(text.size());
  // Without force an empty text leaves target as it was, possibly null or holding older text; with
  // force it stores an empty string.
  if (size == 0 && !force) return 0;
  // An array passed in is kept and must have room for size + 1 units.
  if (!target) target = std::make_unique<char16_t[]>(size + 1);
  std::copy(text.utf16(), text.utf16() + size, target.get());
  target[size] = u'\0';
  return size;
}

std::size_t QStringToNewUtf8(const QString& text, std::unique_ptr<char[]>& target, bool force) {
  if (text.isEmpty() && !force) return 0;
  // One UTF-16 unit can take up to three bytes, so a reused array must be sized for the UTF-8
  // form, not for text.size().
  const QByteArray utf8 = text.toUtf8();
  StoreBytes(utf8, target);
  return static_cast<std::size_t>(utf8.size());
}

// There is no shortcut for empty text: target then receives just the zero and the result is 0.
std::size_t QStringToNewLocal8Bit(const QString& text, std::unique_ptr<char[]>& target) {
  const QByteArray local = text.toLocal8Bit();
  StoreBytes(local, target);
  return static_cast<std::size_t>(local.size());
}

}  // namespace NSquemot
