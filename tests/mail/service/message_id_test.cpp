// The text of a Message-ID: the host it is signed with, the counter in
// decimal, the random part in hexadecimal, and the cut at 512 characters.
#include "mail/service/message_id.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace vantorel {
namespace {

// Two table-driven tests check the parts of a Message-ID apart from each other: which host name is
// chosen, and how FormatMessageId writes the whole text into a buffer the caller owns. They share
// no state, and each row stands alone, so a new case needs only a new row.
TEST(MessageIdTest, TheHostIsTheFirstPlainConfiguredName) {
  const struct {
    const char* what;
    std::vector<std::string> names;
    std::string host;
  } kCases[] = {
      {"no names", {}, "vantorel"},
      {"the first plain name is second",
       {"*.example.test", "mail.example.test", "www.example.test"},
       "mail.example.test"},
      {"every name a wildcard", {"*", "*.example.test"}, "vantorel"},
      {"an empty name is passed over", {"", "alpha"}, "alpha"},
      {"a star inside a name is no wildcard", {"a*b"}, "a*b"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MessageIdHost(c.names), c.host);
  }
}

// The last row's prefix is 15 characters, so with its host the full text would be 615 long. The
// expected text stops at kMessageIdBuffer - 1, which leaves the last byte for the terminator.
TEST(MessageIdTest, TheTextReadsAsThePrintfFormAndIsCutAt512) {
  const std::string long_host(600, 'h');
  const struct {
    const char* what;
    std::int64_t counter;
    std::uint64_t random;
    std::string host;
    std::string text;
  } kCases[] = {
      {"plain", 501, 0xABCDEFULL, "mail.example.test", "vantorel.501.abcdef@mail.example.test"},
      {"no leading zeros", 1, 0x0000000000000010ULL, "alpha", "vantorel.1.10@alpha"},
      {"zero random part", 0, 0, "alpha", "vantorel.0.0@alpha"},
      {"widest numbers", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max(), "h",
       "vantorel.-9223372036854775808.ffffffffffffffff@h"},
      {"a 600-character host", 77, 0x1F, long_host, ("vantorel.77.1f@" + long_host).substr(0, kMessageIdBuffer - 1)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::array<char, kMessageIdBuffer> text;
    // With a zeroed array the terminator check would pass even if the formatter never wrote one.
    text.fill('#');
    const std::size_t length = FormatMessageId(text, c.counter, c.random, c.host);
    EXPECT_EQ(std::string(text.data(), length), c.text);
    EXPECT_EQ(text[length], '\0');
    // An equal strlen also shows that no zero byte sits inside the text.
    EXPECT_EQ(std::strlen(text.data()), length);
  }
}

}  // namespace
}  // namespace vantorel
