// The envelope a run-action worker sends: byte for byte in both forms, and
// well-formed whatever the names hold.
#include "actions/run_action/run_action_envelope.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <string>

namespace vantorel {
namespace {

// The action's name as a namespace-aware parser reads it back.
QString ParsedActionName(const std::string& text) {
  QDomDocument document;
  // The second argument turns on namespace processing, so the lookups below can use the local
  // names Body and run-action without their prefixes. The texts returned on failure match no
  // action name in the cases.
  if (!document.setContent(QByteArray::fromStdString(text), true)) return "not XML";
  const QDomElement action = document.documentElement().firstChildElement("Body").firstChildElement("run-action");
  // A missing Body or action gives a null element, whose namespace is empty, so a wrong structure
  // also ends in "no action".
  return action.namespaceURI() == "http://vantorel.org/actions/inner" ? action.attribute("name") : "no action";
}

TEST(RunActionEnvelope, BothFormsAreWrittenExactly) {
  struct Case {
    const char* name;
    std::u16string action;
    // False drops both the header and the list, even though that case still passes a document.
    bool with_documents;
    std::vector<RunActionDocument> documents;
    std::string body;  // between the envelope's start tag and its end tag
  };
  // The lowest 64-bit key is written as a subtraction, because 9223372036854775808 does not fit a
  // signed literal before the minus is applied. The last case covers the five characters XML
  // reserves, in the action's name and in a document's type.
  const Case cases[] = {
      {"the document list with its header",
       u"notify",
       true,
       {{u"invoice", 12}, {u"invoice", -9223372036854775807 - 1}},
       "\t<env:Header/>\n\t<env:Body>\n\t\t<act:run-action name=\"notify\">\n\t\t\t<act:pdk-list>\n"
       "\t\t\t\t<act:item type=\"invoice\" vtype=\"\" pdk=\"12\"/>\n"
       "\t\t\t\t<act:item type=\"invoice\" vtype=\"\" pdk=\"-9223372036854775808\"/>\n"
       "\t\t\t</act:pdk-list>\n\t\t</act:run-action>\n\t</env:Body>\n"},
      {"without the list: no header and an empty action",
       u"notify",
       false,
       {{u"invoice", 12}},
       "\t<env:Body>\n\t\t<act:run-action name=\"notify\">\n\t\t</act:run-action>\n\t</env:Body>\n"},
      {"markup in the names is escaped",
       u"a\"b<c>&d",
       true,
       {{u"x'<y>\"", 1}},
       "\t<env:Header/>\n\t<env:Body>\n\t\t<act:run-action name=\"a&quot;b&lt;c&gt;&amp;d\">\n"
       "\t\t\t<act:pdk-list>\n\t\t\t\t<act:item type=\"x&apos;&lt;y&gt;&quot;\" vtype=\"\" pdk=\"1\"/>\n"
       "\t\t\t</act:pdk-list>\n\t\t</act:run-action>\n\t</env:Body>\n"},
  };
  const std::string head =
      "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:act=\"http://vantorel.org/actions/inner\">\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string envelope = BuildRunActionEnvelope(c.action, c.with_documents, c.documents);
    // The expected text ends right at the closing tag, so a trailing newline would fail too.
    EXPECT_EQ(envelope, head + c.body + "</env:Envelope>");
    // Reading the name back shows that the escapes undo themselves: a&quot;b&lt;c&gt;&amp;d must
    // come back as a"b<c>&d.
    EXPECT_EQ(ParsedActionName(envelope), QString::fromStdU16String(c.action));
  }
}

}  // namespace
}  // namespace vantorel
