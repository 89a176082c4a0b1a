#include "foundation/crypto/crc64.h"

#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "foundation/crypto/crc64_paths.h"
#include "foundation/crypto/string_key_hash.h"

namespace NSquemot {
namespace {

// One bit at a time straight from the polynomial: shares nothing with the
// tables under test.
std::uint64_t BitwiseCrc64(std::uint64_t state, const unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    state ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) {
      state = (state & 1) ? (state >> 1) ^ kCrc64Polynomial : state >> 1;
    }
  }
  return state;
}

// Every byte value, ASCII letters of both cases, the neighbours of 'A'..'Z'
// and bytes at or above 0x80, in a pattern that does not repeat every 8 bytes.
std::vector<unsigned char> MixedBytes(std::size_t count) {
  static const unsigned char kPool[] = {'A',  'z',  '@',  '[',  '`', '{', 'Z', 'a', 'M',  'q', 0x80,
                                        0xC1, 0xE1, 0xFF, 0x00, '0', ' ', 'G', 'x', 0xDA, 0x7F};
  std::vector<unsigned char> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = kPool[(i * 7 + i / 3) % sizeof kPool];
  return bytes;
}

unsigned char LowerAsciiByte(unsigned char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + 32) : byte;
}

TEST(Crc64, TableEntries) {
  const struct {
    int table;
    int index;
    std::uint64_t value;
  } cases[] = {
      {0, 0, 0},
      {0, 1, 0xDC6604FC730F8E5DULL},
      {0, 128, 0xAD93D23594C935A9ULL},
      {0, 255, 0x82C09F8D3674A305ULL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kCrc64Tables[c.table][c.index], c.value) << "T" << c.table << "[" << c.index << "]";
  }
  // Tk[i] is the state reached from i over k + 1 zero bytes.
  const unsigned char zeros[8] = {};
  for (int k = 1; k < 8; ++k) {
    for (int i : {1, 2, 77, 128, 255}) {
      EXPECT_EQ(kCrc64Tables[k][i], BitwiseCrc64(static_cast<std::uint64_t>(i), zeros, k + 1))
          << "T" << k << "[" << i << "]";
    }
  }
}

TEST(Crc64, ReferenceValues) {
  const struct {
    const char* text;
    std::uint64_t checksum;
  } cases[] = {
      {"123456789", 0x0BCC3979205A2F95ULL},
      {"abc", 0x506601AE6B87EEFEULL},
      {"", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Crc64OfText(c.text), c.checksum) << c.text;
    EXPECT_EQ(Crc64OfText(c.text, static_cast<std::ptrdiff_t>(std::string(c.text).size())), c.checksum) << c.text;
  }

  std::uint64_t state = kCrc64Start;
  EXPECT_EQ(Crc64(state, "123456789", 9), 0xF433C686DFA5D06AULL);
  EXPECT_EQ(state, 0xF433C686DFA5D06AULL);

  const std::u16string utf16 = u"abc";
  state = kCrc64Start;
  EXPECT_EQ(Crc64(state, utf16.data(), 6), 0xAC560063607AC686ULL);
}

TEST(Crc64, ZeroCountLeavesStateUnchanged) {
  for (std::uint64_t start : {std::uint64_t{0}, kCrc64Start, std::uint64_t{0x1234567890ABCDEF}}) {
    std::uint64_t state = start;
    EXPECT_EQ(Crc64(state, "x", 0), start);
    EXPECT_EQ(Crc64NoCase(state, "X", 0), start);
    EXPECT_EQ(Crc64NoCaseW(state, u"X", 0), start);
    EXPECT_EQ(state, start);
  }
}

TEST(Crc64, WordStepsEqualByteSteps) {
  const std::vector<unsigned char> buffer = MixedBytes(64 + 8);
  for (std::size_t offset : {0, 1, 3}) {  // unaligned starts as well
    for (std::size_t length = 0; length <= 64; ++length) {
      const unsigned char* bytes = buffer.data() + offset;
      std::uint64_t state = kCrc64Start;
      Crc64(state, bytes, static_cast<std::ptrdiff_t>(length));
      EXPECT_EQ(state, BitwiseCrc64(kCrc64Start, bytes, length)) << "length " << length << " offset " << offset;
    }
  }
}

