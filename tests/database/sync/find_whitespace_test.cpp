// Where a name inside a statement text ends.
#include "database/sync/find_whitespace.h"

#include <gtest/gtest.h>

#include <string>

namespace vantorel {
namespace {

TEST(FindWhitespace, StopsAtEachOfTheSixWhitespaceCharacters) {
  for (char16_t blank : std::u16string(u" \t\n\r\f\v")) {
    const std::u16string text = std::u16string(u"name") + blank + u"rest";
    EXPECT_EQ(FindWhitespace(text.data(), text.data() + text.size()), text.data() + 4) << int(blank);
  }
  // Other control characters and a non-breaking space are part of the name.
  const std::u16string text = u"a\x01b\x00A0c";
  EXPECT_EQ(FindWhitespace(text.data(), text.data() + text.size()), text.data() + text.size());
}

TEST(FindWhitespace, KeepsWithinTheRangeOrRunsToTheTerminatingZero) {
  const char16_t* text = u"abc def";
  // The range ends before the blank: its end is the answer.
  EXPECT_EQ(FindWhitespace(text, text + 2), text + 2);
  EXPECT_EQ(FindWhitespace(text, text), text);
  // A negative range runs up to the terminating zero.
  EXPECT_EQ(FindWhitespace(text, text - 1), text + 3);
  const char16_t* single = u"abcdef";
  EXPECT_EQ(FindWhitespace(single, single - 1), single + 6);
}

}  // namespace
}  // namespace vantorel
