// Which attached files a save request registers: the canonical invoice and
// shared items for the kinds of fields, a hand-built order for nested rows
// and join fields.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QDomElement>
#include <QString>
#include <string>
#include <vector>

#include "canonical/canonical_folder.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/rights/rights_bitmap.h"
#include "definitions/values/data_type.h"
#include "foundation/buffer/buffer.h"
#include "support/model_builder.h"
#include "support/save_fakes.h"

namespace vantorel::test_support {
namespace {

struct ScanCase {
  const char* name;
  const char16_t* type;
  uint16_t role_number;
  const char* request;
  std::vector<std::string> registered;  // "source|link" in order
};

std::vector<std::string> Scan(NodeDefinition& root, uint16_t role_number, const char* request_xml,
                              RecordingFileRegistrar& registrar, NSquemot::Buffer& reply) {
  QDomDocument request;
  EXPECT_TRUE(request.setContent(QString::fromUtf8(request_xml))) << request_xml;
  const AttachedFileRequest request_scope{registrar, reply, role_number, nullptr, nullptr, nullptr};
  root.PrepareSaveXml(request.documentElement(), registrar, request_scope);
  return registrar.registered;
}

TEST(SaveFileScan, CanonicalRequests) {
  CanonicalLoad load;
  ASSERT_TRUE(load.Load());
  ASSERT_TRUE(load.context().ValidateDocumentTypes(load.log()));
  const std::vector<ScanCase> cases = {
      {"changed file, source lower-cased",
       u"invoice",
       1,
       R"(<invoice dkey="5"><files><file skey="1"><document changed="true" source="Upload">tmp/A.pdf</document></file></files></invoice>)",
       {"upload|tmp/A.pdf"}},
      {"changed in capitals",
       u"invoice",
       1,
       R"(<invoice><files><file><document changed="TRUE" source="disk">a.pdf</document></file></files></invoice>)",
       {"disk|a.pdf"}},
      {"no changed attribute",
       u"invoice",
       1,
       R"(<invoice><files><file><document source="disk">a.pdf</document></file></files></invoice>)",
       {}},
      {"changed false",
       u"invoice",
       1,
       R"(<invoice><files><file><document changed="false" source="disk">a.pdf</document></file></files></invoice>)",
       {}},
      {"empty source",
       u"invoice",
       1,
       R"(<invoice><files><file><document changed="true" source="">a.pdf</document></file></files></invoice>)",
       {}},
      {"no text",
       u"invoice",
       1,
       R"(<invoice><files><file><document changed="true" source="disk"/></file></files></invoice>)",
       {}},
      {"every row, the same pair once",
       u"invoice",
       1,
       R"(<invoice><files>
            <file><document changed="true" source="disk">a.pdf</document></file>
            <file><document changed="true" source="disk">a.pdf</document></file>
            <file><document changed="true" source="web">a.pdf</document></file>
            <file><document changed="true" source="disk">b.pdf</document></file>
          </files></invoice>)",
       {"disk|a.pdf", "web|a.pdf", "disk|b.pdf"}},
      {"role may read the file but not write it",
       u"invoice",
       3,
       R"(<invoice><files><file><document changed="true" source="disk">a.pdf</document></file></files></invoice>)",
       {}},
      {"role 2 writes files",
       u"invoice",
       2,
       R"(<invoice><files><file><document changed="true" source="disk">a.pdf</document></file></files></invoice>)",
       {"disk|a.pdf"}},
      {"a changed text field names no file",
       u"invoice",
       1,
       R"(<invoice><note changed="true" source="disk">a.pdf</note></invoice>)",
       {}},
      {"the add-on array's ref, not its typ",
       u"invoice",
       1,
       R"(<invoice><xc_add>
            <item><ref changed="true" source="web">r1.png</ref><typ changed="true" source="web">t.png</typ></item>
            <item><ref changed="true" source="web">r2.png</ref></item>
          </xc_add></invoice>)",
       {"web|r1.png", "web|r2.png"}},
      {"a field named ref outside the add-on array",
       u"invoice",
       1,
       R"(<invoice><items><item><ref changed="true" source="web">r1.png</ref></item></items></invoice>)",
       {}},
      {"the bookmark of the shared items root, not its type",
       u"x_item_shared",
       1,
       R"(<x_item_shared><bkmprp_rfrn changed="true" source="disk">b/1.txt</bkmprp_rfrn>
            <bkmprp_type changed="true" source="disk">b/2.txt</bkmprp_type></x_item_shared>)",
       {"disk|b/1.txt"}},
      {"a file of an array the request does not reach",
       u"invoice",
       1,
       R"(<invoice><file><document changed="true" source="disk">a.pdf</document></file></invoice>)",
       {}},
  };
  for (const ScanCase& c : cases) {
    DocumentType* type = load.context().FindDocumentType(c.type);
    ASSERT_NE(type, nullptr) << c.name;
    RecordingFileRegistrar registrar;
    NSquemot::Buffer reply;
    EXPECT_EQ(Scan(*type->root_array, c.role_number, c.request, registrar, reply), c.registered) << c.name;
  }
}