TEST(Crc64, RunningStateContinuesAcrossCalls) {
  const std::vector<unsigned char> bytes = MixedBytes(40);
  for (std::size_t split : {0, 1, 7, 8, 9, 16, 33, 40}) {
    std::uint64_t state = kCrc64Start;
    Crc64(state, bytes.data(), static_cast<std::ptrdiff_t>(split));
    Crc64(state, bytes.data() + split, static_cast<std::ptrdiff_t>(bytes.size() - split));
    EXPECT_EQ(state, BitwiseCrc64(kCrc64Start, bytes.data(), bytes.size())) << "split " << split;
  }
}

// Long inputs take the folding path when the processor has it. Every length
// up to 1024 bytes at every alignment 0..15, from a random running state, in
// one call and split in two at a random point, must give the table method's
// state; so must the folding path called directly, whatever the length. The
// lengths cross each of the folding path's edges: below one 16-byte block,
// below the eight lanes' 128 bytes, and up to seven rounds of the lanes with
// every tail of blocks and bytes after them.
TEST(Crc64, EveryPathEqualsTableMethod) {
  std::mt19937_64 random(0x5EEDC64);
  constexpr std::size_t kLongest = 1024, kAlignments = 16;
  std::vector<unsigned char> buffer(kLongest + kAlignments);
  for (auto& byte : buffer) byte = static_cast<unsigned char>(random());

  // The reference itself, over the whole buffer, against one bit at a time.
  ASSERT_EQ(Crc64Tablewise(0x0123456789ABCDEFULL, buffer.data(), static_cast<std::ptrdiff_t>(buffer.size())),
            BitwiseCrc64(0x0123456789ABCDEFULL, buffer.data(), buffer.size()));

  const struct {
    const char* path;
    bool available;
    std::uint64_t (*run)(std::uint64_t, const unsigned char*, std::ptrdiff_t);
  } paths[] = {
      {"Crc64", true,
       [](std::uint64_t state, const unsigned char* bytes, std::ptrdiff_t count) {
         return Crc64(state, bytes, count);
       }},
      {"Crc64Folded", Crc64FoldingAvailable(), Crc64Folded},
  };
  for (const auto& path : paths) {
    if (!path.available) {
      std::cout << path.path << " skipped: this processor has no carry-less multiplication\n";
      continue;
    }
    for (std::size_t alignment = 0; alignment < kAlignments; ++alignment) {
      const unsigned char* bytes = buffer.data() + alignment;
      for (std::size_t length = 0; length <= kLongest; ++length) {
        const std::uint64_t start = random();
        const auto count = static_cast<std::ptrdiff_t>(length);
        const std::uint64_t expected = Crc64Tablewise(start, bytes, count);
        ASSERT_EQ(path.run(start, bytes, count), expected)
            << path.path << " length " << length << " alignment " << alignment << " start " << start;

        const auto split = static_cast<std::ptrdiff_t>(random() % (length + 1));
        const std::uint64_t first = path.run(start, bytes, split);
        ASSERT_EQ(path.run(first, bytes + split, count - split), expected)
            << path.path << " length " << length << " alignment " << alignment << " split at " << split;
      }
    }
  }
}

