// A stored job's text read into its document in one pass: the nodes
// QDomDocument::setContent makes of a plain text, and nothing of a text that
// is not plain.
#include "scheduler/stored_job_document.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QString>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace vantorel {
namespace {

// The tree of `node` as text: each node's kind, name and value, attributes
// sorted by name (a document keeps them in no order), children indented.
void DumpStoredJobNode(const QDomNode& node, int depth, std::string& out) {
  out += std::string(static_cast<size_t>(depth) * 2, ' ') + std::to_string(node.nodeType()) + " " +
         node.nodeName().toStdString();
  if (!node.nodeValue().isEmpty()) out += " [" + node.nodeValue().toStdString() + "]";
  const QDomNamedNodeMap map = node.attributes();
  std::vector<std::pair<std::string, std::string>> attributes;
  attributes.reserve(static_cast<size_t>(map.count()));
  for (int i = 0; i < map.count(); ++i) {
    attributes.emplace_back(map.item(i).nodeName().toStdString(), map.item(i).nodeValue().toStdString());
  }
  std::sort(attributes.begin(), attributes.end());
  for (const auto& [name, value] : attributes) {
    out += " ";
    out += name;
    out += "=";
    out += value;
  }
  out += "\n";
  for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
    DumpStoredJobNode(child, depth + 1, out);
  }
}

std::string StoredJobTree(const QDomDocument& document) {
  std::string out;
  if (!document.isNull()) DumpStoredJobNode(document, 0, out);
  return out;
}

TEST(StoredJobDocumentTest, APlainTextGivesTheNodesSetContentGives) {
  const std::string request =
      "<do-request repeat=\"daily\" db-log=\"true\"><send-request url=\"https://example.org/a?b=1&amp;c=2\" "
      "method=\"POST\"><header name=\"Accept\">application/json</header></send-request></do-request>";
  const std::vector<std::string> texts = {
      "<job/>",
      request,
      // The declaration, a comment and an instruction before the element.
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<!-- stored -->\n<?render fast?>\n<job/>",
      // Namespace declarations stay attributes; prefixed names as written.
      "<do-action xmlns=\"urn:a\" xmlns:q=\"urn:q\" q:mode=\"x\"><q:step>go</q:step></do-action>",
      // Whitespace-only text goes, text with whitespace in it stays whole,
      // character references and the predefined entities are resolved.
      "<job>\n  <a>  x  y  </a>\n  <b> </b>\t<c>&lt;&#65;&#x42;&gt;&quot;&apos;</c>\n</job>",
      // Text broken by a comment stays two texts; CDATA stays CDATA, even
      // when it is only whitespace.
      "<job>one<!-- c -->two<![CDATA[ <raw> & ]]><![CDATA[  ]]>three</job>",
      "<job name=\"Noční &amp; denní\">Příliš žluťoučký kůň €</job>",
  };
  StoredJobDocumentReader reader(256);
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    QDomDocument expected;
    ASSERT_TRUE(expected.setContent(QByteArray::fromStdString(text)));
    const QDomDocument read = reader.Read(QString::fromStdString(text));
    ASSERT_FALSE(read.documentElement().isNull());
    EXPECT_EQ(StoredJobTree(read), StoredJobTree(expected));
  }
}

TEST(StoredJobDocumentTest, ATextThatIsNotPlainGivesAnEmptyDocument) {
  // Read through one reader, each refused text followed by a plain one: a
  // refusal or a depth left over from one text must not reach the next.
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a document type with an entity", "<!DOCTYPE job [<!ENTITY e \"x\">]><job a=\"&e;\"/>"},
      {"a document type alone", "<!DOCTYPE job><job/>"},
      // setContent makes an entity reference node of an undeclared entity.
      {"an undeclared entity", "<job>&password;</job>"},
      {"nesting past the limit", "<a><b><c><d/></c></b></a>"},
      {"an element left open", "<job><step></job>"},
      {"no element", ""},
      {"two elements", "<job/><job/>"},
      {"an undeclared prefix", "<q:job/>"},
  };
  StoredJobDocumentReader reader(3);
  const std::string plain = "<a><b><c>deep enough</c></b></a>";
  QDomDocument expected;
  ASSERT_TRUE(expected.setContent(QByteArray::fromStdString(plain)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QDomDocument refused = reader.Read(QString::fromStdString(c.text));
    EXPECT_TRUE(refused.isNull());
    EXPECT_TRUE(refused.documentElement().isNull());
    EXPECT_EQ(StoredJobTree(reader.Read(QString::fromStdString(plain))), StoredJobTree(expected));
  }
}

}  // namespace
}  // namespace vantorel
