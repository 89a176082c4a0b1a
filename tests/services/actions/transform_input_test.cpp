// The transform's input: the inner text cut from the serialised element,
// and the decoders that turn it into the first step's data in place.
#include "services/actions/transform_input.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <string>

#include "foundation/buffer/buffer.h"

namespace vantorel {
namespace {

QDomElement FirstElementOf(QDomDocument& document, const char* text) {
  EXPECT_TRUE(document.setContent(QString::fromUtf8(text))) << text;
  return document.documentElement();
}

std::string Drain(NSquemot::Buffer& data) {
  std::string out;
  data.MoveToStdString(out);
  return out;
}

TEST(TransformInputTest, InnerTextIsTheSerialisedContentWithoutTheElementsTags) {
  struct Case {
    const char* xml;
    const char* inner;
  };
  const Case cases[] = {
      {"<input><a x=\"1\">t</a><b/></input>", "<a x=\"1\">t</a><b/>"},
      {"<input encode=\"hex\">414243</input>", "414243"},
      {"<input/>", ""},
      {"<input>a &amp; b &lt; c</input>", "a &amp; b &lt; c"},
      // No indentation is added between the children.
      {"<input><a><b/></a></input>", "<a><b/></a>"},
      {"<input>příliš</input>", "příliš"},
  };
  for (const Case& c : cases) {
    QDomDocument document;
    EXPECT_EQ(InputInnerText(FirstElementOf(document, c.xml)), c.inner) << c.xml;
  }
  EXPECT_EQ(InputInnerText(QDomElement()), "");
}

TEST(TransformInputTest, CodingsAreReadAsTheirElementsCompareThem) {
  struct Case {
    const char* xml;
    DataCoding input;
    DataCoding output;
  };
  const Case cases[] = {
      {"<x encode=\"base64\"/>", DataCoding::kBase64, DataCoding::kBase64},
      {"<x encode=\"BASE64\"/>", DataCoding::kBase64, DataCoding::kBase64},
      {"<x encode=\"hex\"/>", DataCoding::kHex, DataCoding::kHex},
      {"<x encode=\"HEX\"/>", DataCoding::kHex, DataCoding::kNone},
      {"<x encode=\"url\"/>", DataCoding::kUrl, DataCoding::kUrl},
      {"<x encode=\"Url\"/>", DataCoding::kUrl, DataCoding::kNone},
      {"<x encode=\"gzip\"/>", DataCoding::kNone, DataCoding::kNone},
      {"<x/>", DataCoding::kNone, DataCoding::kNone},
  };
  for (const Case& c : cases) {
    QDomDocument document;
    const QDomElement element = FirstElementOf(document, c.xml);
    EXPECT_EQ(InputCodingOf(element), c.input) << c.xml;
    EXPECT_EQ(OutputCodingOf(element), c.output) << c.xml;
  }
}

TEST(TransformInputTest, DecodersGiveTheirBytesAndSayWhetherTheTextWasWhole) {
  struct Case {
    DataCoding coding;
    std::string text;
    bool whole;
    std::string bytes;
  };
  const Case cases[] = {
      {DataCoding::kNone, "<a/>", true, "<a/>"},
      {DataCoding::kHex, "3c612F3E", true, "<a/>"},
      {DataCoding::kHex, "", true, ""},
      // Odd length: the whole pairs before the last digit stay.
      {DataCoding::kHex, "414", false, "A"},
      {DataCoding::kHex, "41zz42", false, "A"},
      {DataCoding::kHex, "414z", false, "A"},
      {DataCoding::kHex, "?", false, ""},
      {DataCoding::kHex, "41?", false, "A"},
      {DataCoding::kBase64, "QUJD", true, "ABC"},
      {DataCoding::kBase64, "QUI=", true, "AB"},
      {DataCoding::kBase64, "QQ==", true, "A"},
      {DataCoding::kBase64, "QQ", true, "A"},
      // Broken into lines, as mailers and encoders write it.
      {DataCoding::kBase64, "PGE+\r\nPC9h\nPg==\n", true, "<a></a>"},
      {DataCoding::kBase64, "QU*D", false, ""},
      // Padding inside the text would glue two encodings into wrong bytes.
      {DataCoding::kBase64, "QQ==QQ==", false, ""},
      // A lone letter in the last group carries no whole byte.
      {DataCoding::kBase64, "QUJDR", false, ""},
      {DataCoding::kUrl, "%3Ca%20b%3D%221%22%2F%3E", true, "<a b=\"1\"/>"},
      {DataCoding::kUrl, "a+b%C3%A9", true, "a bé"},
      // A bad escape leaves nothing, yet is no failure.
      {DataCoding::kUrl, "a%zz", true, ""},
  };
  for (const Case& c : cases) {
    NSquemot::Buffer data;
    EXPECT_EQ(DecodeInputText(c.text, c.coding, data), c.whole) << c.text;
    EXPECT_LE(data.SegmentCount(), 1U) << "decoded in place into one segment: " << c.text;
    EXPECT_EQ(Drain(data), c.bytes) << c.text;
  }
}

TEST(TransformInputTest, OutputCodingsCoverEverySegment) {
  struct Case {
    DataCoding coding;
    const char* encoded;
  };
  const Case cases[] = {
      {DataCoding::kNone, "<a>é</a>"},
      {DataCoding::kHex, "3C613EC3A93C2F613E"},
      {DataCoding::kBase64, "PGE+w6k8L2E+"},
      {DataCoding::kUrl, "%3Ca%3E%C3%A9%3C%2Fa%3E"},
  };
  for (const Case& c : cases) {
    NSquemot::Buffer data;
    data.AppendText("<a>");
    data.AppendText("é");
    data.AppendText("</a>");
    EncodeOutput(data, c.coding);
    EXPECT_EQ(Drain(data), c.encoded);
  }
}

}  // namespace
}  // namespace vantorel
