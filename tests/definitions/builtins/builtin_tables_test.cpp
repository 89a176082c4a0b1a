// The built-in documents load without a message and fill every slot of the
// registration and web-authentication tables and fields, the roots of the
// built-in types and the OAuth server's fields; the tables of the list must
// stand under their required parents.
#include <gtest/gtest.h>

#include <string>

#include "builtins/builtin_case.h"
#include "definitions/fields/data_field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

using test_support::Array;
using test_support::ArrayOfTable;
using test_support::ArrayTagDetail;
using test_support::BuiltInCase;
using test_support::BuiltInDocument;
using test_support::BuiltInDocuments;
using test_support::Document;
using test_support::Field;
using test_support::Outcome;
using test_support::ReaderFixture;
using test_support::TypeSpec;

// The field named `name` of the array with that table in the type.
const FieldDefinition* FieldOf(DefinitionContext& context, std::u16string_view type_name, std::u16string_view table,
                               std::u16string_view name) {
  // A missing type, table or field gives null instead of a failure, so callers must first assert
  // that the slot they compare with is not null; otherwise two nulls would count as a match.
  const DocumentType* type = context.FindDocumentType(type_name);
  if (type == nullptr) return nullptr;
  const ArrayDefinition* array = type->arrays_by_table.Find(table);
  if (array == nullptr) return nullptr;
  // The fields are keyed by id, so finding one by name takes a scan. The returned pointer is still
  // owned by the array and must not outlive the reader's context.
  for (const auto& [id, field] : array->fields) {
    if (field->Name() == name) return field.get();
  }
  return nullptr;
}

