// The canonical folder validates without a message, and its invoice type gets
// the element paths its README lists.
#include <gtest/gtest.h>

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "canonical/canonical_folder.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/nodes/node_definition.h"

namespace vantorel::test_support {
namespace {

// Loads the canonical folder anew for each test, validates its document types during set-up, and
// then checks the outcome. One test wants validation to succeed with an empty log; the other
// compares the element paths that validation gave the nodes and fields of the invoice type with a
// table. JoinedPath turns a path into one text, so {"items", "item"} becomes "items/item" and a
// path without names becomes "", which is how the tables write it. A final count ties the field
// table to the type.
std::string JoinedPath(const std::vector<QString>& path) {
  std::string joined;
  for (const QString& name : path) joined.append(joined.empty() ? "" : "/").append(name.toStdString());
  return joined;
}

class CanonicalValidationTest : public ::testing::Test {
 protected:
  // The result of validation is kept and not asserted here, so that a failed validation still
  // reaches the first test, which then prints the logged messages. A failed load is fatal and
  // keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(load_.Load());
    validated_ = load_.context().ValidateDocumentTypes(load_.log());
  }

  CanonicalLoad load_;
  bool validated_ = false;
};

TEST_F(CanonicalValidationTest, ValidatesWithoutAMessage) {
  EXPECT_TRUE(validated_);
  EXPECT_FALSE(load_.context().HasDefinitionError());
  // Every entry becomes a non-fatal failure of its own, so one run shows all ids and details.
  for (const auto& entry : load_.log().entries) ADD_FAILURE() << "logged " << entry.id << " " << entry.detail;
}

TEST_F(CanonicalValidationTest, InvoiceElementPathsFollowTheReadme) {
  // The paths compared below are results of validation, so nothing after this line means much if
  // it failed.
  ASSERT_TRUE(validated_);
  DocumentType* invoice = load_.context().FindDocumentType(u"invoice");
  ASSERT_NE(invoice, nullptr);
  const struct {
    uint32_t node;
    const char* path;
  } nodes[] = {{800, "invoice"}, {801, "customer"}, {802, "items/item"}, {803, "files/file"}, {804, "xc_add/item"}};
  for (const auto& row : nodes) {
    // at() throws for an id the type does not hold, so a missing node fails the test instead of
    // being skipped.
    EXPECT_EQ(JoinedPath(invoice->nodes_by_id.at(row.node)->element_path), row.path) << "node " << row.node;
  }
  // Relative to the element of the field's node; a foreign key's to the
  // attached node it keys, the reserved keys without x-source by their kind.
  const struct {
    uint32_t node;
    const char16_t* field;
    const char* path;
  } fields[] = {
      {800, u"pdk", "dkey"},
      {800, u"number", "number"},
      {800, u"issue_date", "issue_date"},
      {800, u"due_date", "due_date"},
      {800, u"total", "total"},
      {800, u"currency", "currency"},
      {800, u"paid", "paid"},
      {800, u"note", "note"},
      {800, u"kind", "kind"},
      {800, u"credit_number", "credit_number"},
      {800, u"assignee", "assignee"},
      {800, u"fdk1", "fdk"},
      {800, u"xc_del", "xc_del"},
      {800, u"xc_arch", "xc_arch"},
      {800, u"xc_crdt", "created/date"},
      {800, u"xc_crtm", "created/time"},
      {800, u"xc_chdt", "changed/date"},
      {800, u"xc_chtm", "changed/time"},
      {800, u"xc_auth", "created/author"},
      {800, u"xc_lauth", "changed/author"},
      {801, u"pdk", ""},
      {801, u"name", "name"},
      {801, u"company_no", "company_no"},
      {802, u"psk", "skey"},
      {802, u"tak", ""},
      {802, u"tdk", ""},
      {802, u"description", "description"},
      {802, u"quantity", "quantity"},
      {802, u"unit_price", "unit_price"},
      {803, u"psk", "skey"},
      {803, u"tak", ""},
      {803, u"tdk", ""},
      {803, u"document", "document"},
      {803, u"document_size", "size"},
      {804, u"psk", "skey"},
      {804, u"tak", ""},
      {804, u"tdk", ""},
      {804, u"ref", "ref"},
      {804, u"typ", "typ"},
      {804, u"size", "size"},
  };
  std::size_t listed = 0;
  for (const auto& row : fields) {
    const FieldDefinition* field = invoice->nodes_by_id.at(row.node)->LookupField(row.field);
    // Fatal, because the next line dereferences the field.
    ASSERT_NE(field, nullptr) << "node " << row.node << " field " << QString::fromUtf16(row.field).toStdString();
    EXPECT_EQ(JoinedPath(field->element_path), row.path) << QString::fromUtf16(row.field).toStdString();
    ++listed;
  }
  // The table covers every field of the type.
  std::size_t field_count = 0;
  // Summed over all nodes of the type, including any the table has no row for. The table has 40
  // rows: 20 for node 800, then 3, 6, 5 and 6. A new field in the canonical invoice therefore
  // needs a row here, and a row entered twice would upset the count.
  for (const auto& [node_id, node] : invoice->nodes_by_id) field_count += node->fields.size();
  EXPECT_EQ(listed, field_count);
}

}  // namespace
}  // namespace vantorel::test_support
