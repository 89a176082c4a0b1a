#pragma once
// Hash and equality of the string-keyed maps: a state starts at all ones and
// runs the 64-bit CRC over the key's bytes (2 x length bytes for UTF-16 keys);
// the state, not complemented, is the hash. Case-insensitive maps hash the
// lower-cased key and compare with CompareNoCase. A null key hashes to 0.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace NSquemot {

std::uint64_t HashKey(const char* key);
std::uint64_t HashKey(std::string_view key);
std::uint64_t HashKey(std::u16string_view key);
std::uint64_t HashKey(const QString& key);
std::uint64_t HashKeyNoCase(const char* key);
std::uint64_t HashKeyNoCase(std::string_view key);
std::uint64_t HashKeyNoCase(std::u16string_view key);
std::uint64_t HashKeyNoCase(const QString& key);

// Hash functor for unordered containers keyed by exact strings.
struct Crc64KeyHash {
  using is_transparent = void;
  std::size_t operator()(const char* key) const { return HashKey(key); }
  std::size_t operator()(std::string_view key) const { return HashKey(key); }
  std::size_t operator()(std::u16string_view key) const { return HashKey(key); }
  std::size_t operator()(const QString& key) const { return HashKey(key); }
};

// Hash functor for case-insensitive keys; pair it with NoCaseKeyEqual.
struct Crc64NoCaseKeyHash {
  using is_transparent = void;
  std::size_t operator()(const char* key) const { return HashKeyNoCase(key); }
  std::size_t operator()(std::string_view key) const { return HashKeyNoCase(key); }
  std::size_t operator()(std::u16string_view key) const { return HashKeyNoCase(key); }
  std::size_t operator()(const QString& key) const { return HashKeyNoCase(key); }
};

// Equality of case-insensitive keys: ASCII letters fold, every other byte or
// unit compares by value.
struct NoCaseKeyEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
  bool operator()(std::u16string_view a, std::u16string_view b) const;
  bool operator()(const QString& a, const QString& b) const;
};

}  // namespace NSquemot