TEST(BuiltInDocuments, LoadWithoutMessageAndFillEverySlot) {
  ReaderFixture reader;
  // Fatal on purpose: the lookups below dereference the types they find, which only makes sense
  // once all the built-in documents have been read.
  ASSERT_TRUE(reader.ReadMaster(BuiltInDocuments()));
  EXPECT_TRUE(reader.log().entries.empty());
  DefinitionContext& context = reader.context();
  const RoleCatalog& catalog = context.role_catalog();

  // Each row pairs a catalog slot with the type and table whose array must fill it. The type is
  // needed because tables are looked up within one document type, not across the context.
  const struct {
    CatalogArray slot;
    std::u16string_view type;
    std::u16string_view table;
  } arrays[] = {
      {CatalogArray::kXactrgs, u"x_action_registr", u"rt_xactrgs"},
      {CatalogArray::kXactrgsMtchRlid, u"x_action_registr", u"rt_xactrgs_mtch_rlid"},
      {CatalogArray::kXactrgsMtchUsrid, u"x_action_registr", u"rt_xactrgs_mtch_usrid"},
      {CatalogArray::kXprfl, u"x_web_auth_profile", u"rt_xprfl"},
      {CatalogArray::kXprflPrmsPrms, u"x_web_auth_profile", u"rt_xprfl_prms_prms"},
      {CatalogArray::kXprflPrmsPrmsRlid, u"x_web_auth_profile", u"rt_xprfl_prms_prms_rlid"},
      {CatalogArray::kXprflPrmsPrmsUsrid, u"x_web_auth_profile", u"rt_xprfl_prms_prms_usrid"},
      {CatalogArray::kXprflMtchVrfstr, u"x_web_auth_profile", u"rt_xprfl_mtch_vrfstr"},
      {CatalogArray::kXprflMtchRlid, u"x_web_auth_profile", u"rt_xprfl_mtch_rlid"},
      {CatalogArray::kXprflMtchUsrid, u"x_web_auth_profile", u"rt_xprfl_mtch_usrid"},
  };
  for (const auto& expected : arrays) {
    const ArrayDefinition* array = catalog.Array(expected.slot);
    ASSERT_NE(array, nullptr) << static_cast<int>(expected.slot);
    // This compares addresses: the slot must point at the very array in the type's tree, so an
    // equal copy would fail. The slot number is printed above because the enum has no readable
    // name at run time.
    EXPECT_EQ(array, context.FindDocumentType(expected.type)->arrays_by_table.Find(expected.table));
  }

  // These rows carry no type column; the loop below derives it from the table name. A row for a
  // table of a third type would need that derivation extended.
  const struct {
    CatalogField slot;
    std::u16string_view table;
    std::u16string_view name;
  } catalog_fields[] = {
      {CatalogField::kRegistrationAuthor, u"rt_xactrgs", u"xc_auth"},
      {CatalogField::kRegistrationDeleted, u"rt_xactrgs", u"xc_del"},
      {CatalogField::kRegistrationArchived, u"rt_xactrgs", u"xc_arch"},
      {CatalogField::kRegistrationEnvServer, u"rt_xactrgs", u"mtch_envsrv"},
      {CatalogField::kRegistrationValidFrom, u"rt_xactrgs", u"sttn_vldfrm"},
      {CatalogField::kRegistrationValidTo, u"rt_xactrgs", u"sttn_vldt"},
      {CatalogField::kRegistrationUserId, u"rt_xactrgs_mtch_usrid", u"mtch_usrid"},
      {CatalogField::kRegistrationRoleId, u"rt_xactrgs_mtch_rlid", u"mtch_rlid"},
      {CatalogField::kProfileHeadType, u"rt_xprfl", u"head_type"},
      {CatalogField::kProfileMatchUserId, u"rt_xprfl_mtch_usrid", u"mtch_usrid"},
      {CatalogField::kProfileMatchRoleId, u"rt_xprfl_mtch_rlid", u"mtch_rlid"},
      {CatalogField::kProfileUserId, u"rt_xprfl_prms_prms_usrid", u"usrid"},
      {CatalogField::kProfileRoleId, u"rt_xprfl_prms_prms_rlid", u"rlid"},
  };
  for (const auto& expected : catalog_fields) {
    // The prefix also covers the child tables: rt_xactrgs_mtch_usrid gives x_action_registr, while
    // rt_xprfl_prms_prms_rlid lacks the prefix and falls to x_web_auth_profile.
    const std::u16string_view type =
        expected.table.starts_with(u"rt_xactrgs") ? u"x_action_registr" : u"x_web_auth_profile";
    const FieldDefinition* field = catalog.Field(expected.slot);
    ASSERT_NE(field, nullptr) << static_cast<int>(expected.slot);
    // Since the slot is known not to be null here, a misspelt table or name in the list makes
    // FieldOf return null and fails the comparison instead of passing unnoticed.
    EXPECT_EQ(field, FieldOf(context, type, expected.table, expected.name));
  }

  // These slots live in the context's references, not in the role catalog, and span three types,
  // so each row names its type. Two rows may share a field name: head_name fills kRegistrationName
  // from rt_xactrgs and kProfileHeadName from rt_xprfl.
  const struct {
    ReferencedField slot;
    std::u16string_view type;
    std::u16string_view table;
    std::u16string_view name;
  } referenced_fields[] = {
      {ReferencedField::kOAuthClientId, u"x_oauth_registr", u"rt_xoathr", u"hdr_clnid"},
      {ReferencedField::kOAuthClientSecret, u"x_oauth_registr", u"rt_xoathr", u"hdr_clnscr"},
      {ReferencedField::kOAuthRedirectUri, u"x_oauth_registr", u"rt_xoathr", u"hdr_rdrur"},
      {ReferencedField::kOAuthAdditional, u"x_oauth_registr", u"rt_xoathr", u"hdr_addt"},
      {ReferencedField::kOAuthValue, u"x_oauth_registr", u"rt_xoathr_scps_scp", u"vl_"},
      {ReferencedField::kRegistrationName, u"x_action_registr", u"rt_xactrgs", u"head_name"},
      {ReferencedField::kRegistrationTransferField, u"x_action_registr", u"rt_xactrgs", u"sttn_trnfld"},
      {ReferencedField::kProfileHeadName, u"x_web_auth_profile", u"rt_xprfl", u"head_name"},
      {ReferencedField::kProfileName, u"x_web_auth_profile", u"rt_xprfl_prms_prms", u"name"},
      {ReferencedField::kProfileHeadUrl, u"x_web_auth_profile", u"rt_xprfl", u"head_url"},
      {ReferencedField::kProfileHeadPk, u"x_web_auth_profile", u"rt_xprfl", u"head_pk"},
      {ReferencedField::kProfileHeadUserId, u"x_web_auth_profile", u"rt_xprfl", u"head_usrid"},
      {ReferencedField::kProfileHeadPassword, u"x_web_auth_profile", u"rt_xprfl", u"head_pssw"},
      {ReferencedField::kProfileBodyUserId, u"x_web_auth_profile", u"rt_xprfl", u"body_usrid"},
      {ReferencedField::kProfileBodyPassword, u"x_web_auth_profile", u"rt_xprfl", u"body_pssw"},
      {ReferencedField::kProfileMatchVerifyString, u"x_web_auth_profile", u"rt_xprfl_mtch_vrfstr", u"mtch_vrfstr"},
      {ReferencedField::kProfileHeadDomain, u"x_web_auth_profile", u"rt_xprfl", u"head_dmn"},
      {ReferencedField::kProfileHeadLogoutUrl, u"x_web_auth_profile", u"rt_xprfl", u"head_lgtur"},
      {ReferencedField::kProfileHeadLoginService, u"x_web_auth_profile", u"rt_xprfl", u"head_lgnsrv"},
      {ReferencedField::kProfileBodyPublic, u"x_web_auth_profile", u"rt_xprfl", u"body_pblc"},
      {ReferencedField::kProfileBodyPrivate, u"x_web_auth_profile", u"rt_xprfl", u"body_prvt"},
  };
  for (const auto& expected : referenced_fields) {
    const FieldDefinition* field = context.references().Field(expected.slot);
    ASSERT_NE(field, nullptr) << static_cast<int>(expected.slot);
    EXPECT_EQ(field, FieldOf(context, expected.type, expected.table, expected.name));
  }
  // Every slot of these tables is filled; no type maps user attributes.
  for (std::size_t i = 0; i < static_cast<std::size_t>(CatalogField::kCount); ++i) {
    // Running up to kCount catches a slot that was added to the enum but left out of the list
    // above: it fails here if nothing fills it.
    EXPECT_NE(catalog.Field(static_cast<CatalogField>(i)), nullptr) << i;
  }
  // The bound is inclusive and depends on enum order: the slots from 0 through kMailProfile must
  // be the ones that no built-in document fills. A new slot that does get filled has to be placed
  // after kMailProfile, or this loop fails.
  for (std::size_t i = 0; i <= static_cast<std::size_t>(ReferencedField::kMailProfile); ++i) {
    EXPECT_EQ(context.references().Field(static_cast<ReferencedField>(i)), nullptr) << i;
  }
  EXPECT_EQ(context.references().Array(ReferencedArray::kUsersArea), nullptr);

  const DocumentType* mail = context.FindDocumentType(u"x_mail_profile");
  const DocumentType* oauth = context.FindDocumentType(u"x_oauth_registr");
  // The references hold the root array of each type, while the catalog checks below expect the
  // document type itself. Both must lead back to the same objects in the context.
  EXPECT_EQ(context.references().Array(ReferencedArray::kMailProfileRoot), mail->root_array.get());
  EXPECT_EQ(context.references().Array(ReferencedArray::kOAuthRegistrationRoot), oauth->root_array.get());
  EXPECT_TRUE(mail->IsMailProfiles());
  EXPECT_FALSE(mail->IsOAuthRegistrations());
  EXPECT_TRUE(oauth->IsOAuthRegistrations());
  EXPECT_EQ(catalog.Type(CatalogType::kMailProfile), mail);
  EXPECT_EQ(catalog.Type(CatalogType::kOAuthRegistration), oauth);
}

