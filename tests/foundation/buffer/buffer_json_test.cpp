#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "buffer/buffer_content.h"
#include "foundation/buffer/buffer.h"
#include "foundation/encoding/action_namespaces.h"
#include "foundation/encoding/csv_table.h"
#include "foundation/encoding/json_xml.h"

namespace NSquemot {
namespace {

using test::Content;

QJsonDocument Parsed(const std::string& json) {
  QJsonParseError error{};
  QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
  return document;
}

// Every key of the document in the order the jsn form writes them.
void CollectKeys(const QJsonValue& value, std::vector<std::string>& keys) {
  if (value.isArray()) {
    const QJsonArray array = value.toArray();
    for (const QJsonValue& item : array) CollectKeys(item, keys);
  } else if (value.isObject()) {
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
      keys.push_back(it.key().toStdString());
      CollectKeys(it.value(), keys);
    }
  }
}

void CollectOrigNames(xmlNode* node, std::vector<std::string>& names) {
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    if (xmlChar* name = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>("orig-name"))) {
      names.emplace_back(reinterpret_cast<const char*>(name));
      xmlFree(name);
    }
    CollectOrigNames(node->children, names);
  }
}

// Parses `xml` with libxml2 (namespaces on, no network, no DTD) and answers
// the orig-name values in document order; fails the test when the text is
// not namespace-well-formed.
std::vector<std::string> OrigNamesParsed(const std::string& xml) {
  std::vector<std::string> names;
  std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> context(xmlNewParserCtxt(), xmlFreeParserCtxt);
  xmlDoc* document = xmlCtxtReadMemory(context.get(), xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8",
                                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  EXPECT_NE(document, nullptr) << xml;
  EXPECT_TRUE(context->wellFormed) << xml;
  EXPECT_TRUE(context->nsWellFormed) << xml;
  if (document != nullptr) {
    CollectOrigNames(xmlDocGetRootElement(document), names);
    xmlFreeDoc(document);
  }
  return names;
}

struct JsonCase {
  QJsonDocument document;
  std::string content;  // what goes between the root's tags
};

// Cases given as JSON text; those the parser cannot give (-0, values the
// API builds) are built directly.
std::vector<JsonCase> JsonCases() {
  QJsonArray numbers;
  // Qt's JSON values keep no negative zero: -0 arrives as 0.
  for (double number :
       {0.1, 1e21, 12345678901234567890.0, -0.0, 1e-5, 100.0, 0.0001, 1e16, 1234567890123456.0, -2.5e-300}) {
    numbers.append(number);
  }
  return {
      {Parsed(R"({"a":1,"b":[true,null],"c":{}})"),
       R"(<a orig-name="a" type="number">1</a><b orig-name="b" type="array"><jsn:element type="boolean">true)"
       R"(</jsn:element><jsn:element type="null"/></b><c orig-name="c" type="object"></c>)"},
      {QJsonDocument(numbers),
       "<jsn:element type=\"number\">0.1</jsn:element><jsn:element type=\"number\">1e+21</jsn:element>"
       "<jsn:element type=\"number\">1.234567890123457e+19</jsn:element><jsn:element type=\"number\">0"
       "</jsn:element><jsn:element type=\"number\">1e-05</jsn:element><jsn:element type=\"number\">100"
       "</jsn:element><jsn:element type=\"number\">0.0001</jsn:element><jsn:element type=\"number\">1e+16"
       "</jsn:element><jsn:element type=\"number\">1234567890123456</jsn:element>"
       "<jsn:element type=\"number\">-2.5e-300</jsn:element>"},
      {Parsed(R"(["<&\"'>\r\t\n\u0001", "", "žluť 𝒜"])"),
       "<jsn:element type=\"string\">&lt;&amp;&quot;&apos;&gt;&#x000D;\t\n?</jsn:element>"
       "<jsn:element type=\"string\"></jsn:element><jsn:element type=\"string\">žluť 𝒜</jsn:element>"},
      // Names.
      {Parsed(R"({"2nd item":null})"), R"(<_2nd_item orig-name="2nd item" type="null"/>)"},
      {Parsed(R"({"-x":null})"), R"(<_-x orig-name="-x" type="null"/>)"},
      {Parsed(R"({".x":null})"), R"(<_.x orig-name=".x" type="null"/>)"},
      {Parsed(R"({"xml":null})"), R"(<_xml orig-name="xml" type="null"/>)"},
      {Parsed(R"({"XmlData":null})"), R"(<_XmlData orig-name="XmlData" type="null"/>)"},
      {Parsed(R"({"xMLns":null})"), R"(<_xMLns orig-name="xMLns" type="null"/>)"},
      {Parsed(R"({"ns:x a":null})"), R"(<ns_x_a orig-name="ns:x a" type="null"/>)"},
      {Parsed(R"({"žluťoučký kůň":null})"), R"(<žluťoučký_kůň orig-name="žluťoučký kůň" type="null"/>)"},
      {Parsed(R"({"٣x":null})"), R"(<_٣x orig-name="٣x" type="null"/>)"},
      {Parsed(R"({"𝒜b":null})"), R"(<𝒜b orig-name="𝒜b" type="null"/>)"},
      {Parsed(R"({"a😀b":null})"), R"(<a_b orig-name="a😀b" type="null"/>)"},
      {Parsed(R"({"aµªb":null})"), R"(<a__b orig-name="aµªb" type="null"/>)"},
      {Parsed(R"({"k":"a\u0000b\uffff\ufffe"})"), R"(<k orig-name="k" type="string">a?b??</k>)"},
      {Parsed(R"({"":null})"), R"(<_ orig-name="" type="null"/>)"},
      {Parsed(R"({"q\"<&":null})"), R"(<q___ orig-name="q&quot;&lt;&amp;" type="null"/>)"},
      {Parsed(R"({"a\tb\nc\rd":null})"), R"(<a_b_c_d orig-name="a&#x0009;b&#x000A;c&#x000D;d" type="null"/>)"},
      // Empty and nested empty containers.
      {Parsed("[]"), ""},
      {Parsed("{}"), ""},
      {Parsed(R"([[],{},[[]],{"e":{}},false])"),
       R"(<jsn:element type="array"/><jsn:element type="object"></jsn:element><jsn:element type="array">)"
       R"(<jsn:element type="array"/></jsn:element><jsn:element type="object"><e orig-name="e" type="object"></e>)"
       R"(</jsn:element><jsn:element type="boolean">false</jsn:element>)"},
      {Parsed(R"({"a":[],"o":{"i":[[]]}})"),
       R"(<a orig-name="a" type="array"/><o orig-name="o" type="object"><i orig-name="i" type="array">)"
       R"(<jsn:element type="array"/></i></o>)"},
  };
}

TEST(BufferJson, WritesTheJsnForm) {
  for (const JsonCase& test : JsonCases()) {
    const char* type = test.document.isArray() ? "array" : "object";
    const std::string label = test.document.toJson(QJsonDocument::Compact).toStdString();

    Buffer with_attributes;
    with_attributes.AppendJsonAsXml(test.document, "jsn:root", kJsnNamespaceDeclaration);
    const std::string declared = Content(with_attributes);
    EXPECT_EQ(declared, std::string("<jsn:root ") + kJsnNamespaceDeclaration + " type=\"" + type + "\">" +
                            test.content + "</jsn:root>")
        << label;

    Buffer bare_root;
    bare_root.AppendJsonAsXml(test.document, "jsn:root");
    EXPECT_EQ(Content(bare_root), std::string("<jsn:root type=\"") + type + "\">" + test.content + "</jsn:root>")
        << label;

    Buffer no_root;
    no_root.AppendJsonAsXml(test.document);
    EXPECT_EQ(Content(no_root), test.content) << label;

    // The text is XML a strict reader accepts, and the keys read back.
    std::vector<std::string> keys;
    CollectKeys(test.document.isArray() ? QJsonValue(test.document.array()) : QJsonValue(test.document.object()), keys);
    EXPECT_EQ(OrigNamesParsed(declared), keys) << label;
  }
}

// Whole numbers are written the quick way only where that reads the same as
// "%.16g"; around that bound, and off it, the text is printf's.
TEST(BufferJson, NumbersReadAsPrintfWrites) {
  const double numbers[] = {0.0,
                            1.0,
                            -1.0,
                            42.0,
                            -42.0,
                            999999999999999.0,
                            -999999999999999.0,
                            1e15,
                            -1e15,
                            1e15 + 1,
                            9007199254740993.0,
                            1e16,
                            -1e16,
                            12345678901234568.0,
                            0.5,
                            -0.5,
                            999999999999999.5,
                            1e300,
                            -1e-300,
                            123456789.125};
  for (const double number : numbers) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.16g", number);
    Buffer buffer;
    EXPECT_TRUE(buffer.AppendJsonValue(QJsonValue(number)));
    EXPECT_EQ(Content(buffer), std::string(" type=\"number\">") + expected) << expected;
  }
}

