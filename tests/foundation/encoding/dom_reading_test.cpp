// The DOM a thread's kept stream reader builds against the one
// QDomDocument::setContent builds from the same bytes.
#include "foundation/encoding/dom_reading.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <string>

namespace NSquemot {
namespace {

// Every node with its type, names, namespace and value; attributes in the
// order the element keeps them.
std::string Tree(const QDomNode& node, int depth = 0) {
  // One leading space per level makes nesting part of the text, so the same nodes hung under
  // different parents compare as different.
  std::string text(static_cast<size_t>(depth), ' ');
  text += std::to_string(node.nodeType()) + " " + node.nodeName().toStdString() + " {" +
          node.namespaceURI().toStdString() + "} " + node.localName().toStdString() + " = " +
          node.nodeValue().toStdString();
  // For anything but an element Qt returns an empty map here, and the loop is skipped.
  const QDomNamedNodeMap attributes = node.attributes();
  for (int i = 0; i < attributes.count(); ++i) {
    const QDomAttr attribute = attributes.item(i).toAttr();
    text += " @" + attribute.name().toStdString() + "{" + attribute.namespaceURI().toStdString() +
            "}=" + attribute.value().toStdString();
  }
  text += "\n";
  for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
    text += Tree(child, depth + 1);
  }
  return text;
}

TEST(DomReading, BuildsTheTreeSetContentBuilds) {
  // The ISO-8859-1 text holds the single byte E9, which is not valid UTF-8, so it reads correctly
  // only if the encoding declaration is followed.
  const char* const texts[] = {
      "<jsn:root xmlns:jsn=\"http://vantorel.org/actions/json\" type=\"object\"><a type=\"number\">1</a></jsn:root>",
      "<?xml version=\"1.0\"?>\n<r>\n  <a x='1&amp;2'>t &lt; u<![CDATA[c]]><!--c--><?pi d?></a>  <b>  </b>\n</r>",
      "<s:Envelope xmlns:s='se' xmlns='d'><s:Body><x/><y xmlns=''/></s:Body></s:Envelope>",
      "<?xml version='1.0' encoding='ISO-8859-1'?><r>caf\xe9</r>",
      "<r>&#65;&#x42;c&quot;<q:a xmlns:q='u'/></r>",
      "<request><uuid version=\"5\" string=\"1\"/></request>",
  };
  // The two modes give different trees for the same bytes, because namespace processing fills in
  // the URI and local name that Tree() prints.
  for (const bool namespaces : {false, true}) {
    for (const char* text : texts) {
      QDomDocument expected;
      ASSERT_TRUE(expected.setContent(QByteArray(text), namespaces)) << text;
      QDomDocument read;
      EXPECT_TRUE(ReadDomDocument(QByteArray(text), namespaces, read)) << text;
      EXPECT_EQ(Tree(read), Tree(expected)) << text << (namespaces ? " with namespaces" : "");
    }
  }
}

// The prefix is used before it is declared within the same tag, so it can be resolved only once
// all attributes of that tag are known. A lookup that finds nothing gives a null attribute whose
// value is "", which fails the comparison.
TEST(DomReading, AnAttributeGetsTheNamespaceItsOwnElementDeclares) {
  QDomDocument read;
  ASSERT_TRUE(ReadDomDocument(QByteArray("<r><x a:b='1' xmlns:a='urn:a'/></r>"), true, read));
  EXPECT_EQ(read.documentElement().firstChildElement().attributeNodeNS("urn:a", "b").value(), "1");
}

// A failed text leaves nothing behind in the kept reader.
TEST(DomReading, EachTextIsReadOnItsOwn) {
  struct Case {
    const char* text;
    bool read;
    const char* root;
  };
  // The order matters: failing texts stand directly before good ones. The first leaves elements
  // open, and the next must still come out with the root "c". The last text uses an undeclared
  // prefix, which is accepted because namespace processing is off.
  const Case cases[] = {
      {"<a><b></a>", false, ""}, {"<c/>", true, "c"},     {"<d>", false, ""},
      {"<e>x</e>", true, "e"},   {"<p:f/>", true, "p:f"},
  };
  for (const Case& c : cases) {
    QDomDocument read;
    EXPECT_EQ(ReadDomDocument(QByteArray(c.text), false, read), c.read) << c.text;
    if (c.read) EXPECT_EQ(read.documentElement().tagName().toStdString(), c.root) << c.text;
  }
}

}  // namespace
}  // namespace NSquemot
