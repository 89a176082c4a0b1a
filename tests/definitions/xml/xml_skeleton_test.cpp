// The empty skeletons of the canonical invoice for each role and view, the
// same with role views that leave fields and arrays out, and the skeleton of
// nodes without an element of their own.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QDomElement>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "canonical/canonical_folder.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/rights/rights_bitmap.h"
#include "definitions/values/data_type.h"
#include "read_file.h"
#include "support/canonical_variant.h"
#include "support/model_builder.h"
#include "xml/sorted_xml.h"

namespace vantorel::test_support {
namespace {

// The goldens hold the skeleton as SortedXml writes it.
std::string Golden(const char* name) {
  const std::string path = std::string(VANTOREL_SOURCE_DIR) + "/tests/definitions/xml/skeletons/" + name;
  EXPECT_TRUE(std::filesystem::exists(path)) << path;
  return ReadFile(path);
}

std::string Skeleton(DocumentType& type, uint32_t role_number, uint8_t view, bool with_tables) {
  QDomDocument document;
  type.root_array->LocateXmlElement(document, QDomElement(), role_number - 1, view, with_tables, QDomElement());
  return SortedXml(document.documentElement());
}

struct SkeletonCase {
  uint32_t role_number;
  uint8_t view;
  bool with_tables;
  const char* golden;
};

void ExpectSkeletons(DocumentType& invoice, const std::vector<SkeletonCase>& cases) {
  for (const SkeletonCase& c : cases) {
    EXPECT_EQ(Skeleton(invoice, c.role_number, c.view, c.with_tables), Golden(c.golden))
        << "role " << c.role_number << (c.view == kRightHistoryView ? " history" : " current")
        << (c.with_tables ? " with tables" : "");
  }
}

// Every role of the canonical folder sees the whole invoice in both views:
// one shape with the tables, one without. Without tables an attached node
// whose path is one name has no wrapping element, so its key attribute is
// not there either.
TEST(XmlSkeleton, CanonicalInvoiceForEveryRoleAndView) {
  CanonicalLoad load;
  ASSERT_TRUE(load.Load());
  ASSERT_TRUE(load.context().ValidateDocumentTypes(load.log()));
  DocumentType* invoice = load.context().FindDocumentType(u"invoice");
  ASSERT_NE(invoice, nullptr);
  std::vector<SkeletonCase> cases;
  for (uint32_t role = 1; role <= 3; ++role) {
    for (uint8_t view : {kRightCurrentView, kRightHistoryView}) {
      cases.push_back({role, view, true, "invoice-tables.xml"});
      cases.push_back({role, view, false, "invoice.xml"});
    }
  }
  ExpectSkeletons(*invoice, cases);
}

// Role views that leave things out: role 2's current view without the
// attached customer (its fdk attribute goes with it, though role 2 sees
// fdk1), role 2's history view without the add-on rows and the assignee,
// role 3's current view without the note and the files. The other views
// keep the whole shape.
TEST(XmlSkeleton, FieldsAndNodesTheRoleDoesNotSeeAreAbsent) {
  CanonicalVariant variant;
  variant.Edits({
      {"R0000002/role.dad",
       "<array id=\"801\" previous=\"800\" table=\"customer\">\n  <field name=\"pdk\"/>\n"
       "  <field xds-id=\"830\" name=\"name\"/>\n  <field xds-id=\"831\" name=\"company_no\"/>\n</array>\n",
       ""},
      {"R0000002/history.dad",
       "<array id=\"804\" previous=\"800\" table=\"invoice_xc_add\">\n  <field name=\"psk\"/>\n"
       "  <field name=\"tak\"/>\n  <field name=\"tdk\"/>\n  <field xds-id=\"860\" name=\"ref\"/>\n"
       "  <field xds-id=\"861\" name=\"typ\"/>\n  <field xds-id=\"862\" name=\"size\"/>\n</array>\n",
       ""},
      {"R0000002/history.dad", "  <field xds-id=\"819\" name=\"assignee\"/>\n", ""},
      {"R0000003/role.dad", "  <field xds-id=\"816\" name=\"note\" access=\"read-only\"/>\n", ""},
      {"R0000003/role.dad",
       "<array id=\"803\" previous=\"800\" table=\"invoice_files\">\n"
       "  <field name=\"psk\" access=\"read-only\"/>\n  <field name=\"tak\" access=\"read-only\"/>\n"
       "  <field name=\"tdk\" access=\"read-only\"/>\n"
       "  <field xds-id=\"850\" name=\"document\" access=\"read-only\"/>\n"
       "  <field name=\"document_size\" access=\"read-only\"/>\n</array>\n",
       ""},
  });
  ASSERT_TRUE(variant.LoadAndValidate());
  DocumentType* invoice = variant.context().FindDocumentType(u"invoice");
  ASSERT_NE(invoice, nullptr);
  ExpectSkeletons(*invoice, {
                                {2, kRightCurrentView, true, "invoice-role2-current-tables.xml"},
                                {2, kRightHistoryView, true, "invoice-role2-history-tables.xml"},
                                {2, kRightHistoryView, false, "invoice-role2-history.xml"},
                                {3, kRightCurrentView, true, "invoice-role3-current-tables.xml"},
                                {3, kRightCurrentView, false, "invoice-role3-current.xml"},
                                {1, kRightCurrentView, true, "invoice-tables.xml"},
                                {3, kRightHistoryView, true, "invoice-tables.xml"},
                            });
}

// A given element of an attached node is completed in place: the key
// attribute is added and an element that is there already is reused.
TEST(XmlSkeleton, GivenElementOfAnAttachedNodeIsCompleted) {
  CanonicalLoad load;
  ASSERT_TRUE(load.Load());
  ASSERT_TRUE(load.context().ValidateDocumentTypes(load.log()));
  NodeDefinition& customer = *load.context().FindDocumentType(u"invoice")->nodes_by_id.at(801);
  QDomDocument document;
  ASSERT_TRUE(document.setContent(QStringLiteral("<customer><name>Acme</name></customer>")));
  QDomElement given = document.documentElement();
  const QDomElement answered = customer.LocateXmlElement(document, QDomElement(), 0, kRightCurrentView, false, given);
  EXPECT_EQ(answered, given);
  EXPECT_EQ(SortedXml(document.documentElement()),
            "<customer fdk=\"\">\n <name>Acme</name>\n <company_no></company_no>\n</customer>\n");
}

// A hand-built order whose lines array has an empty element path: its fields
// and its own children sit in the order's element. An attached node with an
// empty path takes the parent's element too.
class EmptyPathModel {
 public:
  EmptyPathModel() : builder_(test_, u"order") {
    order = &builder_.Root(1, u"rt_order");
    order->element_path = {QStringLiteral("order")};
    Visible(*order);
    Key(Field(*order, 0, u"pdk", {QStringLiteral("dkey")}));
    Field(*order, 110, u"title", {QStringLiteral("title")});
    lines = &builder_.Array(*order, 2, u"rt_order_lines");
    Visible(*lines);
    Key(Field(*lines, 1, u"psk", {QStringLiteral("line")}));
    Field(*lines, 120, u"amount", {QStringLiteral("amount")});
    Field(*lines, 121, u"memo", {QStringLiteral("notes"), QStringLiteral("memo")});
    parts = &builder_.Array(*lines, 3, u"rt_order_parts");
    parts->element_path = {QStringLiteral("parts"), QStringLiteral("part")};
    Visible(*parts);
    Key(Field(*parts, 1, u"psk", {QStringLiteral("skey")}));
    Field(*parts, 130, u"code", {QStringLiteral("code")});
  }

