// The small scans the mail code shares.
#include "mail/mail_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace vantorel {
namespace {

// Pins the edge cases of three stateless scans over mail text: folder depth, the end of a line and
// the seven-bit check.
TEST(MailScanTest, FolderDepthCountsLevels) {
  // In these rows the depth equals the number of slashes, so the root alone counts 1 and an empty
  // name 0.
  const struct {
    std::u16string name;
    int depth;
  } cases[] = {{u"/", 1}, {u"/INBOX", 1}, {u"/INBOX/Sent", 2}, {u"/a/b/c/\u017E", 4}, {u"", 0}};
  for (const auto& row : cases) EXPECT_EQ(FolderDepth(row.name), row.depth);
}

TEST(MailScanTest, FindLineEndStopsAtTheFirstCrOrLf) {
  const struct {
    std::string text;
    std::size_t end;
  } cases[] = {{"250 OK\r\n", 6}, {"250 OK\n", 6}, {"\r", 0}, {"no end", 6}, {"", 0}, {"a\nb\r", 1}};
  for (const auto& row : cases) {
    const char* begin = row.text.data();
    // Text without a line break yields the end pointer: offset 6 for "no end", 0 for empty text.
    EXPECT_EQ(FindLineEnd(begin, begin + row.text.size()) - begin, static_cast<std::ptrdiff_t>(row.end)) << row.text;
  }
}

TEST(MailScanTest, IsSevenBitLooksAtEveryByte) {
  EXPECT_TRUE(IsSevenBit("Subject: plain\r\n"));
  EXPECT_TRUE(IsSevenBit(""));
  EXPECT_FALSE(IsSevenBit("P\xC5\x99\xC3\xADloha"));
  EXPECT_FALSE(IsSevenBit("\x80"));
  // The high byte lies behind a zero, so only the explicit length 3 reaches it.
  const char with_zero[] = {'a', '\0', '\xE9'};
  EXPECT_FALSE(IsSevenBit(with_zero, 3)) << "an explicit length reads past a zero byte";
  EXPECT_TRUE(IsSevenBit(with_zero, 2));
  EXPECT_TRUE(IsSevenBit(with_zero)) << "-1 stops at the zero";
}

}  // namespace
}  // namespace vantorel
