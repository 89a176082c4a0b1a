// What a plain XML document may hold: no document type declaration, no
// entity reference, no nesting past the limit.
#include "foundation/encoding/plain_xml_reader.h"

#include <gtest/gtest.h>

namespace NSquemot {
namespace {

TEST(PlainXmlReader, RefusesDtdsEntitiesAndDeepNesting) {
  struct Case {
    const char* name;
    const char* text;
    bool plain;
  };
  const Case cases[] = {
      {"plain", "<a><b x=\"1\">&amp;&lt;</b></a>", true},
      {"at the limit", "<a><b><c/></b></a>", true},
      {"one level too deep", "<a><b><c><d/></c></b></a>", false},
      {"document type", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", false},
      {"external entity", "<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a/>", false},
      {"undeclared entity", "<a>&e;</a>", false},
      {"not well-formed", "<a><b></a>", false},
  };
  for (const Case& c : cases) {
    // With the limit of 3, `<c/>` inside two elements is at depth 3 and passes, while `<d/>` one
    // level further in would be at 4 and the document is refused.
    EXPECT_EQ(IsPlainXml(QByteArray(c.text), 3), c.plain) << c.name;
  }
}

TEST(PlainXmlReader, DepthCountsTheCurrentElementUntilItsEnd) {
  // The limit of 8 is well above the two levels used, so depth cannot end the loop early.
  PlainXmlReader reader(QByteArray("<a><b/></a>"), 8);
  std::vector<std::pair<QXmlStreamReader::TokenType, int>> seen;
  while (reader.ReadNext()) {
    if (reader.token() == QXmlStreamReader::StartElement || reader.token() == QXmlStreamReader::EndElement) {
      seen.emplace_back(reader.token(), reader.depth());
    }
  }
  // ReadNext has returned false by now, and ReadWhole must confirm that the document was read to
  // its end rather than given up.
  EXPECT_TRUE(reader.ReadWhole());
  // The end of b is still reported at 2: the depth drops only after the end token.
  const std::vector<std::pair<QXmlStreamReader::TokenType, int>> expected = {
      {QXmlStreamReader::StartElement, 1},
      {QXmlStreamReader::StartElement, 2},
      {QXmlStreamReader::EndElement, 2},
      {QXmlStreamReader::EndElement, 1},
  };
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace NSquemot