  ArrayDefinition* order;
  ArrayDefinition* lines;
  ArrayDefinition* parts;

 private:
  static void Visible(NodeDefinition& node) {
    node.rights.Reset(1);
    node.rights.Set(0, kRightCurrentView);
  }
  static void Key(DataFieldDefinition& field) { field.key_flags = key_flag::kPrimaryKey; }
  DataFieldDefinition& Field(NodeDefinition& node, uint32_t id, const std::u16string& name, std::vector<QString> path) {
    DataFieldDefinition& field = builder_.Field(node, id, name);
    field.element_path = std::move(path);
    field.field_flags |= field_flag::kHasLocationNames;
    field.rights.Reset(1);
    field.rights.Set(0, kRightCurrentView);
    return field;
  }

  TestContext test_;
  ModelBuilder builder_;
};

TEST(XmlSkeleton, ArrayWithAnEmptyPathFallsBackToTheParentElement) {
  EmptyPathModel model;
  {
    QDomDocument document;
    model.order->LocateXmlElement(document, QDomElement(), 0, kRightCurrentView, true, QDomElement());
    EXPECT_EQ(SortedXml(document.documentElement()),
              "<order dkey=\"\" line=\"\">\n"
              " <parts>\n  <part skey=\"\">\n   <code></code>\n  </part>\n </parts>\n"
              " <amount></amount>\n <notes>\n  <memo></memo>\n </notes>\n <title></title>\n</order>\n");
  }
  {
    // Asked directly, the array answers the parent element it filled.
    QDomDocument document;
    QDomElement parent = document.createElement("order");
    document.appendChild(parent);
    const QDomElement answered =
        model.lines->LocateXmlElement(document, parent, 0, kRightCurrentView, false, QDomElement());
    EXPECT_EQ(answered, parent);
    EXPECT_EQ(SortedXml(document.documentElement()),
              "<order line=\"\">\n <amount></amount>\n <notes>\n  <memo></memo>\n </notes>\n</order>\n");
  }
}

}  // namespace
}  // namespace vantorel::test_support