// Texts and names longer than a block, and a member whose end tag is written
// into a later block than its start tag; a surrogate pair sits on every
// boundary the writer could cut a text at.
TEST(BufferJson, LongTextsAndNamesSpanBlocks) {
  const std::u16string pair = u"\U0001D49C";  // written as four bytes
  const std::string pair_utf8 = "\xF0\x9D\x92\x9C";
  for (const size_t before_pair : {1023U, 1022U, 1024U, 2047U, 70000U}) {
    std::u16string text(before_pair, u'a');
    text += pair;
    text += u"<&\r";
    const std::string escaped = std::string(before_pair, 'a') + pair_utf8 + "&lt;&amp;&#x000D;";
    const std::string key(before_pair, 'k');
    QJsonObject inner;
    inner.insert(QStringLiteral("t"), QString::fromStdU16String(text));
    QJsonObject outer;
    outer.insert(QString::fromStdString(key), inner);
    outer.insert(QString::fromStdU16String(u"\u017E" + text), QString());

    Buffer buffer;
    buffer.AppendJsonAsXml(QJsonDocument(outer), "r");
    // The pair is a letter that names may hold; "<", "&" and CR are not.
    const std::string name = "\xC5\xBE" + std::string(before_pair, 'a') + pair_utf8 + "___";
    std::string expected = "<r type=\"object\"><";
    expected.append(key).append(" orig-name=\"").append(key).append("\" type=\"object\">");
    expected.append("<t orig-name=\"t\" type=\"string\">").append(escaped).append("</t></").append(key).append(">");
    expected.append("<").append(name).append(" orig-name=\"\xC5\xBE").append(escaped).append("\" type=\"string\">");
    expected.append("</").append(name).append("></r>");
    EXPECT_EQ(Content(buffer), expected) << before_pair;
  }
}

