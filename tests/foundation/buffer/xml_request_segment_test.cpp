/*
 * Feeds raw request bytes to a BufferSegment and checks how it passes over an XML declaration,
 * turns UTF-16 into UTF-8 and collects the p- attributes of the first tag. Most tests lend the
 * segment a string's memory, so a segment that becomes owned shows that conversion allocated a new
 * block. Text is compared from the read position on, which is what a later reader of the segment
 * would get.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/buffer/buffer_segment.h"
#include "foundation/text/utf.h"

namespace NSquemot {
namespace {

// A segment over a block the test owns (not owned by the segment).
struct ReferencedSegment {
  // The segment points into `block`, which therefore must be filled first and never reallocated or
  // moved while the segment is in use; declaring `block` before `segment` gives that order.
  explicit ReferencedSegment(std::string bytes) : block(std::move(bytes)) {
    segment.start = segment.read = block.data();
    segment.end = block.data() + block.size();
    segment.allocated = block.size();
  }
  // Matters after a conversion, when the segment owns a new block; the borrowed string is freed by
  // its own destructor.
  ~ReferencedSegment() { segment.Release(); }

  std::string Unread() const { return std::string(segment.read, segment.Unread()); }

  std::string block;
  BufferSegment segment;
};

// Writes the low byte first, so U+010D becomes 0D 01, and the optional mark is FF FE.
std::string Utf16LittleEndian(const std::u16string& text, bool mark) {
  std::string bytes = mark ? "\xFF\xFE" : "";
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

TEST(XmlRequestSegment, SkipsTheDeclaration) {
  struct Case {
    std::string bytes;
    bool skipped;
    std::string unread;
  } const cases[] = {
      {"<?xml version=\"1.0\"?><r/>", true, "<r/>"},
      {"<?xml?>", true, ""},
      {"<r/>", false, "<r/>"},
      {"<?xml version=\"1.0\"", false, "<?xml version=\"1.0\""},
      {" <?xml?><r/>", false, " <?xml?><r/>"},
      {"<", false, "<"},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    ReferencedSegment holder(c.bytes);
    bool convert = false;
    EXPECT_EQ(holder.segment.SkipXmlDeclaration(&convert), c.skipped) << c.bytes;
    EXPECT_EQ(holder.Unread(), c.unread) << c.bytes;
    EXPECT_FALSE(convert) << c.bytes;
    EXPECT_FALSE(holder.segment.owned) << c.bytes;
  }
}

TEST(XmlRequestSegment, ConvertsUtf16WithMarkOrWhenAskedTo) {
  const std::u16string xml = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><r a=\"\u010D\"/>";

  ReferencedSegment marked(Utf16LittleEndian(xml, true));
  bool convert = false;
  EXPECT_TRUE(marked.segment.SkipXmlDeclaration(&convert));
  EXPECT_TRUE(convert);
  EXPECT_TRUE(marked.segment.owned);
  EXPECT_EQ(marked.Unread(), "<r a=\"\xC4\x8D\"/>");
  // Only the read position moved: the 39 converted characters of the declaration still lie at the
  // start of the block.
  EXPECT_EQ(std::string(marked.segment.start, 39), "<?xml version=\"1.0\" encoding=\"UTF-16\"?>");

  // A later segment of the same body has no mark but is converted too.
  ReferencedSegment later(Utf16LittleEndian(u"<x>\u017E</x>", false));
  // `convert` is still true from the marked segment, and that alone makes this one convert.
  EXPECT_FALSE(later.segment.SkipXmlDeclaration(&convert));
  EXPECT_EQ(later.Unread(), "<x>\xC5\xBE</x>");

  // The lone last byte is half a UTF-16 unit and comes out as U+FFFD, EF BF BD in UTF-8.
  ReferencedSegment odd(Utf16LittleEndian(u"ab", true) + "c");
  EXPECT_FALSE(odd.segment.SkipXmlDeclaration(nullptr));
  EXPECT_EQ(odd.Unread(), "ab\xEF\xBF\xBD");
}

TEST(XmlRequestSegment, ConversionFreesAnOwnedBlock) {
  BufferSegment segment;
  const std::string bytes = Utf16LittleEndian(u"<?x?>y", true);
  segment.start = segment.read = new char[bytes.size()];
  std::memcpy(segment.start, bytes.data(), bytes.size());
  segment.end = segment.start + bytes.size();
  segment.allocated = bytes.size();
  segment.owned = true;
  EXPECT_TRUE(segment.SkipXmlDeclaration(nullptr));
  EXPECT_EQ(std::string(segment.read, segment.Unread()), "y");
  segment.Release();  // the leak checker sees both blocks freed
}

TEST(XmlRequestSegment, ReadsParamAttributesOfTheFirstTag) {
  ReferencedSegment holder(
      "<?xml?>  <request p-user=\"jan\" p-note=\"a &amp; b &#x10D;\" other=\"x\" p-=\"skip\" "
      "p-user=\"second\" p-jm\xC3\xA9no=\"\xC5\xBE\"><p-x=\"no\"/></request>");
  // Steps over the seven characters of the declaration.
  holder.segment.read += 7;
  // The first value of a name wins: this entry outlasts the tag's own p-note, and "jan" outlasts
  // "second". The bare p- and the nested tag's p-x add nothing.
  ParamAttributeMap attributes{{u"note", u"kept"}};
  EXPECT_TRUE(holder.segment.ReadParamAttributes(attributes));
  const ParamAttributeMap expected{{u"user", u"jan"}, {u"note", u"kept"}, {u"jm\u00E9no", u"\u017E"}};
  EXPECT_EQ(attributes, expected);

  struct Case {
    const char* text;
    bool tag;
    ParamAttributeMap attributes;
  } const cases[] = {
      {"<r p-a=\"1\" p-b=\"2\"/>", true, {{u"a", u"1"}, {u"b", u"2"}}},
      {"<r p-a=\"1\" p-b=\"unclosed>", true, {{u"a", u"1"}}},
      {"<r p-a>", true, {}},
      {"<r p-a=\"1\"", false, {}},
      {"no tag", false, {}},
  };
  for (const auto& c : cases) {
    ReferencedSegment segment(c.text);
    ParamAttributeMap read;
    EXPECT_EQ(segment.segment.ReadParamAttributes(read), c.tag) << c.text;
    EXPECT_EQ(read, c.attributes) << c.text;
  }
}

}  // namespace
}  // namespace NSquemot
