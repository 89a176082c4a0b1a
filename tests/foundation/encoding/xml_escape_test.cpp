/*
 * Runs the XML escaping functions for bytes, UTF-16 units and QString over the same kinds of
 * input. They differ in where the result goes (a caller's buffer, the source itself or a new
 * array) and in how they write control characters, so the tests compare both the text and the
 * reported length. The last test covers who owns the arrays afterwards.
 */
#include "foundation/encoding/xml_escape.h"

#include <gtest/gtest.h>

#include <QString>
#include <string>

#include "foundation/text/utf.h"

namespace NSquemot {
namespace {

// The first call has no output buffer and only measures; the second fills a buffer of exactly that
// size and must report the same length.
std::string EscapeTo(const std::string& text, bool controls_to_question_mark) {
  const int64_t length =
      XmlEscapeTo(text.data(), static_cast<int64_t>(text.size()), nullptr, controls_to_question_mark);
  // The filler would show up in the comparison if fewer bytes were written than reported.
  std::string out(static_cast<size_t>(length), '#');
  EXPECT_EQ(XmlEscapeTo(text.data(), static_cast<int64_t>(text.size()), out.data(), controls_to_question_mark), length);
  return out;
}

TEST(XmlEscape, EscapeToWritesControlsAsQuestionMarkOrReference) {
  EXPECT_EQ(EscapeTo("a<b'c\\d\x01", true), "a&lt;b&apos;c\\d?");
  EXPECT_EQ(EscapeTo("a<b'c\\d\x01", false), "a&lt;b&apos;c\\d&#x01;");
  // Of the controls below 0x20, tab and line feed stay as they are, and so do 0x7F and the bytes
  // of a UTF-8 character.
  EXPECT_EQ(EscapeTo("\"x\" & y > z\r\n\t\x1F\x7F\xC3\xA9", false),
            "&quot;x&quot; &amp; y &gt; z&#x0D;\n\t&#x1F;\x7F\xC3\xA9");
  // The length is explicit, so a zero byte neither ends the text nor turns into a question mark.
  EXPECT_EQ(EscapeTo(std::string("a\0b", 3), true), std::string("a\0b", 3));
  EXPECT_EQ(EscapeTo("", true), "");
}

// Every form on the same input: the replacement of CR and of the other
// controls is what tells them apart.
TEST(XmlEscape, AllFormsAgreeOnEntitiesAndDifferOnControls) {
  const std::string input = "<a href=\"x\">&'\r\x02\t\n</a>\xC5\xBE";
  const std::string narrow = "&lt;a href=&quot;x&quot;&gt;&amp;&apos;&#x0D;?\t\n&lt;/a&gt;\xC5\xBE";
  // XmlEscapeQString, XmlEscapeToW and XmlEscapeInPlaceW write CR with four hex digits, the others
  // with two.
  const std::string wide = "&lt;a href=&quot;x&quot;&gt;&amp;&apos;&#x000D;?\t\n&lt;/a&gt;\xC5\xBE";

  std::string text = input;
  EXPECT_EQ(XmlEscape(text), narrow);

  std::u16string units = ToUtf16(input);
  EXPECT_EQ(ToUtf8(XmlEscapeW(units)), narrow);

  QString qstring = QString::fromUtf8(input.c_str());
  EXPECT_EQ(XmlEscapeQString(qstring).toStdString(), wide);

  const std::u16string source = ToUtf16(input);
  const int64_t count = XmlEscapeToW(source.data(), static_cast<int64_t>(source.size()), nullptr);
  std::u16string escaped(static_cast<size_t>(count), u'#');
  EXPECT_EQ(XmlEscapeToW(source.data(), static_cast<int64_t>(source.size()), escaped.data()), count);
  EXPECT_EQ(ToUtf8(escaped), wide);

  std::string buffer = input;
  // The escaped text is longer than the source, so the buffer must have room for it beforehand.
  // The call gets the length of the source alone, without the filler.
  buffer.resize(narrow.size() + 4, '#');
  EXPECT_EQ(XmlEscapeInPlace(buffer.data(), static_cast<int64_t>(input.size())), static_cast<int64_t>(narrow.size()));
  EXPECT_EQ(buffer.substr(0, narrow.size()), narrow);

  std::u16string wide_buffer = ToUtf16(input);
  const std::u16string wide_expected = ToUtf16(wide);
  const auto source_count = static_cast<int64_t>(wide_buffer.size());
  // Sized to the result exactly, which is why the whole buffer can be compared below.
  wide_buffer.resize(wide_expected.size(), u'#');
  EXPECT_EQ(XmlEscapeInPlaceW(wide_buffer.data(), source_count), static_cast<int64_t>(wide_expected.size()));
  EXPECT_EQ(wide_buffer, wide_expected);
}

// A control written "?" keeps the length: a text whose only escapes are
// such controls must still be escaped.
TEST(XmlEscape, ControlsAloneAreReplaced) {
  // The literal is split because a hex escape takes in every hex digit after it: "\x01b" would be
  // the single character 0x1B.
  const std::string input =
      "a\x01"
      "b\x1F";
  std::string text = input;
  EXPECT_EQ(XmlEscape(text), "a?b?");
  std::u16string units = ToUtf16(input);
  EXPECT_EQ(ToUtf8(XmlEscapeW(units)), "a?b?");
  QString qstring = QString::fromUtf8(input.c_str());
  EXPECT_EQ(XmlEscapeQString(qstring).toStdString(), "a?b?");
  std::string buffer = input;
  EXPECT_EQ(XmlEscapeInPlace(buffer.data(), 4), 4);
  EXPECT_EQ(buffer, "a?b?");
  // Four units become seven: the two controls and the x keep one unit each, and "<" grows to four.
  std::u16string wide_buffer = ToUtf16("\x02x<\x03");
  wide_buffer.resize(7, u'#');
  EXPECT_EQ(XmlEscapeInPlaceW(wide_buffer.data(), 4), 7);
  EXPECT_EQ(ToUtf8(wide_buffer), "?x&lt;?");
}

TEST(XmlEscape, InPlaceLeavesTextWithoutEscapesUntouched) {
  char text[] = "plain text";
  EXPECT_EQ(XmlEscapeInPlace(text, 10), 10);
  EXPECT_STREQ(text, "plain text");
}

TEST(XmlEscape, DupReturnsSourceWhenLengthIsUnchanged) {
  auto copy = [](const std::u16string& text) {
    // The array ends with a zero because XmlEscapeDupW is given no length.
    auto* array = new char16_t[text.size() + 1];
    std::copy(text.begin(), text.end(), array);
    array[text.size()] = 0;
    return array;
  };

  char16_t* plain = copy(u"plain");
  // The flag allows the source to be freed, but here it is the result, so it must stay valid and
  // is deleted once.
  EXPECT_EQ(XmlEscapeDupW(plain, true), plain);
  delete[] plain;

  // Controls other than CR keep the length, so the text comes back as it is.
  char16_t* controls = copy(u"a\u0001b");
  EXPECT_EQ(XmlEscapeDupW(controls, true), controls);
  // Not even the question mark is written, unlike in the forms above.
  EXPECT_EQ(std::u16string(controls), u"a\u0001b");
  delete[] controls;

  char16_t* markup = copy(u"a<b\r");
  // With false the source stays with the caller, so both arrays are deleted below.
  char16_t* escaped = XmlEscapeDupW(markup, false);
  EXPECT_NE(escaped, markup);
  EXPECT_EQ(std::u16string(escaped), u"a&lt;b&#x000D;");
  EXPECT_EQ(std::u16string(markup), u"a<b\r");
  delete[] escaped;
  delete[] markup;

  char16_t* owned = copy(u"&");
  escaped = XmlEscapeDupW(owned, true);  // frees the source
  EXPECT_EQ(std::u16string(escaped), u"&amp;");
  delete[] escaped;
}

}  // namespace
}  // namespace NSquemot
