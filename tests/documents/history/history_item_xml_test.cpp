// The XML of a history version: the document's element carries the
// version's id, the local date and time of the change, the author and the
// version text, after whatever the item wrote.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QDomElement>
#include <memory>
#include <string>

#include "document_fixture.h"
#include "documents/document.h"
#include "local_time_zone.h"

namespace vantorel {
namespace {

TEST(HistoryItemXml, TheVersionAttributesGoOnTheDocumentElement) {
  const NSquemot::LocalTimeZone zone("Europe/Prague");
  test_support::DocumentFixture fixture;
  Document document(*fixture.cache, 7);
  VersionEntry& entry = document.versions()[12];
  entry.version_key = 12;
  entry.history_time = {2026, 3, 29, 1, 0, 0, 0};  // the first second of summer time
  entry.details.author = 5;
  entry.details.version = u"2.0<\"";
  entry.details.label = u"not shown";
  entry.details.presence = kVersionHasLabel;
  HistoryItem item(document, 12);
  QDomDocument dom;
  item.WriteXml(dom, 0);
  const QDomElement root = dom.firstChildElement();
  ASSERT_FALSE(root.isNull());
  EXPECT_EQ(root.attribute(QStringLiteral("id")), QStringLiteral("12"));
  EXPECT_EQ(root.attribute(QStringLiteral("date")), QStringLiteral("2026-03-29"));
  EXPECT_EQ(root.attribute(QStringLiteral("time")), QStringLiteral("03:00:00"));
  EXPECT_EQ(root.attribute(QStringLiteral("author")), QStringLiteral("5"));
  EXPECT_EQ(root.attribute(QStringLiteral("version")), QStringLiteral("2.0<\""));
  EXPECT_FALSE(root.hasAttribute(QStringLiteral("hist-label")));
  // The DOM escapes the version text when the XML is written.
  EXPECT_NE(dom.toString(-1).indexOf(QStringLiteral("version=\"2.0&lt;&quot;\"")), -1) << dom.toString().toStdString();
  (void)item.UnlockWrite();
}

}  // namespace
}  // namespace vantorel