TEST(Crc64, NoCaseFormsEqualCrcOfLowerCasedInput) {
  const std::vector<unsigned char> mixed = MixedBytes(64);
  for (std::size_t length = 0; length <= 64; ++length) {
    std::vector<unsigned char> lower(mixed.begin(), mixed.begin() + static_cast<std::ptrdiff_t>(length));
    for (auto& byte : lower) byte = LowerAsciiByte(byte);

    std::uint64_t folded = kCrc64Start;
    Crc64NoCase(folded, mixed.data(), static_cast<std::ptrdiff_t>(length));
    EXPECT_EQ(folded, BitwiseCrc64(kCrc64Start, lower.data(), lower.size())) << "length " << length;

    // UTF-16: units beyond ASCII (including ones whose low byte is a capital)
    // stay as they are; each unit enters as its low byte, then its high byte.
    std::u16string units;
    std::vector<unsigned char> lower_unit_bytes;
    for (std::size_t i = 0; i < length; ++i) {
      const char16_t unit = (i % 5 == 4) ? static_cast<char16_t>(0x0100 | mixed[i]) : mixed[i];
      units.push_back(unit);
      const char16_t lowered = unit <= 0xFF ? LowerAsciiByte(static_cast<unsigned char>(unit)) : unit;
      lower_unit_bytes.push_back(static_cast<unsigned char>(lowered & 0xFF));
      lower_unit_bytes.push_back(static_cast<unsigned char>(lowered >> 8));
    }
    std::uint64_t folded_w = kCrc64Start;
    Crc64NoCaseW(folded_w, units.data(), static_cast<std::ptrdiff_t>(units.size()));
    EXPECT_EQ(folded_w, BitwiseCrc64(kCrc64Start, lower_unit_bytes.data(), lower_unit_bytes.size()))
        << "length " << length;
  }
}

TEST(Crc64, NoCaseExamples) {
  std::uint64_t upper = kCrc64Start, lower = kCrc64Start;
  EXPECT_EQ(Crc64NoCase(upper, "ABC", 3), Crc64NoCase(lower, "abc", 3));

  // Neither the byte nor the unit 0xC9/0xE9 (É/é) folds.
  std::uint64_t accented = kCrc64Start, accented_lower = kCrc64Start;
  EXPECT_NE(Crc64NoCase(accented, "\xC9", 1), Crc64NoCase(accented_lower, "\xE9", 1));

  const unsigned char abc_bytes[] = {0x61, 0x00, 0x62, 0x00, 0x63, 0x00};
  std::uint64_t wide = kCrc64Start, plain = kCrc64Start;
  EXPECT_EQ(Crc64NoCaseW(wide, u"AbC", 3), Crc64(plain, abc_bytes, 6));
}

TEST(StringKeyHash, KeysHashAsMapsExpect) {
  EXPECT_EQ(HashKey(static_cast<const char*>(nullptr)), 0u);
  EXPECT_EQ(HashKeyNoCase(static_cast<const char*>(nullptr)), 0u);
  EXPECT_EQ(HashKey(QString()), 0u);
  EXPECT_EQ(HashKeyNoCase(QString()), 0u);

  // The hash is the state, not complemented.
  EXPECT_EQ(HashKey("123456789"), 0xF433C686DFA5D06AULL);
  EXPECT_EQ(HashKey(u"abc"), 0xAC560063607AC686ULL);
  EXPECT_EQ(HashKey(QStringLiteral("abc")), 0xAC560063607AC686ULL);
  EXPECT_EQ(HashKey(""), kCrc64Start);

  EXPECT_NE(HashKey("Ab"), HashKey("AB"));
  EXPECT_EQ(HashKeyNoCase("Ab"), HashKeyNoCase("AB"));
  EXPECT_EQ(HashKeyNoCase(u"Ab"), HashKeyNoCase(u"aB"));
  EXPECT_EQ(HashKeyNoCase(QStringLiteral("Ab")), HashKeyNoCase(u"ab"));

  NoCaseKeyEqual equal;
  EXPECT_TRUE(equal(std::string_view("Ab"), std::string_view("aB")));
  EXPECT_FALSE(equal(std::string_view("Ab"), std::string_view("Abc")));
  EXPECT_FALSE(equal(std::string_view("\xC9"), std::string_view("\xE9")));
  EXPECT_TRUE(equal(std::u16string_view(u"Key"), std::u16string_view(u"kEY")));
  EXPECT_FALSE(equal(std::u16string_view(u"\u010C"), std::u16string_view(u"\u010D")));
}

}  // namespace
}  // namespace NSquemot