TEST(SaveFileScan, RegistrationGetsTheRequestAsGiven) {
  CanonicalLoad load;
  ASSERT_TRUE(load.Load());
  ASSERT_TRUE(load.context().ValidateDocumentTypes(load.log()));
  RecordingFileRegistrar registrar;
  NSquemot::Buffer reply;
  QDomDocument request;
  ASSERT_TRUE(request.setContent(QStringLiteral(
      R"(<invoice><files><file><document changed="true" source="disk">../../etc/passwd</document></file></files></invoice>)")));
  const AttachedFileRequest scope{registrar, reply, 2, nullptr, nullptr, nullptr};
  load.context().FindDocumentType(u"invoice")->root_array->PrepareSaveXml(request.documentElement(), registrar, scope);
  // The link is handed on unchanged: keeping it under the store's root is
  // the registering routine's job.
  EXPECT_EQ(registrar.registered, std::vector<std::string>{"disk|../../etc/passwd"});
  ASSERT_EQ(registrar.requests.size(), 1U);
  EXPECT_EQ(registrar.requests[0], &scope);
}

// An order with lines, each line with parts that hold a file; the order's
// root also has a join field of file type whose path is its row element.
class NestedOrder {
 public:
  NestedOrder() : builder_(test_, u"order") {
    order = &builder_.Root(1, u"rt_order");
    order->element_path = {QStringLiteral("order")};
    Visible(*order);
    lines = &builder_.Array(*order, 2, u"rt_order_lines");
    lines->element_path = {QStringLiteral("lines"), QStringLiteral("line")};
    Visible(*lines);
    parts = &builder_.Array(*lines, 3, u"rt_order_parts");
    parts->element_path = {QStringLiteral("part")};
    Visible(*parts);
    File(*parts, 130, u"drawing", {QStringLiteral("drawing")});
    DataFieldDefinition& joined = File(*lines, 120, u"scan_size", {QStringLiteral("scan")});
    joined.key_flags = key_flag::kJoin;
  }

  ArrayDefinition* order;
  ArrayDefinition* lines;
  ArrayDefinition* parts;

 private:
  static void Visible(NodeDefinition& node) {
    node.rights.Reset(1);
    node.rights.Set(0, kRightCurrentView);
  }
  DataFieldDefinition& File(NodeDefinition& node, uint32_t id, const std::u16string& name, std::vector<QString> path) {
    DataFieldDefinition& field = builder_.Field(node, id, name);
    field.data_type = data_type::kFile;
    field.element_path = std::move(path);
    field.field_flags |= field_flag::kHasLocationNames;
    field.rights.Reset(1);
    field.rights.Set(0, kRightThird);
    return field;
  }

  TestContext test_;
  ModelBuilder builder_;
};

TEST(SaveFileScan, EveryRowOfNestedArraysAndNoJoinField) {
  NestedOrder model;
  RecordingFileRegistrar registrar;
  NSquemot::Buffer reply;
  // Files in every part of every line, and a join attribute beside a changed
  // row: the join field is skipped even though its element carries a file.
  const char* request = R"(<order><lines>
      <line scan="x"><part><drawing changed="true" source="s">1a</drawing></part>
                     <part><drawing changed="true" source="s">1b</drawing></part></line>
      <line changed="true" source="s"><part><drawing changed="true" source="s">2a</drawing></part>
                     <part><drawing changed="true" source="s">2b</drawing></part>scan.tif</line>
    </lines></order>)";
  EXPECT_EQ(Scan(*model.order, 1, request, registrar, reply),
            (std::vector<std::string>{"s|1a", "s|1b", "s|2a", "s|2b"}));
}

}  // namespace
}  // namespace vantorel::test_support
