/*
 * Parses small XML texts with Qt, runs a renaming function over the DOM and compares the result as
 * one flat string. Renamed() drives each case: it parses, renames and hands the root to
 * Describe(), which walks the tree recursively. Both renaming functions share one signature, so
 * they can be passed as a plain function pointer.
 */
#include "foundation/encoding/dom_names.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QDomElement>
#include <QDomNamedNodeMap>
#include <QString>
#include <QStringList>

namespace NSquemot {
namespace {

// The element tree as "name[attribute=value,...](children)", attributes
// sorted, so that comparisons do not depend on the attribute order Qt keeps.
std::string Describe(const QDomNode& node) {
  // Comments and other non-element, non-text nodes describe as "", so the comment in the first
  // lower-casing case leaves no trace in its expected text.
  if (!node.isElement()) return node.isText() ? node.nodeValue().toStdString() : "";
  QDomElement element = node.toElement();
  QStringList attributes;
  QDomNamedNodeMap map = element.attributes();
  for (int i = 0; i < map.count(); ++i) attributes << map.item(i).nodeName() + "=" + map.item(i).nodeValue();
  attributes.sort();
  std::string out = element.tagName().toStdString() + "[" + attributes.join(",").toStdString() + "](";
  for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) out += Describe(child);
  return out + ")";
}

// The description is taken from the document and not from the returned node, so a rename made on a
// detached copy would fail the comparison.
std::string Renamed(const char* xml, QDomNode (*rename)(QDomNode), bool whole_document) {
  QDomDocument document;
  EXPECT_TRUE(document.setContent(QString::fromUtf8(xml))) << xml;
  QDomNode result = rename(whole_document ? QDomNode(document) : QDomNode(document.documentElement()));
  EXPECT_TRUE(whole_document ? result.isDocument() : result.isElement());
  return Describe(document.documentElement());
}

TEST(DomNames, LowerCasesElementAndAttributeNames) {
  const struct {
    const char* xml;
    const char* expected;
  } cases[] = {
      {"<ROLES ID=\"7\"><Role Name=\"A\" name2=\"b\"/><!--C--><ROLE>Text</ROLE></ROLES>",
       "roles[id=7](role[name2=b,name=A]()role[](Text))"},
      {"<\xC3\x89L \xC3\x9Aroven=\"X\"/>", "\xC3\xA9l[\xC3\xBAroven=X]()"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Renamed(c.xml, LowerCaseDomNames, true), c.expected);
    EXPECT_EQ(Renamed(c.xml, LowerCaseDomNames, false), c.expected);
  }
}

TEST(DomNames, StripsPrefixes) {
  // Only the part up to the first colon goes: "x:y:Z" becomes "y:Z", and the declaration "xmlns:s"
  // turns into an attribute "s".
  EXPECT_EQ(Renamed("<s:Envelope xmlns:s=\"urn:s\" s:a=\"1\" b=\"2\"><s:Body><x:y:Z/>t</s:Body></s:Envelope>",
                    StripDomPrefixes, true),
            "Envelope[a=1,b=2,s=urn:s](Body[](y:Z[]()t))");
}

}  // namespace
}  // namespace NSquemot
