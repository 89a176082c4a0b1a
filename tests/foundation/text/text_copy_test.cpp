/*
 * Checks functions that copy text into new arrays or caller buffers, converting between UTF-8,
 * UTF-16 and QString on the way. An explicit count copies just that many units, while -1 takes the
 * text up to and including its terminator. Null sources and zero counts give null pointers in the
 * Dup functions, whereas the QString functions differ in how they treat an empty string.
 */
#include "foundation/text/text_copy.h"

#include <gtest/gtest.h>

#include <string>

namespace NSquemot {
namespace {

TEST(TextCopy, DupBytesAndDupWString) {
  EXPECT_EQ(DupBytes(nullptr, 3, true), nullptr);
  EXPECT_EQ(DupBytes("abc", 0, true), nullptr);
  EXPECT_STREQ(DupBytes("abcdef", 3, true).get(), "abc");
  // Without the added terminator the copy is exactly 3 bytes, so it must be read by length and not
  // as a C string.
  EXPECT_EQ(std::string(DupBytes("abcdef", 3, false).get(), 3), "abc");
  const auto whole = DupBytes("ab", -1, false);
  EXPECT_EQ(std::string(whole.get(), 3), std::string("ab\0", 3));

  EXPECT_EQ(DupWString(nullptr, 2), nullptr);
  EXPECT_EQ(DupWString(u"ab", 0), nullptr);
  EXPECT_EQ(std::u16string(DupWString(u"abc", 2).get(), 2), u"ab");
  EXPECT_EQ(std::u16string(DupWString(u"ab", -1).get(), 3), std::u16string(u"ab\0", 3));
}

TEST(TextCopy, Utf8AndUtf16Copies) {
  const std::u16string czech = u"\u017Elu\u0165ou\u010Dk\u00FD k\u016F\u0148";
  const std::string czech_utf8 = "\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88";

  std::size_t length = 0;
  auto utf8 = Utf16ToUtf8Dup(czech.data(), static_cast<std::ptrdiff_t>(czech.size()), &length);
  EXPECT_EQ(std::string(utf8.get(), length), czech_utf8);
  utf8 = Utf16ToUtf8Dup(czech.c_str(), -1, &length);
  EXPECT_EQ(length, czech_utf8.size() + 1) << "count -1 converts the terminator";
  EXPECT_STREQ(utf8.get(), czech_utf8.c_str());
  EXPECT_EQ(Utf16ToUtf8Dup(nullptr, 3, &length), nullptr);
  EXPECT_EQ(Utf16ToUtf8Dup(u"x", 0, &length), nullptr);
  // A surrogate without its partner has no UTF-8 form; it becomes U+FFFD, the bytes EF BF BD.
  utf8 = Utf16ToUtf8Dup(u"\xD800", 1, &length);  // lone surrogate
  EXPECT_EQ(std::string(utf8.get(), length), "\xEF\xBF\xBD");

  std::size_t count = 0;
  auto utf16 = Utf8ToUtf16Dup(czech_utf8.data(), static_cast<std::ptrdiff_t>(czech_utf8.size()), &count, true);
  EXPECT_EQ(count, czech.size()) << "the extra terminating unit is not counted";
  // Reads one unit past count to show that the requested terminator is there.
  EXPECT_EQ(std::u16string(utf16.get(), count + 1), czech + u'\0');
  utf16 = Utf8ToUtf16Dup(czech_utf8.c_str(), -1, &count, false);
  EXPECT_EQ(count, czech.size() + 1);
  EXPECT_EQ(std::u16string(utf16.get()), czech);
  EXPECT_EQ(Utf8ToUtf16Dup(nullptr, 2, &count, true), nullptr);
  EXPECT_EQ(Utf8ToUtf16Dup("x", 0, &count, true), nullptr);
}

TEST(TextCopy, QStringCopies) {
  const QString text = QString::fromUtf16(u"\u010Dau!");

  // The limit leaves out the terminator: 2 copied units need an array of 3.
  char16_t buffer[3];
  EXPECT_EQ(std::u16string(QStringToWideBuffer(text, buffer, 2)), u"\u010Da");
  char16_t roomy[8];
  EXPECT_EQ(std::u16string(QStringToWideBuffer(text, roomy, 7)), u"\u010Dau!");

  std::unique_ptr<char16_t[]> wide;
  EXPECT_EQ(QStringToNewWide(text, wide, false), 4u);
  EXPECT_EQ(std::u16string(wide.get()), u"\u010Dau!");
  char16_t* const existing = wide.get();
  // The array was made for four units and a terminator, so "ok" with its terminator fits. Its
  // address is kept above to show that no new array replaces it.
  EXPECT_EQ(QStringToNewWide(QStringLiteral("ok"), wide, false), 2u);
  EXPECT_EQ(wide.get(), existing) << "copies into the array the target holds";
  EXPECT_EQ(std::u16string(wide.get()), u"ok");

  std::unique_ptr<char16_t[]> none;
  EXPECT_EQ(QStringToNewWide(QString(), none, false), 0u);
  EXPECT_EQ(none, nullptr);
  // The flag decides what an empty string does to an empty target: false leaves it null, true
  // allocates an array holding just the terminator.
  EXPECT_EQ(QStringToNewWide(QString(), none, true), 0u);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none[0], u'\0');

  std::unique_ptr<char[]> utf8;
  EXPECT_EQ(QStringToNewUtf8(text, utf8, false), 5u);
  // The literal is split because a hex escape takes every hex digit that follows, and "a" is one.
  EXPECT_STREQ(utf8.get(),
               "\xC4\x8D"
               "au!");
  std::unique_ptr<char[]> empty_utf8;
  EXPECT_EQ(QStringToNewUtf8(QString(), empty_utf8, false), 0u);
  EXPECT_EQ(empty_utf8, nullptr);

  std::unique_ptr<char[]> local;
  EXPECT_EQ(QStringToNewLocal8Bit(QString(), local), 0u);
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local[0], '\0');
  // Drops the array made for the empty string, so the next call starts from a null target.
  local.reset();
  EXPECT_EQ(QStringToNewLocal8Bit(QStringLiteral("abc"), local), 3u);
  EXPECT_STREQ(local.get(), "abc");
}

}  // namespace
}  // namespace NSquemot