// Only the listed fields of the built-in types' tables are checked built-in
// fields; the keys and the system fields beside them are not.
TEST(BuiltInDocuments, MarkExactlyTheListedFieldsAsChecked) {
  ReaderFixture reader;
  ASSERT_TRUE(reader.ReadMaster(BuiltInDocuments()));
  // The two counts add up to all the fields of the array, so adding or removing any field in a
  // built-in document changes a row: rt_xoathr has 11 checked and 3 unchecked, 14 in all. Filling
  // a slot is separate from being checked: rt_xactrgs has 0 checked fields although its head_name
  // fills kRegistrationName.
  const struct {
    std::u16string_view type;
    std::u16string_view table;
    std::size_t checked;
    std::size_t unchecked;
  } tables[] = {
      {u"x_mail_profile", u"rt_xmlpr", 30, 1},     {u"x_mail_profile", u"rt_xmlpr_fldr_fldr", 7, 3},
      {u"x_oauth_registr", u"rt_xoathr", 11, 3},   {u"x_oauth_registr", u"rt_xoathr_scps_scp", 1, 3},
      {u"x_action_registr", u"rt_xactrgs", 0, 13}, {u"x_web_auth_profile", u"rt_xprfl", 0, 16},
  };
  for (const auto& expected : tables) {
    const ArrayDefinition* array =
        reader.context().FindDocumentType(expected.type)->arrays_by_table.Find(expected.table);
    ASSERT_NE(array, nullptr);
    std::size_t checked = 0;
    std::size_t unchecked = 0;
    // The conditional yields one of the two counters itself, not a copy, so the increment lands in
    // the chosen one.
    for (const auto& [id, field] : array->fields) ++(field->IsBuiltinChecked() ? checked : unchecked);
    EXPECT_EQ(checked, expected.checked) << NSquemot::ToUtf8(expected.table);
    EXPECT_EQ(unchecked, expected.unchecked) << NSquemot::ToUtf8(expected.table);
  }
}

