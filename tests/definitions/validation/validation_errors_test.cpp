// Every message of the validation, each from the canonical folder with one
// change: the errors end validation with false and set the definition-error
// bit, the two warnings are logged and validation goes on.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "definitions/definition_context.h"
#include "definitions/fields/data_field_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/values/data_type.h"
#include "support/canonical_variant.h"

namespace vantorel::test_support {
namespace {

using Entry = DefinitionLog::Entry;

// A type of its own after all canonical ones: a root array with one field.
TextEdit LedgerType(const std::string& root_id, const std::string& table, bool with_pdk = true) {
  // The id and the table are what the cases vary. "900" with "invoice_items" clashes by table
  // name, "100" with "ledger" by node id, and "900" with "ledger" is the pairing used when only
  // the pdk is left out.
  ArraySpec root = Array({{"id", root_id}, {"distance", "0"}, {"table", table}, {"basic", "true"}});
  // Without this field the root array has only its title, and validation is expected to answer
  // with 1000056 and "rt_ledger".
  if (with_pdk) root.fields.push_back(Field({{"name", "pdk"}, {"d-type", "num-key"}}));
  root.fields.push_back(Field({{"xds-id", "910"}, {"name", "title"}, {"x-source", "/title"}, {"d-type", "varc(50)"}}));
  // The new document goes into the master file only. The role file stays as it is.
  return AppendDocument(kMasterFile, Document({{"name", "ledger"}, {"short", "ldg"}}, {root}));
}

// A node of the invoice, put in front of its items array.
TextEdit InvoiceNode(const std::string& element) {
  // The opening of array 802 is the anchor of the edit, so it must stay in the master file letter
  // for letter. The line break keeps the new element apart from it.
  return InsertBefore(kMasterFile, "<array id=\"802\"", element + "\n");
}

// Builds an array below node 800 with its own table. The id decides the case: 810 and 710 already
// belong to fields, while 805 raises no clash. Leaving out tak with the id 805 therefore gives
// 1000056 as the only message.
std::string NotesArray(const std::string& id, bool with_tak = true) {
  return "<array id=\"" + id + "\" previous=\"800\" table=\"invoice_notes\" basic=\"true\">\n" +
         "  <field name=\"psk\" x-source=\"/notes/note\" d-type=\"num-key\"/>\n" +
         (with_tak ? "  <field name=\"tak\" d-type=\"num-key\"/>\n" : "") +
         "  <field name=\"tdk\" d-type=\"num-key\"/>\n</array>";
}

// The full text of field 831 in the master file. Cases use it both as the text to find and as the
// start of the replacement, so the edit keeps the field and adds a sibling 832 behind it. It has
// to match the canonical file exactly.
const std::string kCustomerCompanyNo = "<field xds-id=\"831\" name=\"company_no\" x-source=\"/customer/company_no\"/>";

// One fault and what validation says about it. A fault that can be written in the definitions goes
// into the edits. One that exists only in memory is made by after_load.
struct ErrorCase {
  const char* what;
  std::vector<TextEdit> edits;
  // The complete expected log in order, each entry a message number and its detail.
  std::vector<Entry> messages;
  // Runs between loading and validation. Cases that leave it out hold an empty function, which the
  // loop skips.
  std::function<void(DefinitionContext&)> after_load = nullptr;
};

// The detail depends on the message: a node or field id, a table name with its prefix (table
// "ledger" is reported as "rt_ledger"), a path through the nodes, the text of a condition, or
// nothing when the users area is absent.
TEST(ValidationErrors, EveryErrorEndsValidationWithItsDetail) {
  // With this name 1000121 carries the whole condition, "=credit" included, whereas the unknown
  // but short name "kinds" is reported alone.
  const std::string long_name(129, 'k');
  // Most rows expect one message. The identity condition total=abc expects two: 1000060 for field
  // 813, which refuses "abc" as a value, and then 1000122 for the condition. The binding to no
  // table is edited in both files, because both carry that select.
  const ErrorCase cases[] = {
      {"data field name twice in a node",
       {InsertBefore(kMasterFile, "<field xds-id=\"842\"",
                     "<field xds-id=\"843\" name=\"quantity\" x-source=\"/items/item/q2\" d-type=\"numb(5)\"/>\n  ")},
       {{1000041, "quantity"}}},
      {"attached fields that show the same field",
       {{kMasterFile, kCustomerCompanyNo,
         kCustomerCompanyNo + "\n  <field xds-id=\"832\" name=\"company_no\" x-source=\"/customer/nr\"/>"}},
       {{1000041, "832"}}},
      {"key-prev names no node", {{kMasterFile, "key-prev=\"800\"", "key-prev=\"899\""}}, {{1000048, "801"}}},
      {"join-key names no field of the key owner",
       {{kMasterFile, "join-key=\"fdk1\"", "join-key=\"fdk9\""}},
       {{1000049, "801"}}},
      {"attached table of no type",
       {{kMasterFile, "table=\"customer\" key-prev=\"800\"", "table=\"nosuch\" key-prev=\"800\""}},
       {{1000050, "801"}}},
      {"key owner without a table under an array: no mirror",
       {InvoiceNode("<array id=\"805\" previous=\"800\" table=\"customer\" key-prev=\"801\" join-key=\"pdk\">\n"
                    "  <field name=\"pdk\"/>\n</array>")},
       {{1000050, "805"}}},
      {"attached field of no target field",
       {{kMasterFile, "<field xds-id=\"831\" name=\"company_no\"", "<field xds-id=\"831\" name=\"company_nr\""}},
       {{1000051, "831"}}},
      {"attached node whose settings were freed",
       {},
       {{1000052, "801"}},
       [](DefinitionContext& context) { context.FindDocumentType(u"invoice")->nodes_by_id.at(801)->settings.reset(); }},
      {"table name of two types", {LedgerType("900", "invoice_items")}, {{1000053, "rt_invoice_items"}}},
      {"node id of another type's node", {LedgerType("100", "ledger")}, {{1000054, "100"}}},
      {"node id of a field of the same type", {InvoiceNode(NotesArray("810"))}, {{1000054, "810"}}},
      {"node id of a field of another type", {InvoiceNode(NotesArray("710"))}, {{1000054, "710"}}},
      {"no users area",
       {{kMasterFile, "<document name=\"users\" short=\"usr\" users-register=\"true\">",
         "<document name=\"users\" short=\"usr\">"}},
       {{1000055, ""}}},
      {"nested array without tak", {InvoiceNode(NotesArray("805", false))}, {{1000056, "rt_invoice_notes"}}},
      {"root array without pdk", {LedgerType("900", "ledger", false)}, {{1000056, "rt_ledger"}}},
      {"attached node of a root without pdk",
       {InvoiceNode("<array id=\"805\" previous=\"800\" table=\"customer\" key-prev=\"800\" join-key=\"fdk1\">\n"
                    "  <field xds-id=\"870\" name=\"name\" x-source=\"/buyer/name\"/>\n</array>")},
       {{1000056, "rt_customer"}}},
      {"foreign key that no node is keyed by",
       {InvoiceNode("<array id=\"805\" previous=\"800\" table=\"invoice\" key-prev=\"800\" join-key=\"fdk1\">\n"
                    "  <field name=\"pdk\"/>\n  <field name=\"fdk1\" x-source=\"/self/fdk\"/>\n</array>")},
       {{1000062, "10"}}},
      {"current attached field whose field is in the history only",
       {{kFirstRoleFile, "  <field xds-id=\"711\" name=\"company_no\"/>\n", ""}},
       {{1000064, "invoice->customer(801)->company_no(831)"}}},
      {"initial binding of no array",
       {{kMasterFile, "join=\"9001\" x-source=\"/smtp_oauth\"", "join=\"9002\" x-source=\"/smtp_oauth\""}},
       {{1000118, "9002"}}},
      {"initial binding to no table",
       {{kMasterFile, "select=\"false\" table=\"xprfl\"", "select=\"false\" table=\"nosuch\""},
        {kFirstRoleFile, "select=\"false\" table=\"xprfl\"", "select=\"false\" table=\"nosuch\""}},
       {{1000118, "rt_nosuch"}}},
      {"identity condition without =",
       {{kMasterFile, "identity=\"1,1,kind=credit\"", "identity=\"1,1,kind\""}},
       {{1000120, "kind"}}},
      {"identity condition naming a field of 129 characters",
       {{kMasterFile, "identity=\"1,1,kind=credit\"", "identity=\"1,1," + long_name + "=credit\""}},
       {{1000121, long_name + "=credit"}}},
      {"identity condition naming no current field",
       {{kMasterFile, "identity=\"1,1,kind=credit\"", "identity=\"1,1,kinds=credit\""}},
       {{1000121, "kinds"}}},
      {"identity condition value the field cannot take",
       {{kMasterFile, "identity=\"1,1,kind=credit\"", "identity=\"1,1,total=abc\""}},
       {{1000060, "813"}, {1000122, "total"}}},
      {"attached field of a meta field",
       {{kMasterFile, kCustomerCompanyNo,
         kCustomerCompanyNo + "\n  <field xds-id=\"832\" name=\"rating\" x-source=\"/customer/rating\"/>"}},
       {{1000166, "832"}}},
      {"default the type cannot take",
       {{kMasterFile, "d-type=\"numb(12,2)\" default=\"0\"", "d-type=\"numb(12,2)\" default=\"zero\""}},
       {{1000060, "813"}}},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A variant for each case keeps the edits, the log and the definition-error bit of one case
    // away from the next.
    CanonicalVariant variant;
    variant.Edits(c.edits);
    // The faulty definitions still have to load, since it is validation that must find the fault.
    // A failure here leaves the whole test, so later cases do not run.
    ASSERT_TRUE(variant.Load());
    // Must come after loading, because the function looks up document types and nodes that exist
    // only then, and before validation, which has to meet the change.
    if (c.after_load) c.after_load(variant.context());
    EXPECT_FALSE(variant.context().ValidateDocumentTypes(variant.log()));
    // The whole vector is compared, so an additional, missing or reordered message fails the case
    // too.
    EXPECT_EQ(variant.log().entries, c.messages);
    EXPECT_TRUE(variant.context().HasDefinitionError());
  }
}

// Each block also looks at the field afterwards, because validation changes the definition along
// with the warning: field 818 ends up without its identity, field 711 without its erase mode.
TEST(ValidationErrors, WarningsAreLoggedAndValidationGoesOn) {
  {
    SCOPED_TRACE("a conditional identity outside role 1's current view keeps only its default");
    CanonicalVariant variant;
    // Only the role file loses the field. The master file still defines 818, so the lookup by id
    // below finds it.
    variant.Edit({kFirstRoleFile, "  <field xds-id=\"818\" name=\"credit_number\"/>\n", ""});
    ASSERT_TRUE(variant.Load());
    EXPECT_TRUE(variant.context().ValidateDocumentTypes(variant.log()));
    EXPECT_EQ(variant.log().entries, (std::vector<Entry>{{1000123, "818"}}));
    EXPECT_FALSE(variant.context().HasDefinitionError());
    // The cast is not checked at run time and relies on 818 being a data field.
    const auto& field = static_cast<const DataFieldDefinition&>(*variant.context().FindField(818));
    EXPECT_FALSE(field.IsIdentity() || field.IsConditionalIdentity());
    // Asserted rather than expected, because std::get throws when the variant holds another
    // alternative.
    ASSERT_TRUE(std::holds_alternative<ParsedValue>(field.value_spec));
    EXPECT_EQ(std::get<ParsedValue>(field.value_spec), ParsedValue::FromInteger(0));
  }
  {
    SCOPED_TRACE("a unique field loses its erase mode");
    CanonicalVariant variant;
    // The erase attribute is added next to unique="true", which gives the field the two settings
    // that validation does not let stand together.
    variant.Edit(
        {kMasterFile, "d-type=\"varc(20)\" unique=\"true\"", "d-type=\"varc(20)\" erase=\"hash\" unique=\"true\""});
    ASSERT_TRUE(variant.Load());
    // Read before validation, so that kNone at the end shows that validation removed the mode and
    // not that it was never loaded.
    ASSERT_EQ(variant.context().FindField(711)->EraseMode(), erase_mode::kHash);
    EXPECT_TRUE(variant.context().ValidateDocumentTypes(variant.log()));
    EXPECT_EQ(variant.log().entries, (std::vector<Entry>{{1000154, "711"}}));
    EXPECT_FALSE(variant.context().HasDefinitionError());
    EXPECT_EQ(variant.context().FindField(711)->EraseMode(), erase_mode::kNone);
  }
}

}  // namespace
}  // namespace vantorel::test_support
