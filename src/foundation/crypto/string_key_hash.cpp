/*
 * Hashes string keys with the 64-bit CRC and compares them without regard to ASCII case. The
 * pointer and QString overloads turn their key into a view, and the view overloads choose between
 * the multiplication for short keys and the table steps for the others. Both ways must give the
 * same value, or a key's hash would depend on the processor.
 */
#include "foundation/crypto/string_key_hash.h"

#include <algorithm>
#include <cstring>

#include "foundation/crypto/crc64.h"
#include "foundation/crypto/short_key_crc64.h"

namespace NSquemot {
namespace {

template <typename Unit>
Unit FoldAscii(Unit unit) {
  // Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61). The hash must fold the same letters, or
  // equal keys would land in different buckets.
  return unit >= 'A' && unit <= 'Z' ? static_cast<Unit>(unit | 0x20) : unit;
}

template <typename Unit>
bool EqualNoCase(std::basic_string_view<Unit> a, std::basic_string_view<Unit> b) {
  // The sizes are compared first because std::equal takes no end for b and would read past a
  // shorter one.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](Unit x, Unit y) { return FoldAscii(x) == FoldAscii(y); });
}

// Read once at start-up. A hash taken before that (from another file's static
// initialiser) sees false and takes the table steps, which give the same value.
const bool kShortKeysByMultiplication = ShortKeyCrc64Supported();

// Takes the length in bytes, not units.
bool IsShortKey(std::size_t bytes) {
  return kShortKeysByMultiplication && bytes >= kShortKeyMinBytes && bytes <= kShortKeyMaxBytes;
}

// The view borrows the string's buffer, so it must not outlive the key.
std::u16string_view View(const QString& key) {
  return {reinterpret_cast<const char16_t*>(key.utf16()), static_cast<std::size_t>(key.size())};
}

}  // namespace

// The explicit view selects the overload below; passing the pointer on would call this function
// again.
std::uint64_t HashKey(const char* key) { return key == nullptr ? 0 : HashKey(std::string_view(key)); }

std::uint64_t HashKey(std::string_view key) {
  if (IsShortKey(key.size())) return ShortKeyCrc64(key.data(), key.size());
  std::uint64_t state = kCrc64Start;
  return Crc64(state, key.data(), static_cast<std::ptrdiff_t>(key.size()));
}

std::uint64_t HashKey(std::u16string_view key) {
  // For UTF-16, 4 to 64 units make the 8 to 128 bytes of a short key.
  if (IsShortKey(2 * key.size())) return ShortKeyCrc64(key.data(), 2 * key.size());
  std::uint64_t state = kCrc64Start;
  return Crc64(state, key.data(), static_cast<std::ptrdiff_t>(2 * key.size()));
}

std::uint64_t HashKey(const QString& key) { return key.isNull() ? 0 : HashKey(View(key)); }

std::uint64_t HashKeyNoCase(const char* key) { return key == nullptr ? 0 : HashKeyNoCase(std::string_view(key)); }

std::uint64_t HashKeyNoCase(std::string_view key) {
  if (IsShortKey(key.size())) return ShortKeyCrc64NoCase(key.data(), key.size());
  std::uint64_t state = kCrc64Start;
  return Crc64NoCase(state, key.data(), static_cast<std::ptrdiff_t>(key.size()));
}

std::uint64_t HashKeyNoCase(std::u16string_view key) {
  // Unlike ShortKeyCrc64, this function takes units and doubles the count itself.
  if (IsShortKey(2 * key.size())) return ShortKeyCrc64NoCaseW(key.data(), key.size());
  std::uint64_t state = kCrc64Start;
  return Crc64NoCaseW(state, key.data(), static_cast<std::ptrdiff_t>(key.size()));
}

std::uint64_t HashKeyNoCase(const QString& key) { return key.isNull() ? 0 : HashKeyNoCase(View(key)); }

bool NoCaseKeyEqual::operator()(std::string_view a, std::string_view b) const { return EqualNoCase(a, b); }

bool NoCaseKeyEqual::operator()(std::u16string_view a, std::u16string_view b) const { return EqualNoCase(a, b); }

bool NoCaseKeyEqual::operator()(const QString& a, const QString& b) const { return EqualNoCase(View(a), View(b)); }

}  // namespace NSquemot