// Both helpers return by value, so a case can edit its document without affecting another. The
// cases address arrays by id: in the registration, 1 is the registration table, 2 the user array
// and 3 the role array; in the profile, 1 is the profile table, 2 the parameters, 3 their user
// array, 5 the verify strings and 6 a match array.
TypeSpec Registrations() { return BuiltInDocument("x_action_registr"); }
TypeSpec Profiles() { return BuiltInDocument("x_web_auth_profile"); }

TEST(BuiltInTables, StandUnderTheirRequiredParents) {
  // Each case is read by a fresh reader. A row that ends after its document takes the default
  // outcome, accepted without a message; the last two rows use this to show that the unedited
  // documents pass, so the refusals come from the edits.
  test_support::RunBuiltInCases({
      {"user array under another array of the registration",
       [] {
         TypeSpec t = Registrations();
         // Array 4 is slipped in between 1 and 2, so the user array still descends from the
         // registration table but is no longer its direct child. That is enough to refuse it: the
         // parent itself counts, not just an ancestor.
         t.arrays.push_back(Array({{"id", "4"}, {"previous", "1"}, {"table", "xactrgs_other"}, {"basic", "true"}}));
         t.Array("2").attributes.Set("previous", "4");
         return t;
       },
       Outcome::kError, 1000124, ArrayTagDetail("2")},
      {"role array as a root of its own",
       [] {
         TypeSpec t = Registrations();
         // Without previous and with distance 0 the role array becomes a root, so it has no parent
         // at all to compare with the required one.
         t.Array("3").attributes.Erase("previous").Set("distance", "0");
         return t;
       },
       Outcome::kError, 1000124, ArrayTagDetail("3")},
      {"registration child in a type without the registration table",
       [] {
         TypeSpec t = Registrations();
         // Only the root's table name changes; the match arrays keep their place and their own
         // tables. The refusal names array 2, the child whose required parent is gone, not the
         // renamed root.
         t.Array("1").attributes.Set("table", "actions");
         return t;
       },
       Outcome::kError, 1000124, ArrayTagDetail("2")},
      {"parameter user array directly under the profile",
       [] {
         TypeSpec t = Profiles();
         // The user array moves up one level, from the parameters to the profile. It is still
         // inside the right type, which shows that the type alone does not satisfy the rule.
         t.Array("3").attributes.Set("previous", "1");
         return t;
       },
       Outcome::kError, 1000156, ArrayTagDetail("3")},
      {"verify-string array under the parameters",
       [] {
         TypeSpec t = Profiles();
         // The opposite move: an array that belongs directly under the profile goes one level too
         // deep.
         t.Array("5").attributes.Set("previous", "2");
         return t;
       },
       Outcome::kError, 1000156, ArrayTagDetail("5")},
      {"parameters under a match array",
       [] {
         TypeSpec t = Profiles();
         // The parameters take their own child arrays along, yet the message must name array 2,
         // the one whose parent is wrong.
         t.Array("2").attributes.Set("previous", "6");
         return t;
       },
       Outcome::kError, 1000156, ArrayTagDetail("2")},
      {"a node that attaches a document is no built-in table",
       [] {
         TypeSpec t = Registrations();
         // The table name is that of the role array and the parent is the user array, which would
         // break the parent rule. Unlike array 4 in the first case, this one has no basic
         // attribute, so the rule does not apply and the document is accepted.
         t.arrays.push_back(Array({{"id", "4"}, {"previous", "2"}, {"table", "xactrgs_mtch_rlid"}}));
         return t;
       }},
      {"a recorded field refused after its checks leaves no slot",
       [] {
         TypeSpec t = Registrations();
         // head_name is a field that fills a reference slot. The erase value gets it refused, and
         // the runner then checks that nothing of the type is left, so no slot may keep pointing
         // at the discarded field.
         t.Array("1").Field("head_name").attributes.Set("erase", "wipe");
         return t;
       },
       Outcome::kError, 1000153, test_support::FieldTagDetail("1", "head_name")},
      {"a mapped field refused after its checks leaves no slot",
       [] {
         // The built-in documents map no user attributes, so this case builds a small user
         // register of its own, whose login field is mapped through mapp-to-user and then refused
         // for the same erase value.
         TypeSpec t = test_support::Document(
             {{"name", "people"}, {"short", "ppl"}, {"users-register", "true"}},
             {Array({{"id", "1"}, {"distance", "0"}, {"table", "people"}, {"basic", "true"}},
                    {Field({{"name", "pdk"}, {"d-type", "num-key"}}), Field({{"xds-id", "7001"},
                                                                             {"name", "login"},
                                                                             {"x-source", "/ppl/login"},
                                                                             {"d-type", "varc(9)"},
                                                                             {"mapp-to-user", "userid"},
                                                                             {"erase", "wipe"}})})});
         return t;
       },
       Outcome::kError, 1000153, test_support::FieldTagDetail("1", "login")},
      {"registration tables", Registrations},
      {"web-authentication tables", Profiles},
  });
}

