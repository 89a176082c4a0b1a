/*
 * Checks that XML references are resolved in place, in byte, UTF-16 and QString form. One table
 * runs through all three; a reference that cannot be resolved stays in the text as written. The
 * remaining tests look at single UTF-16 units and at a scan cut short by its length.
 */
#include "foundation/encoding/xml_unescape.h"

#include <gtest/gtest.h>

#include <QString>
#include <string>

#include "foundation/text/utf.h"

namespace NSquemot {
namespace {

// Length -1 makes the scan run to the terminator, and the returned length must match the new
// terminator.
std::string Unescape(std::string text) {
  const int64_t length = XmlUnescapeInPlace(text.data(), -1);
  // NOLINTNEXTLINE(readability-redundant-string-cstr): cut at the terminator the decoder wrote
  EXPECT_EQ(std::string(text.c_str()).size(), static_cast<size_t>(length));
  return text.substr(0, static_cast<size_t>(length));
}

// This form gets an explicit count, and only the units it reports are kept.
std::u16string UnescapeW(std::u16string text) {
  const int64_t count = XmlUnescapeInPlaceW(text.data(), static_cast<int64_t>(text.size()));
  return text.substr(0, static_cast<size_t>(count));
}

TEST(XmlUnescape, ResolvesNamedAndNumericReferences) {
  struct Case {
    const char* text;
    const char* bytes;         // byte form
    const char* utf8_of_wide;  // UTF-16 form, shown as UTF-8
  } const cases[] = {
      {"&lt;&#65;&#x42;&unknown;&a;", "<AB&unknown;&a;", "<AB&unknown;&a;"},
      {"x&quot;y&#67;", "x\"yC", "x\"yC"},
      {"&amp;lt;", "&lt;", "&lt;"},
      {"&gt;&apos;&quot;", ">'\"", ">'\""},
      {"&LT;&#X41;&#0;&#;&#x;&#12a;", "&LT;&#X41;&#0;&#;&#x;&#12a;", "&LT;&#X41;&#0;&#;&#x;&#12a;"},
      {"a & b; c", "a & b; c", "a & b; c"},
      {"&&lt;", "&<", "&<"},
      {"tail &amp", "tail &amp", "tail &amp"},
      // One byte up to 0xFF; beyond it the character's UTF-8 bytes.
      {"&#233;", "\xE9", "\xC3\xA9"},
      {"&#269;&#x10D;", "\xC4\x8D\xC4\x8D", "\xC4\x8D\xC4\x8D"},
      {"&#x20AC;", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"&#128512;", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"&#1114111;", "&#1114111;", "&#1114111;"},  // 8 characters: too long
      {"&#x1F600;", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"&#xD800;", "&#xD800;", "&#xD800;"},
  };
  for (const auto& c : cases) {
    // Output is not scanned again: "&amp;lt;" gives "&lt;" and not "<".
    EXPECT_EQ(Unescape(c.text), c.bytes) << c.text;
    EXPECT_EQ(ToUtf8(UnescapeW(ToUtf16(c.text))), c.utf8_of_wide) << c.text;
    QString qstring = QString::fromUtf8(c.text);
    EXPECT_EQ(XmlUnescapeQString(qstring).toStdString(), c.utf8_of_wide) << c.text;
  }
}

TEST(XmlUnescape, UnitFormGivesSurrogatePairAboveBasicPlane) {
  // The table sees this character only as UTF-8; here it must be two units, followed by the
  // untouched "!".
  EXPECT_EQ(UnescapeW(u"&#x1F600;!"), u"\U0001F600!");
  EXPECT_EQ(UnescapeW(u"&#65535;"), std::u16string(1, char16_t(0xFFFF)));
}

TEST(XmlUnescape, ExplicitLengthStopsTheScan) {
  std::string text = "&lt;&gt;";
  // Six of the eight bytes are read: "&lt;" becomes "<", and the cut-off "&g" is copied, which
  // makes three.
  EXPECT_EQ(XmlUnescapeInPlace(text.data(), 6), 3);
  EXPECT_EQ(text.substr(0, 3), "<&g");
}

}  // namespace
}  // namespace NSquemot