TEST(BufferJson, ValuesSayWhetherTheirElementNeedsAnEndTag) {
  struct Case {
    QJsonValue value;
    const char* written;
    bool needs_end_tag;
  };
  const Case cases[] = {
      {QJsonValue(QJsonValue::Undefined), " type=\"undef\"/>", false},
      {QJsonValue(QJsonValue::Null), " type=\"null\"/>", false},
      {QJsonArray(), " type=\"array\"/>", false},
      {QJsonObject(), " type=\"object\">", true},
      {QJsonValue(QString()), " type=\"string\">", true},
      {QJsonValue(true), " type=\"boolean\">true", true},
  };
  for (const Case& test : cases) {
    Buffer buffer;
    EXPECT_EQ(buffer.AppendJsonValue(test.value), test.needs_end_tag) << test.written;
    EXPECT_EQ(Content(buffer), test.written);
  }
}

TEST(BufferJson, DocumentsWithoutObjectOrArrayAppendNothing) {
  Buffer buffer;
  buffer.AppendJsonAsXml(QJsonDocument(), "jsn:root", kJsnNamespaceDeclaration);
  buffer.AppendJsonAsXml(QJsonDocument::fromJson("42"), "jsn:root");
  EXPECT_EQ(buffer.Available(), 0U);
}

