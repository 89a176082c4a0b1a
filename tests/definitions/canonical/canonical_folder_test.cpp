// The definition folder the server ships: it loads without a message, fills
// every slot the server binds by role, and gives each role the view its
// README describes.
#include "canonical/canonical_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/values/data_type.h"

namespace vantorel::test_support {
namespace {

// Loads the shipped definition folder anew before each test and checks what the resulting context
// holds: roles, slots, per-role views and single fields. SetUp only keeps the result of the load;
// the first test reports it together with the log, and the later ones assert it before they look
// anything up. Type, Node and Field build on each other, from a type name to a node id to a field
// id, and throw on a miss, so a test can chain them without null checks.
class CanonicalFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { loaded_ = load_.Load(); }

  // GoogleTest turns an exception that leaves a test body into a failure of that test, so an
  // unknown name ends the test here instead of letting it go on with a null type.
  DocumentType& Type(std::u16string_view name) {
    DocumentType* type = load_.context().FindDocumentType(name);
    if (type == nullptr) throw std::out_of_range("no type");
    return *type;
  }
  // The reference points into the context held by load_, so it must not outlive the fixture
  // object.
  NodeDefinition& Node(std::u16string_view type, uint32_t node_id) { return *Type(type).nodes_by_id.at(node_id); }
  FieldDefinition& Field(std::u16string_view type, uint32_t node_id, uint32_t field_id) {
    return *Node(type, node_id).fields.at(field_id);
  }

  // GoogleTest builds a new fixture object for each test, so each one gets its own settings
  // directory, and a folder version written by one load is not seen by the next.
  CanonicalLoad load_;
  bool loaded_ = false;
};

TEST_F(CanonicalFolderTest, LoadsWithoutAMessage) {
  // Expected rather than asserted: after a failed load the test still reaches the loop that prints
  // the logged entries, which tell why.
  EXPECT_TRUE(loaded_);
  EXPECT_FALSE(load_.context().HasDefinitionError());
  // A load that answers true but logs something fails too, once for each entry.
  for (const auto& entry : load_.log().entries) ADD_FAILURE() << "logged " << entry.id << " " << entry.detail;
  // The role arrays checked below are read at elements 0 to 2, one for each of these three roles.
  EXPECT_EQ(load_.context().role_count(), 3u);
  EXPECT_EQ(load_.context().dad_version(), u"2025-01-15");
  // No folder version was stored yet: the master's version becomes it.
  EXPECT_EQ(load_.settings().folderversion, std::optional<std::u16string>(u"2025-01-15"));

  std::vector<std::u16string> names;
  for (const DocumentType* type : load_.context().document_types()) names.push_back(type->name());
  // Comparing whole vectors fixes the order of the types as well as their names, so a type that is
  // added, dropped or moved in the folder needs a change here.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"users", u"x_mail_profile", u"x_oauth_registr", u"x_action_registr",
                                                u"x_web_auth_profile", u"x_item_shared", u"customer", u"invoice"}));
}