// A field of a registration table is recorded only when its array is the
// recorded table, and only once it stays in the tree.
TEST(BuiltInTables, RecordTheFieldsOfRecordedTablesOnly) {
  ReaderFixture reader;
  // This type has a field with the recorded name head_name but in the table copies, with id 7000.
  // It is read in the same call as the registration and stands first, so matching by name alone
  // could pick it up.
  TypeSpec other = Document(
      {{"name", "copies"}, {"short", "cp"}},
      {Array(
          {{"id", "1"}, {"distance", "0"}, {"table", "copies"}, {"basic", "true"}},
          {Field({{"name", "pdk"}, {"d-type", "num-key"}}),
           Field(
               {{"xds-id", "7000"}, {"name", "head_name"}, {"x-source", "/cp/head_name"}, {"d-type", "varc(10)"}})})});
  ASSERT_TRUE(reader.ReadMaster({other, Registrations()}));
  const FieldDefinition* recorded = reader.context().references().Field(ReferencedField::kRegistrationName);
  ASSERT_NE(recorded, nullptr);
  // 5202 is the registration's own head_name; 7000 here would mean the field of copies had been
  // recorded.
  EXPECT_EQ(recorded->id, 5202u);
  // The profile slot also expects a field named head_name, but from rt_xprfl. That type is not
  // loaded, so the slot stays empty even though two fields of that name were read.
  EXPECT_EQ(reader.context().references().Field(ReferencedField::kProfileHeadName), nullptr);
}

}  // namespace
}  // namespace vantorel
