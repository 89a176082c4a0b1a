// What linking resolves in the canonical folder and in small changes of it:
// attached nodes with their key owners, targets and mirrors, the keys they
// bind, initial bindings, element paths below other nodes, and the
// conditional identities of an array.
#include <gtest/gtest.h>

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "definitions/fields/attached_field_definition.h"
#include "definitions/fields/data_field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/attached_document_definition.h"
#include "definitions/nodes/document_type.h"
#include "support/canonical_variant.h"

namespace vantorel::test_support {
namespace {

std::string JoinedLinkPath(const std::vector<QString>& path) {
  std::string joined;
  for (const QString& name : path) joined.append(joined.empty() ? "" : "/").append(name.toStdString());
  return joined;
}

NodeDefinition& Node(DefinitionContext& context, std::u16string_view type, uint32_t id) {
  return *context.FindDocumentType(type)->nodes_by_id.at(id);
}

TEST(AttachedLinking, CanonicalCustomerOfTheInvoice) {
  CanonicalVariant variant;
  ASSERT_TRUE(variant.LoadAndValidate());
  DefinitionContext& context = variant.context();
  auto& attached = static_cast<AttachedDocumentDefinition&>(Node(context, u"invoice", 801));
  NodeDefinition& invoice = Node(context, u"invoice", 800);
  NodeDefinition& customer = Node(context, u"customer", 700);
  EXPECT_EQ(attached.key_owner, &invoice);
  EXPECT_EQ(attached.target, &customer);
  EXPECT_EQ(attached.mirror, &customer);             // the key owner has a table
  EXPECT_EQ(invoice.node_flags & kNodeKeyOwner, 0);  // it is the parent
  // The join key binds the invoice's fdk1 to the customer's document key.
  FieldDefinition* fdk1 = invoice.LookupField(u"fdk1");
  EXPECT_EQ(attached.key_field, fdk1);
  EXPECT_EQ(fdk1->join_target, customer.LookupField(u"pdk"));
  EXPECT_FALSE(fdk1->IsInitialJoin());
  // An attached field shows the field of its name and is among its dependents.
  auto& name = static_cast<AttachedFieldDefinition&>(*attached.fields.at(830));
  FieldDefinition* shown = customer.LookupField(u"name");
  EXPECT_EQ(name.target, shown);
  EXPECT_EQ(name.join_target, shown);
  EXPECT_EQ(shown->dependents, std::vector<FieldDefinition*>{&name});
  EXPECT_EQ(attached.LookupField(u"name"), &name);
  EXPECT_EQ(attached.FieldByName(u"name"), &name);
}

TEST(AttachedLinking, InitialBindingsOfTheMailProfile) {
  CanonicalVariant variant;
  ASSERT_TRUE(variant.LoadAndValidate());
  DefinitionContext& context = variant.context();
  NodeDefinition& profile = Node(context, u"x_mail_profile", 200);
  const NodeDefinition& web_profile = Node(context, u"x_web_auth_profile", 500);
  for (const char16_t* name : {u"fdk1", u"fdk2"}) {
    const FieldDefinition* field = profile.LookupField(name);
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->IsInitialJoin());
    EXPECT_EQ(field->join_target, web_profile.key_field);
  }
  // An initial join is placed below its own node.
  EXPECT_EQ(JoinedLinkPath(profile.LookupField(u"fdk1")->element_path), "smtp_oauth/fdk");
}

// An attached node whose key owner is not its parent: the owner is marked,
// and the element path starts after the owner's names when the owner has a
// parent and a table, else after the parent's.
TEST(AttachedLinking, KeyOwnerElsewhere) {
  const std::string buyer_fields =
      "  <field xds-id=\"870\" name=\"name\" x-source=\"/items/item/buyer/name\"/>\n"
      "  <field xds-id=\"871\" name=\"company_no\" x-source=\"/items/item/buyer/company_no\"/>\n</array>\n";
  const struct {
    const char* what;
    std::vector<TextEdit> edits;
    uint32_t owner;
    const char* node_path;
    const char* fdk_path;  // of the owner's key field
  } cases[] = {
      {"owned by the root, below the items",
       {{kMasterFile, "<array id=\"803\"",
         "<array id=\"805\" previous=\"802\" table=\"customer\" key-prev=\"800\" join-key=\"fdk1\">\n  <field "
         "name=\"pdk\"/>\n" +
             buyer_fields + "<array id=\"803\""}},
       800,
       "buyer",  // the root has no parent: after the items' names
       "fdk"},
      {"owned by the items, below the files",
       {{kMasterFile, "<field xds-id=\"842\"",
         "<field name=\"fdk2\" x-source=\"/items/item/buyer\" d-type=\"num-key\"/>\n  <field xds-id=\"842\""},
        {kMasterFile, "<array id=\"804\"",
         "<array id=\"805\" previous=\"803\" table=\"customer\" key-prev=\"802\" join-key=\"fdk2\">\n  <field "
         "name=\"pdk\"/>\n" +
             buyer_fields + "<array id=\"804\""}},
       802,
       "buyer",  // after the items' names, not the files'
       "fdk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CanonicalVariant variant;
    variant.Edits(c.edits);
    ASSERT_TRUE(variant.LoadAndValidate());
    for (const auto& entry : variant.log().entries) ADD_FAILURE() << "logged " << entry.id << " " << entry.detail;
    DefinitionContext& context = variant.context();
    auto& attached = static_cast<AttachedDocumentDefinition&>(Node(context, u"invoice", 805));
    NodeDefinition& owner = Node(context, u"invoice", c.owner);
    EXPECT_EQ(attached.key_owner, &owner);
    EXPECT_NE(owner.node_flags & kNodeKeyOwner, 0);
    EXPECT_EQ(JoinedLinkPath(attached.element_path), c.node_path);
    EXPECT_EQ(JoinedLinkPath(attached.fields.at(870)->element_path), "name");
    EXPECT_EQ(JoinedLinkPath(attached.key_field->element_path), c.fdk_path);
  }
}

TEST(AttachedLinking, KeyPrevOfAMetaArrayIsRefused) {
  CanonicalVariant variant;
  variant.Edits({{kMasterFile, "<array id=\"802\"",
                  "<array id=\"805\" previous=\"800\" table=\"invoice_meta\" basic=\"true\" meta=\"true\">\n  <field "
                  "name=\"psk\" d-type=\"num-key\"/>\n</array>\n<array id=\"802\""},
                 {kMasterFile, "key-prev=\"800\"", "key-prev=\"805\""}});
  ASSERT_TRUE(variant.Load());
  EXPECT_FALSE(variant.context().ValidateDocumentTypes(variant.log()));
  EXPECT_EQ(variant.log().entries, (std::vector<DefinitionLog::Entry>{{1000048, "801"}}));
}

// The condition of the invoice's credit number, written in other ways.
TEST(ConditionalIdentities, ConditionFieldAndValue) {
  const std::string name_128(128, 'k');
  const struct {
    const char* what;
    std::string condition;
    const char16_t* field;  // null: refused
    std::optional<ParsedValue> value;
    bool owns_text;
    std::vector<DefinitionLog::Entry> messages;
    std::vector<TextEdit> more = {};
  } cases[] = {
      {"as shipped", "kind=credit", u"kind", ParsedValue::FromText(u"credit"), true, {}},
      {"blanks around name and value", "  kind =  credit ", u"kind", ParsedValue::FromText(u"credit"), true, {}},
      {"empty text value", "kind=", u"kind", ParsedValue::FromText(u""), true, {}},
      {"number", "total = 12.5", u"total", ParsedValue::FromDouble(12.5), false, {}},
      {"empty number is null", "total=", u"total", std::nullopt, false, {}},
      {"bool", "paid=true", u"paid", ParsedValue::FromBool(true), false, {}},
      {"the value runs to the end", "kind=a=b", u"kind", ParsedValue::FromText(u"a=b"), true, {}},
      {"a name of 128 characters is looked up", name_128 + "=x", nullptr, std::nullopt, false, {{1000121, name_128}}},
      {"a field outside role 1's current view",
       "assignee=1",
       nullptr,
       std::nullopt,
       false,
       {{1000121, "assignee"}},
       {{kFirstRoleFile, "  <field xds-id=\"819\" name=\"assignee\"/>\n", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CanonicalVariant variant;
    variant.Edit({kMasterFile, "identity=\"1,1,kind=credit\"", "identity=\"1,1," + c.condition + "\""});
    variant.Edits(c.more);
    ASSERT_TRUE(variant.Load());
    EXPECT_EQ(variant.context().ValidateDocumentTypes(variant.log()), c.field != nullptr);
    EXPECT_EQ(variant.log().entries, c.messages);
    if (c.field == nullptr) continue;
    const auto& sequence = std::get<KeySequence>(variant.context().FindField(818)->value_spec);
    EXPECT_EQ(sequence.condition_field, Node(variant.context(), u"invoice", 800).LookupField(c.field));
    EXPECT_EQ(sequence.condition_value, c.value);
    EXPECT_EQ(sequence.owns_condition_text, c.owns_text);
  }
}

}  // namespace
}  // namespace vantorel::test_support
