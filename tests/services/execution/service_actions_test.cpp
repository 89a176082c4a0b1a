// The text a send substep wrote, read as an actions request: as strictly as
// a request body, each text on its own.
#include "services/execution/service_actions.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QDomElement>
#include <string>

#include "web/request/request_limits.h"

namespace vantorel {
namespace {

// Each row of raw text goes through ParseActionsText, which must accept or refuse it as the row
// says; for an accepted one the first element under the root is checked too. Nested builds the
// rows on either side of kActionsXmlDepthLimit, counting the root as level one, so Nested(2) is
// one e inside another.
std::string Nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<e>";
  for (int i = 0; i < depth; ++i) text += "</e>";
  return text;
}

TEST(ServiceActionsText, ReadsPlainRequestsAndRefusesTheRest) {
  struct Case {
    std::string name;
    std::string text;
    bool read;
    std::string first_child;  // of the root, when read
  };
  const Case cases[] = {
      {"a request", "<request><uuid version=\"5\" string=\"1\"/></request>", true, "uuid"},
      {"document type", "<!DOCTYPE request [<!ENTITY e \"x\">]><request><a>&e;</a></request>", false, ""},
      {"after a refusal", "<request><b/></request>", true, "b"},
      {"outside entity", "<!DOCTYPE r SYSTEM \"file:///etc/passwd\"><r/>", false, ""},
      {"undeclared entity", "<request>&e;</request>", false, ""},
      {"at the depth bound", Nested(kActionsXmlDepthLimit), true, "e"},
      {"past the depth bound", Nested(kActionsXmlDepthLimit + 1), false, ""},
      {"not well-formed", "<request><a></request>", false, ""},
      {"cut short", "<request><a>", false, ""},
      {"a name outside the XML grammar", "<request><a$b/></request>", false, ""},
      {"an undecodable byte", "<request><a>\xff</a></request>", false, ""},
      {"no element", "", false, ""},
      {"declared encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><request><c v=\"\xe9\"/></request>", true,
       "c"},
  };
  for (const Case& c : cases) {
    // A new document for each row keeps a tree left by an earlier row from satisfying the checks.
    QDomDocument document;
    EXPECT_EQ(ParseActionsText(c.text, document), c.read) << c.name;
    if (!c.read) continue;
    const QDomElement first = document.documentElement().firstChildElement();
    EXPECT_EQ(first.tagName().toStdString(), c.first_child) << c.name;
    // Byte E9 is U+00E9 in ISO-8859-1 and C3 A9 in UTF-8, so equality shows that the declared
    // encoding was applied.
    if (c.first_child == "c") EXPECT_EQ(first.attribute("v"), QString::fromUtf8("\xc3\xa9"));
  }
}

}  // namespace
}  // namespace vantorel