TEST(BufferJson, WholeTextIsOneTerminatedArray) {
  std::unique_ptr<char[]> text(new char[64]);  // freed by the call (AddressSanitizer sees a leak otherwise)
  const uint64_t length = JsonToXmlText(text, Parsed(R"({"k":"v"})"));
  const std::string expected = std::string("<jsn:root ") + kJsnNamespaceDeclaration +
                               R"( type="object"><k orig-name="k" type="string">v</k></jsn:root>)";
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(length, expected.size());
  EXPECT_EQ(std::string(text.get(), length + 1), expected + '\0');

  EXPECT_EQ(JsonToXmlText(text, QJsonDocument()), 0U);
  EXPECT_EQ(text, nullptr);
}

// Splits `text` with CsvTable::Parse and answers its rows form.
std::string RowsOf(const std::string& text) {
  CsvTable table;
  table.text = new char[text.size() + 1];
  std::memcpy(table.text, text.c_str(), text.size() + 1);
  table.length = static_cast<int64_t>(text.size());
  EXPECT_TRUE(table.Parse()) << text;
  Buffer buffer;
  buffer.AppendRowsAsXml(table);
  return Content(buffer);
}

TEST(BufferJson, WritesTableRows) {
  EXPECT_EQ(RowsOf("a;b\nc;d"), R"(<row col1="a" col2="b"/><row col1="c" col2="d"/>)");
  EXPECT_EQ(RowsOf("x;1;\r\ny;2;z\r\n\"q\";<&>;'\x01\r"),
            R"(<row col1="x" col2="1" col3=""/><row col1="y" col2="2" col3="z"/>)"
            R"(<row col1="&quot;q&quot;" col2="&lt;&amp;&gt;" col3="&apos;?"/>)");

  // A CR inside a cell (the splitter only ends rows at CR or LF, so the
  // table is made by hand) and a table without columns.
  char cell[] = "a\rb";
  char* cells[] = {cell};
  CsvTable table;
  table.text = cell;
  table.length = 3;
  table.flags = kCsvBorrowedText;
  table.rows = 1;
  table.columns = 1;
  table.cells = cells;
  Buffer buffer;
  buffer.AppendRowsAsXml(table);
  table.columns = 0;
  table.rows = 2;
  buffer.AppendRowsAsXml(table);
  table.cells = nullptr;  // not the table's to free
  EXPECT_EQ(Content(buffer), R"(<row col1="a&#x0D;b"/><row/><row/>)");
}

TEST(BufferXmlText, DropsDeclarationsAndTheUtf16Form) {
  Buffer buffer;
  buffer.AppendText("<?xml version=\"1.0\"?><a/>");
  static const char kUtf16[] = "\xFF\xFE<\0?\0x\0?\0>\0<\0b\0/\0>\0";
  buffer.AppendExternal(kUtf16, sizeof kUtf16 - 1);
  static const char kUtf16Tail[] = "<\0c\0/\0>\0";
  buffer.AppendExternal(kUtf16Tail, sizeof kUtf16Tail - 1);
  EXPECT_EQ(buffer.NormalizeToUtf8Xml(), 2U);
  EXPECT_EQ(Content(buffer), "<a/><b/><c/>");
}

TEST(BufferXmlText, LacksContentUpToOneBareTag) {
  Buffer empty;
  EXPECT_TRUE(empty.LacksContent());
  Buffer one_tag;
  one_tag.AppendText("<root/>");
  one_tag.AppendText("<other/>");  // each segment holds one "<" only
  EXPECT_TRUE(one_tag.LacksContent());
  Buffer content;
  content.AppendText("<r><a/></r>");
  EXPECT_FALSE(content.LacksContent());
}

}  // namespace
}  // namespace NSquemot
