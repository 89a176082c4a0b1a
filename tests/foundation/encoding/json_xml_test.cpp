/*
 * Converts XML elements to JSON and checks both the answer and the messages logged on the way.
 * Most cases go through Convert(), which parses the text, runs XmlToJson() with and without a log
 * and returns what came out. One test crosses every declared type with every kind of content,
 * another covers whole documents, and the rest deal with long details, type names and nesting
 * depth. The depth test runs on its own thread, because recursion is limited by the stack.
 */
#include "foundation/encoding/json_xml.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QDomElement>
#include <QJsonDocument>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/buffer/buffer.h"
#include "foundation/encoding/action_namespaces.h"
#include "foundation/thread/thread_start.h"
#include "recording_log.h"

namespace NSquemot {
namespace {

using Messages = std::vector<std::pair<uint32_t, std::string>>;

// The answer of XmlToJson as compact JSON; "" for a null document.
std::string Answer(const QJsonDocument& document) {
  return document.isNull() ? std::string() : document.toJson(QJsonDocument::Compact).toStdString();
}

// Namespace processing is switched on so that jsn:element is known by its namespace URI.
QDomDocument Dom(const std::string& xml) {
  QDomDocument dom;
  QString error;
  EXPECT_TRUE(dom.setContent(QByteArray::fromStdString(xml), true, &error)) << xml << ": " << error.toStdString();
  return dom;
}

struct Conversion {
  std::string answer;
  Messages messages;
};

// Converts with a recording log, and again without a log, which must give
// the same answer.
Conversion Convert(const std::string& xml) {
  const QDomDocument dom = Dom(xml);
  test_support::RecordingLog log;
  // Braced initialisers are evaluated from left to right, so the messages are read only after the
  // conversion has logged them. Swapping the two members of Conversion would read the log while it
  // is still empty.
  Conversion result{Answer(XmlToJson(dom.documentElement(), &log)), log.Messages()};
  EXPECT_EQ(Answer(XmlToJson(dom.documentElement(), nullptr)), result.answer) << xml;
  return result;
}

// A member "x" inside an object root that declares the jsn prefix.
std::string Member(const std::string& element) {
  return std::string("<r xmlns:jsn=\"") + kJsnNamespace + "\">" + element + "</r>";
}

// The kinds of content an element can hold, each with the attribute text
// that declares a type in front of it.
const char* const kContents[] = {
    "<x%/>",                                                 // none
    "<x%><![CDATA[]]></x>",                                  // an empty text
    "<x%>42</x>",                                            // a number
    "<x%>TRUE</x>",                                          //
    "<x%>false</x>",                                         //
    "<x%>abc</x>",                                           // other text
    "<x%><![CDATA[a<b]]></x>",                               // CDATA
    "<x%><b>1</b></x>",                                      // an element
    "<x%><jsn:element type=\"number\">1</jsn:element></x>",  // an array item
    "<x%><!--c-->7</x>",                                     // a comment before the text
};

// An empty type leaves the attribute out altogether instead of writing type="". The pattern must
// contain a '%', otherwise replace() throws.
std::string WithType(const char* pattern, const std::string& type) {
  std::string element = pattern;
  element.replace(element.find('%'), 1, type.empty() ? "" : " type=\"" + type + "\"");
  return Member(element);
}

// Builds the detail logged for a member x, such as "Prvek: x, Pozadovan: array, Vyhodnocen:
// number, Hodnota: 42". The value is the content as written, so "TRUE" keeps its case and child
// elements appear as markup.
std::string Mismatch(const char* declared, const char* found, const std::string& value) {
  return std::string("Prvek: x, Pozadovan: ") + declared + ", Vyhodnocen: " + found + ", Hodnota: " + value;
}

// A missing, "undef" or unknown type lets the content decide, and "null" discards any content. For
// empty content, array, object, number, boolean and string give their own empty value. Boolean
// does not fail on any of these contents: 42 and "abc" become true, an element false. String takes
// child elements as their markup; the expected text for the array item is put through a one-item
// QJsonArray with the brackets cut off, which gives it Qt's own escaping.
TEST(XmlToJson, ReconcilesTheDeclaredTypeWithTheContent) {
  // The DOM writes an element with the namespace declarations it needs.
  const std::string item =
      std::string("<jsn:element xmlns:jsn=\"") + kJsnNamespace + R"(" type="number">1</jsn:element>)";
  // One answer per content of kContents; "!" + the detail of 1002112 where
  // the conversion fails.
  const std::vector<std::pair<std::string, std::vector<std::string>>> rows = {
      {"", {"null", "null", "42", "true", "false", "\"abc\"", "\"a<b\"", "{\"b\":1}", "[1]", "7"}},
      {"undef", {"null", "null", "42", "true", "false", "\"abc\"", "\"a<b\"", "{\"b\":1}", "[1]", "7"}},
      {"other", {"null", "null", "42", "true", "false", "\"abc\"", "\"a<b\"", "{\"b\":1}", "[1]", "7"}},
      {"null", {"null", "null", "null", "null", "null", "null", "null", "null", "null", "null"}},
      {"array",
       {"[]", "[]", "!" + Mismatch("array", "number", "42"), "!" + Mismatch("array", "boolean", "TRUE"),
        "!" + Mismatch("array", "boolean", "false"), "!" + Mismatch("array", "string", "abc"),
        "!" + Mismatch("array", "string", "a<b"), "!" + Mismatch("array", "object", "<b>1</b>"), "[1]",
        "!" + Mismatch("array", "number", "7")}},
      {"object",
       {"{}", "{}", "!" + Mismatch("object", "number", "42"), "!" + Mismatch("object", "boolean", "TRUE"),
        "!" + Mismatch("object", "boolean", "false"), "!" + Mismatch("object", "string", "abc"),
        "!" + Mismatch("object", "string", "a<b"), "{\"b\":1}", "!" + Mismatch("object", "array", item),
        "!" + Mismatch("object", "number", "7")}},
      {"number",
       {"0", "0", "42", "!" + Mismatch("number", "boolean", "TRUE"), "!" + Mismatch("number", "boolean", "false"),
        "!" + Mismatch("number", "string", "abc"), "!" + Mismatch("number", "string", "a<b"),
        "!" + Mismatch("number", "object", "<b>1</b>"), "!" + Mismatch("number", "array", item), "7"}},
      {"boolean", {"false", "false", "true", "true", "false", "true", "true", "false", "false", "true"}},
      {"string",
       {"\"\"", "\"\"", "\"42\"", "\"TRUE\"", "\"false\"", "\"abc\"", "\"a<b\"", "\"<b>1</b>\"",
        QJsonDocument(QJsonArray{QString::fromStdString(item)})
            .toJson(QJsonDocument::Compact)
            .mid(1)
            .chopped(1)
            .toStdString(),
        "\"7\""}},
  };
  for (const auto& [type, answers] : rows) {
    // The index ties a row to kContents, so a new kind of content needs an answer in every row; a
    // shorter row would be read past its end.
    for (size_t i = 0; i < std::size(kContents); ++i) {
      const std::string xml = WithType(kContents[i], type);
      const Conversion result = Convert(xml);
      if (answers[i].starts_with('!')) {
        EXPECT_EQ(result.answer, "") << xml;
        // A mismatch in one member voids the whole document and is logged exactly once.
        EXPECT_EQ(result.messages, (Messages{{kMsgJsonTypeMismatch, answers[i].substr(1)}})) << xml;
      } else {
        EXPECT_EQ(result.answer, "{\"x\":" + answers[i] + "}") << xml;
        EXPECT_TRUE(result.messages.empty()) << xml;
      }
    }
  }
}

// Expected members stand in alphabetical order because QJsonObject sorts its keys. Surrounding
// spaces and a leading plus do not stop a text from being a number, so "+4.5e1" gives 45, while
// "0x10", "inf", "nan" and the overflowing "1e999" stay strings.
TEST(XmlToJson, ReadsDocuments) {
  const std::string ns = std::string(" xmlns:jsn=\"") + kJsnNamespace + "\"";
  struct Case {
    std::string xml;
    std::string answer;  // "" for a null document
    // Empty together with an empty answer means a null document without any message, as for a root
    // that holds only text.
    Messages messages;
  };
  // The top element follows stricter rules than a member: declared as number or string it fails
  // with just its name as the detail, since only an array or object can be the root. Plain items
  // and jsn:element items must not be mixed under one parent, and the one that breaks the kind set
  // by the first is reported.
  const Case cases[] = {
      // Texts.
      {Member("<x>+4.5e1</x><y> -1.5 </y><z>0x10</z><i>inf</i><n>nan</n><h>1e999</h><p>+-1</p>"),
       R"({"h":"1e999","i":"inf","n":"nan","p":"+-1","x":45,"y":-1.5,"z":"0x10"})",
       {}},
      {Member("<x>t<b/></x>"), R"({"x":"t"})", {}},
      {Member("<x type=\"string\"><b>1</b></x>"), R"({"x":"<b>1</b>"})", {}},
      // Keys: orig-name, the later of two equal ones, the prefixed name.
      {Member(R"(<_2nd_item orig-name="2nd item" type="null"/><a orig-name="k">1</a><b orig-name="k">2</b>)"
              R"(<p:x xmlns:p="urn:p">3</p:x>)"),
       R"({"2nd item":null,"k":2,"p:x":3})",
       {}},
      // The top element.
      {"<jsn:root" + ns + " type=\"array\"><jsn:element>1</jsn:element><jsn:element/></jsn:root>", "[1,null]", {}},
      {"<r type=\"number\"><a>1</a></r>", "", {{kMsgJsonTypeMismatch, "r"}}},
      {"<r type=\"string\"/>", "", {{kMsgJsonTypeMismatch, "r"}}},
      {"<r>text</r>", "", {}},
      {"<r type=\"null\"><a>1</a></r>", "", {}},
      {"<r type=\"null\"/>", "", {}},
      {"<r type=\"object\"/>", "{}", {}},
      {"<r type=\"array\">text</r>", "[]", {}},
      {"<r type=\"array\"><a>1</a></r>",
       "",
       {{kMsgJsonTypeMismatch, "Prvek: r, Pozadovan: array, Vyhodnocen: object, Hodnota: <a>1</a>"}}},
      {"<r" + ns + " type=\"object\"><jsn:element>1</jsn:element></r>",
       "",
       {{kMsgJsonTypeMismatch,
         "Prvek: r, Pozadovan: object, Vyhodnocen: array, Hodnota: <jsn:element" + ns + ">1</jsn:element>"}}},
      // Nodes and names that do not belong.
      {Member("<x><?pi data?></x>"), "", {{kMsgJsonUnexpectedNode, "pi"}}},
      {"<r" + ns + "><jsn:element>1</jsn:element><y>2</y></r>", "", {{kMsgJsonUnexpectedElement, "y"}}},
      {Member("<a>1</a><jsn:element>2</jsn:element>"), "", {{kMsgJsonUnexpectedElement, "jsn:element"}}},
      {Member("<a><b><c type=\"number\">x</c></b></a>"),
       "",
       {{kMsgJsonTypeMismatch, "Prvek: c, Pozadovan: number, Vyhodnocen: string, Hodnota: x"}}},
  };
  for (const Case& test : cases) {
    const Conversion result = Convert(test.xml);
    EXPECT_EQ(result.answer, test.answer) << test.xml;
    EXPECT_EQ(result.messages, test.messages) << test.xml;
  }
}

TEST(XmlToJson, CutsALongDetailAtACharacterBoundary) {
  std::string inner = "<b>";
  // Each of these characters takes two bytes in UTF-8, so a cut at a fixed byte count can fall
  // into the middle of one.
  for (int i = 0; i < 3000; ++i) inner += "ž";
  inner += "</b>";
  const Conversion result = Convert(Member("<x type=\"number\">" + inner + "</x>"));
  EXPECT_EQ(result.answer, "");
  ASSERT_EQ(result.messages.size(), 1U);
  const std::string& detail = result.messages[0].second;
  const std::string full = Mismatch("number", "object", inner);
  EXPECT_EQ(result.messages[0].first, kMsgJsonTypeMismatch);
  // Stepping back out of a two-byte character costs at most one byte, hence the limit or one less.
  EXPECT_GE(detail.size(), kMaxJsonXmlDetail - 1);
  EXPECT_LE(detail.size(), kMaxJsonXmlDetail);
  EXPECT_EQ(full.compare(0, detail.size(), detail), 0);
  // UTF-8 continuation bytes have the form 10xxxxxx, so the first byte left out must not match
  // that pattern.
  EXPECT_NE(static_cast<unsigned char>(full[detail.size()]) & 0xC0, 0x80);  // the cut falls before a character
}

// The position in the array is the type code, so the order must follow the codes. Codes on either
// side of the range are named "undef", and names are matched with their case: "Number" is not
// recognised.
TEST(XmlToJson, TypeNamesAndCodes) {
  const char* const names[] = {"undef", "null", "array", "object", "number", "boolean", "string"};
  for (int type = 0; type <= kJsonString; ++type) {
    EXPECT_STREQ(JsonTypeName(type), names[type]);
    EXPECT_EQ(JsonTypeFromName(QString::fromLatin1(names[type])), type);
  }
  EXPECT_STREQ(JsonTypeName(7), "undef");
  EXPECT_STREQ(JsonTypeName(-1), "undef");
  EXPECT_EQ(JsonTypeFromName(QStringLiteral("Number")), kJsonNone);
}

// Nested arrays `levels` deep, written in the jsn form and read back on a
// thread with the stack of a connection worker.
struct DeepRun {
  // Set by the test before the thread starts; the other fields are filled in by the thread and
  // read after Join().
  int levels;
  std::string json;
  std::string answer;
  Messages messages;
};

// Reports through the exit code: 1 when the generated XML does not parse, 2 when the conversion
// without a log answers differently, 0 otherwise. The answer and the messages themselves are left
// for the test to judge.
uint32_t ConvertDeep(void* argument) {
  auto& run = *static_cast<DeepRun*>(argument);
  // For 3 levels this gives "[[[]]]", which the round trip must reproduce exactly.
  run.json = std::string(static_cast<size_t>(run.levels), '[') + std::string(static_cast<size_t>(run.levels), ']');
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(run.json));
  Buffer buffer;
  buffer.AppendJsonAsXml(document, "jsn:root", kJsnNamespaceDeclaration);
  std::string xml;
  buffer.MoveToStdString(xml);
  QDomDocument dom;
  if (!dom.setContent(QByteArray::fromStdString(xml), true)) return 1;
  test_support::RecordingLog log;
  run.answer = Answer(XmlToJson(dom.documentElement(), &log));
  run.messages = log.Messages();
  if (Answer(XmlToJson(dom.documentElement(), nullptr)) != run.answer) return 2;
  return 0;
}

TEST(XmlToJson, NestingStopsAfterTheCap) {
  constexpr size_t kWorkerStack = size_t{2} * 1024 * 1024;
  // The last depth that is accepted and the first that is not, so a cap shifted by one in either
  // direction fails.
  for (int levels : {kMaxJsonXmlDepth, kMaxJsonXmlDepth + 1}) {
    // The thread works on this local object through a pointer, so Join() has to come before the
    // results are read and before the object goes out of scope.
    DeepRun run{levels, {}, {}, {}};
    ThreadHandle thread = StartThreadEx(kWorkerStack, ConvertDeep, &run);
    ASSERT_TRUE(thread.IsValid());
    thread.Join();
    EXPECT_EQ(thread.ExitCode(), 0U);
    if (levels == kMaxJsonXmlDepth) {
      EXPECT_EQ(run.answer, run.json);
      EXPECT_TRUE(run.messages.empty());
    } else {
      EXPECT_EQ(run.answer, "");
      // Too deep a nesting yields no partial answer. It shares the code of a type mismatch but
      // gives only the element name as its detail.
      EXPECT_EQ(run.messages, (Messages{{kMsgJsonTypeMismatch, "jsn:element"}}));
    }
  }
}

}  // namespace
}  // namespace NSquemot
