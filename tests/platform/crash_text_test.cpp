/*
 * Checks that CrashText builds terminated text in a buffer supplied by the caller, and that a part
 * which does not fit is dropped whole and remembered as an overflow.
 */
#include "platform/crash_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace NSquemot {
namespace {

TEST(CrashText, NumbersAndTexts) {
  char buffer[128];
  CrashText text(buffer, sizeof buffer);
  // All 64 bits set gives the longest numbers that can occur: 20 decimal digits and 16 hexadecimal
  // ones.
  const std::uint64_t big = 0xFFFFFFFFFFFFFFFFull;
  EXPECT_TRUE(text.Append("a") && text.AppendDecimal(0) && text.Append(" ") && text.AppendDecimal(big) &&
              text.Append(" ") && text.AppendHex(0) && text.Append(" ") && text.AppendHex(0xAD93D235ull) &&
              text.Append(" ") && text.AppendHex(big));
  EXPECT_STREQ(buffer, "a0 18446744073709551615 0 AD93D235 FFFFFFFFFFFFFFFF");
  EXPECT_EQ(text.Length(), std::string(buffer).size());
  EXPECT_FALSE(text.Overflowed());
}

TEST(CrashText, APartThatDoesNotFitIsDroppedWhole) {
  struct Case {
    const char* name;
    std::size_t size;
    const char* expected;
  };
  // "abc" then "defg": the second part needs 8 bytes with the terminator.
  const Case cases[] = {
      {"both fit", 8, "abcdefg"}, {"second too long by one", 7, "abc"}, {"only the terminator", 1, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[16];
    // Without a zero byte in the buffer beforehand, the comparison below depends on the terminator
    // that CrashText itself writes.
    std::memset(buffer, 'x', sizeof buffer);
    CrashText text(buffer, c.size);
    text.Append("abc");
    const bool second = text.Append("defg");
    // With size 7, "abc" and its terminator take 4 bytes and "defg" would need 8 in total, so
    // "abc" stays intact. With size 1 neither part fits.
    EXPECT_STREQ(buffer, c.expected);
    EXPECT_EQ(second, std::string(c.expected) == "abcdefg");
    EXPECT_EQ(text.Overflowed(), !second || std::string(c.expected).empty());
  }
  // A size of zero has no room even for the terminator, so appending an empty text fails as well.
  CrashText nothing(nullptr, 0);
  EXPECT_FALSE(nothing.Append(""));
}

}  // namespace
}  // namespace NSquemot