TEST_F(CanonicalFolderTest, FillsEveryCatalogueSlotAndReference) {
  ASSERT_TRUE(loaded_);
  RoleCatalog& catalog = load_.context().role_catalog();
  // Addresses are compared: the slot must hold the very object that the lookup by name finds, not
  // merely one that looks the same.
  EXPECT_EQ(catalog.Type(CatalogType::kUsersRegister), &Type(u"users"));
  EXPECT_EQ(catalog.Type(CatalogType::kMailProfile), &Type(u"x_mail_profile"));
  EXPECT_EQ(catalog.Type(CatalogType::kOAuthRegistration), &Type(u"x_oauth_registr"));
  // The bound is the enumeration's own count, so a slot added before it is covered without
  // touching the test. The streamed index tells which slot stayed empty.
  for (std::size_t i = 0; i < static_cast<std::size_t>(CatalogArray::kArrayCount); ++i) {
    EXPECT_NE(catalog.Array(static_cast<CatalogArray>(i)), nullptr) << "catalogue array " << i;
  }
  for (std::size_t i = 0; i < static_cast<std::size_t>(CatalogField::kCount); ++i) {
    EXPECT_NE(catalog.Field(static_cast<CatalogField>(i)), nullptr) << "catalogue field " << i;
  }
  const DefinitionReferences& references = load_.context().references();
  for (std::size_t i = 0; i < static_cast<std::size_t>(ReferencedArray::kCount); ++i) {
    EXPECT_NE(references.Array(static_cast<ReferencedArray>(i)), nullptr) << "reference " << i;
  }
  // The areas' fields and those of the OAuth server, the registrations and
  // the profiles are all there; of the user mappings, the ones the users
  // register of this folder writes.
  for (std::size_t i = static_cast<std::size_t>(ReferencedField::kAddRole);
       i < static_cast<std::size_t>(ReferencedField::kCount); ++i) {
    EXPECT_NE(references.Field(static_cast<ReferencedField>(i)), nullptr) << "field reference " << i;
  }
  // The user mappings come before kAddRole and are skipped by the loop above, so each one is tied
  // here to the exact field of node 100 it must point at.
  const struct {
    ReferencedField slot;
    uint32_t id;
  } mappings[] = {{ReferencedField::kUserId, 110},       {ReferencedField::kPassword, 111},
                  {ReferencedField::kRole, 112},         {ReferencedField::kDisplayName, 113},
                  {ReferencedField::kEmail, 114},        {ReferencedField::kPAdmin, 115},
                  {ReferencedField::kPImpersonate, 116}, {ReferencedField::kMobile, 117},
                  {ReferencedField::kSmsAuth, 118},      {ReferencedField::kLang, 119},
                  {ReferencedField::kImpersonate, 120},  {ReferencedField::kMailProfile, 121}};
  for (const auto& mapping : mappings) {
    EXPECT_EQ(references.Field(mapping.slot), &Field(u"users", 100, mapping.id)) << "mapping " << mapping.id;
  }
  // The loop over the references only proved these slots non-null; here they must point at the
  // right nodes.
  EXPECT_EQ(references.Array(ReferencedArray::kUsersArea), &Node(u"users", 100));
  EXPECT_EQ(references.Array(ReferencedArray::kAddRoleArea), &Node(u"users", 101));
  EXPECT_EQ(references.Array(ReferencedArray::kOAuthIdentityArea), &Node(u"users", 102));
  EXPECT_EQ(references.Array(ReferencedArray::kOAuthScopeArea), &Node(u"users", 103));
  // The whole map is compared, so a second binding fails the test just as a missing one does.
  EXPECT_EQ(catalog.initial_bindings(), (std::unordered_map<uint32_t, std::u16string>{{9001, u"rt_xprfl"}}));
}

// Role 1's current view holds every node and field of the master.
TEST_F(CanonicalFolderTest, AdministratorSeesEverythingCurrent) {
  ASSERT_TRUE(loaded_);
  for (DocumentType* type : load_.context().document_types()) {
    // Element 0 belongs to role 1.
    EXPECT_TRUE(type->settings->current_presence[0]) << NSquemot::ToUtf8(type->name());
    for (const auto& [node_id, node] : type->nodes_by_id) {
      EXPECT_TRUE(node->settings->current_presence[0]) << "node " << node_id;
      for (const auto& [field_id, field] : node->fields) {
        EXPECT_TRUE(field->settings->current_presence[0]) << "node " << node_id << " field " << field_id;
        // Role 1 must also be able to change every field, which its presence in the view alone
        // does not say.
        EXPECT_TRUE(field->settings->writable[0]) << "node " << node_id << " field " << field_id;
      }
    }
  }
}

