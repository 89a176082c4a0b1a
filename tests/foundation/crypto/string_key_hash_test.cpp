#include "foundation/crypto/string_key_hash.h"

#include <gtest/gtest.h>

#include <QString>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "foundation/crypto/crc64.h"
#include "foundation/crypto/short_key_crc64.h"

namespace NSquemot {
namespace {

// The map-key hash one byte and one table look-up at a time, lower-casing
// ASCII letters (bytes or units) first when asked: what every form must equal.
std::uint64_t ByteStepHash(const std::vector<unsigned char>& bytes) {
  std::uint64_t state = kCrc64Start;
  for (unsigned char byte : bytes) state = (state >> 8) ^ kCrc64Tables[0][(state ^ byte) & 0xFF];
  return state;
}

template <typename Unit>
Unit LowerAscii(Unit unit) {
  return unit >= 'A' && unit <= 'Z' ? static_cast<Unit>(unit + 32) : unit;
}

std::uint64_t ReferenceHash(std::string_view key, bool no_case) {
  std::vector<unsigned char> bytes;
  for (char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    bytes.push_back(no_case ? LowerAscii(byte) : byte);
  }
  return ByteStepHash(bytes);
}

// Each unit enters as its low byte, then its high byte.
std::uint64_t ReferenceHash(std::u16string_view key, bool no_case) {
  std::vector<unsigned char> bytes;
  for (char16_t unit : key) {
    const char16_t entered = no_case ? LowerAscii(unit) : unit;
    bytes.push_back(static_cast<unsigned char>(entered & 0xFF));
    bytes.push_back(static_cast<unsigned char>(entered >> 8));
  }
  return ByteStepHash(bytes);
}

// Letters of both cases, their neighbours, digits, bytes at and above 0x80
// (among them 0xC1 and 0xDA, the bytes of 'A' and 'Z' with the top bit set),
// and every other byte value; never a zero byte, so that the key also reads
// as a C string.
char NarrowKeyByte(std::mt19937_64& random) {
  static const char kPool[] = "AZaz@[`{MmQq09 _-.\x7f\x80\xc1\xda\xe1\xfa\xff";
  std::uniform_int_distribution<int> pick(0, 3);
  if (pick(random) == 0) return static_cast<char>(std::uniform_int_distribution<int>(1, 255)(random));
  return kPool[std::uniform_int_distribution<std::size_t>(0, sizeof kPool - 2)(random)];
}

// As NarrowKeyByte, plus units above 0xFF whose low byte is a capital letter
// (U+0141, U+FF21) and whose high byte is one (U+4100), and surrogates.
char16_t WideKeyUnit(std::mt19937_64& random) {
  static const char16_t kPool[] = {u'A',   u'Z',   u'a',   u'z',   u'@',   u'[',   u'`',    u'{',    u'M',
                                   u'q',   0x00C1, 0x00DA, 0x00E1, 0x0141, 0x015A, 0xFF21,  0xFF3A,  0x4100,
                                   0x5A00, 0x8041, 0xD83D, 0xDE00, 0xFFFF, 0x0000, u'\x7f', u'\x80', 0x0100};
  std::uniform_int_distribution<int> pick(0, 3);
  if (pick(random) == 0) return static_cast<char16_t>(std::uniform_int_distribution<int>(0, 0xFFFF)(random));
  return kPool[std::uniform_int_distribution<std::size_t>(0, std::size(kPool) - 1)(random)];
}

constexpr std::size_t kMaxKeyLength = 2 * kShortKeyMaxBytes;
constexpr int kKeysPerLength = 6;

// Every narrow form, for random keys of every length up to and beyond the
// short-key range, at every alignment.
TEST(StringKeyHash, NarrowFormsMatchByteSteps) {
  const struct {
    const char* form;
    bool no_case;
    std::function<std::uint64_t(const std::string&)> hash;
  } forms[] = {
      {"HashKey(string_view)", false, [](const std::string& key) { return HashKey(std::string_view(key)); }},
      {"HashKey(const char*)", false, [](const std::string& key) { return HashKey(key.c_str()); }},
      {"Crc64KeyHash", false, [](const std::string& key) { return Crc64KeyHash{}(std::string_view(key)); }},
      {"HashKeyNoCase(string_view)", true, [](const std::string& key) { return HashKeyNoCase(std::string_view(key)); }},
      {"HashKeyNoCase(const char*)", true, [](const std::string& key) { return HashKeyNoCase(key.c_str()); }},
      {"Crc64NoCaseKeyHash", true, [](const std::string& key) { return Crc64NoCaseKeyHash{}(std::string_view(key)); }},
  };
  std::mt19937_64 random(20240611);
  for (std::size_t length = 0; length <= kMaxKeyLength; ++length) {
    for (int trial = 0; trial < kKeysPerLength; ++trial) {
      // The key starts `trial` bytes into its storage: unaligned reads.
      std::string storage(static_cast<std::size_t>(trial), '#');
      for (std::size_t i = 0; i < length; ++i) storage.push_back(NarrowKeyByte(random));
      const std::string key = storage.substr(static_cast<std::size_t>(trial));
      const std::string_view in_storage = std::string_view(storage).substr(static_cast<std::size_t>(trial));
      for (const auto& form : forms) {
        EXPECT_EQ(form.hash(key), ReferenceHash(key, form.no_case)) << form.form << " length " << length;
      }
      EXPECT_EQ(HashKey(in_storage), ReferenceHash(key, false)) << "length " << length << " offset " << trial;
      EXPECT_EQ(HashKeyNoCase(in_storage), ReferenceHash(key, true)) << "length " << length << " offset " << trial;
    }
  }
}

// Every UTF-16 form, for random keys of every length up to and beyond the
// short-key range (counted in units, so twice that in bytes).
TEST(StringKeyHash, WideFormsMatchByteSteps) {
  const struct {
    const char* form;
    bool no_case;
    std::function<std::uint64_t(std::u16string_view)> hash;
  } forms[] = {
      {"HashKey(u16string_view)", false, [](std::u16string_view key) { return HashKey(key); }},
      {"HashKey(QString)", false,
       [](std::u16string_view key) {
         return HashKey(QString(reinterpret_cast<const QChar*>(key.data()), static_cast<int>(key.size())));
       }},
      {"Crc64KeyHash", false, [](std::u16string_view key) { return Crc64KeyHash{}(key); }},
      {"HashKeyNoCase(u16string_view)", true, [](std::u16string_view key) { return HashKeyNoCase(key); }},
      {"HashKeyNoCase(QString)", true,
       [](std::u16string_view key) {
         return HashKeyNoCase(QString(reinterpret_cast<const QChar*>(key.data()), static_cast<int>(key.size())));
       }},
      {"Crc64NoCaseKeyHash", true, [](std::u16string_view key) { return Crc64NoCaseKeyHash{}(key); }},
  };
  std::mt19937_64 random(77031);
  for (std::size_t length = 0; length <= kMaxKeyLength; ++length) {
    for (int trial = 0; trial < kKeysPerLength; ++trial) {
      std::u16string storage(static_cast<std::size_t>(trial), u'#');
      for (std::size_t i = 0; i < length; ++i) storage.push_back(WideKeyUnit(random));
      const std::u16string_view key = std::u16string_view(storage).substr(static_cast<std::size_t>(trial));
      for (const auto& form : forms) {
        EXPECT_EQ(form.hash(key), ReferenceHash(key, form.no_case)) << form.form << " length " << length;
      }
    }
  }
}

// Values fixed once, so that the reference above cannot drift with the code
// under test; the lengths fall on both sides of each word and pair boundary.
TEST(StringKeyHash, PinnedValues) {
  const struct {
    const char* key;
    std::uint64_t hash;
    std::uint64_t hash_no_case;
    std::uint64_t hash_no_case_latin1;  // each byte a UTF-16 unit
  } cases[] = {
      {"Document", 0x3DBD4AA11D78BD97ULL, 0x0DDA5F94CC82ED34ULL, 0xD2AEBB61DE508B23ULL},
      {"DocumentId", 0x178A90E7FD15FBD4ULL, 0xCE1224966DA1A612ULL, 0x1152C19098370163ULL},
      {"Content-Type: text/plain", 0x65808860D6FB93AFULL, 0x40F9815766E9F559ULL, 0xD0A9E2327B9B4380ULL},
      {"X-Vantorel-Request-Identifier-\xC9t\xE9", 0x472A9D4C8B68EB8DULL, 0x5EF2FFEDA4E71EACULL, 0x6759E8FE37789934ULL},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~\x7F", 0xAC6DCB48F48F627BULL,
       0xCF3AEE386A9003E0ULL, 0x593DD8C960BA3C88ULL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HashKey(c.key), c.hash) << c.key;
    EXPECT_EQ(ReferenceHash(c.key, false), c.hash) << c.key;
    EXPECT_EQ(HashKeyNoCase(c.key), c.hash_no_case) << c.key;
    EXPECT_EQ(HashKeyNoCase(QString::fromLatin1(c.key)), c.hash_no_case_latin1) << c.key;
  }
}

}  // namespace
}  // namespace NSquemot