// What the README says each role sees and may change, field by field.
TEST_F(CanonicalFolderTest, RoleViewsFollowTheReadme) {
  ASSERT_TRUE(loaded_);
  struct Row {
    uint16_t role;
    const char16_t* type;
    uint32_t node;
    uint32_t field;
    // One expectation serves three levels: the type, the node and the field must agree on it.
    bool current;
    bool history;
    // Checked on the field only, and independent of the view: the clerk's row for users has
    // writable true although both views are false.
    bool writable;
  };
  const Row rows[] = {
      // The clerk: invoices in both views, number and total read-only;
      // customers only current; nothing of the users.
      {2, u"invoice", 800, 811, true, true, true},
      {2, u"invoice", 800, 810, true, true, false},
      {2, u"invoice", 800, 813, true, true, false},
      {2, u"invoice", 801, 830, true, true, true},
      {2, u"invoice", 802, 842, true, true, true},
      {2, u"invoice", 803, 850, true, true, true},
      {2, u"invoice", 804, 860, true, true, true},
      {2, u"customer", 700, 710, true, false, true},
      {2, u"users", 100, 110, false, false, true},
      // The auditor: customers and invoices in both views, all read-only.
      {3, u"invoice", 800, 0, true, true, false},
      {3, u"invoice", 800, 813, true, true, false},
      {3, u"invoice", 802, 840, true, true, false},
      {3, u"customer", 700, 712, true, true, false},
      {3, u"x_mail_profile", 200, 214, false, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "role " << row.role << " node " << row.node << " field " << row.field);
    // Roles count from 1 and the settings arrays from 0, so role 2 reads element 1.
    const std::size_t index = row.role - 1u;
    const NodeDefinition& node = Node(row.type, row.node);
    // Field id 0 in the auditor's first row is looked up like the others, so node 800 must really
    // have a field 0.
    const FieldDefinition& field = *node.fields.at(row.field);
    EXPECT_EQ(Type(row.type).settings->current_presence[index] != 0, row.current);
    EXPECT_EQ(Type(row.type).settings->history_presence[index] != 0, row.history);
    EXPECT_EQ(node.settings->current_presence[index] != 0, row.current);
    EXPECT_EQ(node.settings->history_presence[index] != 0, row.history);
    EXPECT_EQ(field.settings->current_presence[index] != 0, row.current);
    EXPECT_EQ(field.settings->history_presence[index] != 0, row.history);
    EXPECT_EQ(field.settings->writable[index] != 0, row.writable);
  }
}

TEST_F(CanonicalFolderTest, AdminFilterAndAdminSelect) {
  ASSERT_TRUE(loaded_);
  const DocumentTypeRoleSettings& invoice = *Type(u"invoice").settings;
  // Element 1 is role 2. Its filter applies to the current view of invoices alone: the history
  // filter, role 3 and the customers stay empty.
  EXPECT_EQ(invoice.current_admin_filter[1], u"total between 0 and 100000");
  EXPECT_EQ(invoice.history_admin_filter[1], u"");
  EXPECT_EQ(invoice.current_admin_filter[2], u"");
  EXPECT_EQ(Type(u"customer").settings->current_admin_filter[1], u"");

  const auto& admin_select = Node(u"invoice", 800).settings->admin_select;
  ASSERT_EQ(admin_select.size(), 1u);
  // Entities decoded, lower-cased with the rest of the text.
  EXPECT_EQ(admin_select.at(3), u"select tb.pdk as 'key' from rt_invoice as tb where tb.xc_auth <> [userid]");
}

// The fields later subsystems take one of from the application types.
TEST_F(CanonicalFolderTest, OneOfEachFieldKind) {
  ASSERT_TRUE(loaded_);
  EXPECT_TRUE(Field(u"customer", 700, 714).IsMetaField());
  EXPECT_TRUE(Field(u"customer", 700, 713).IsLabelField());
  EXPECT_EQ(Field(u"customer", 700, 712).OwnEraseMode(), erase_mode::kPure);
  EXPECT_NE(Field(u"invoice", 800, 819).field_flags & field_flag::kMessenger, 0);
  // Field 810 is a plain identity; field 818 is an identity bound to a condition, which is kept as
  // text.
  EXPECT_TRUE(Field(u"invoice", 800, 810).IsIdentity());
  EXPECT_FALSE(Field(u"invoice", 800, 810).IsConditionalIdentity());
  EXPECT_TRUE(Field(u"invoice", 800, 818).IsConditionalIdentity());
  EXPECT_EQ(Field(u"invoice", 800, 818).settings->identity_condition, u"kind=credit");
  EXPECT_EQ(Field(u"invoice", 800, 814).settings->default_text, u"CZK");
  EXPECT_TRUE(Node(u"invoice", 804).IsAddOn());
  EXPECT_EQ(Type(u"invoice").RemovalMode(), 1);
}

}  // namespace
}  // namespace vantorel::test_support
