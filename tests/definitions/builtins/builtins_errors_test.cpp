// One small document per numbered message of the built-in definitions and
// the user mappings: the message, its detail, the call's answer, the error
// bit, and after a refused master call that nothing of the type is left in
// any registry, slot or reference.
#include <gtest/gtest.h>

#include "builtins/builtin_case.h"
#include "builtins/users_register_spec.h"

namespace vantorel {
namespace {

using test_support::Array;
using test_support::BuiltInDocument;
using test_support::DocumentTag;
using test_support::FieldTagDetail;
using test_support::FixedDetail;
using test_support::MappedField;
using test_support::MoveField;
using test_support::Outcome;
using test_support::ReaderFixture;
using test_support::RemoveField;
using test_support::TypeSpec;
using test_support::UsersArray;
using test_support::UsersRegister;

TEST(BuiltInErrors, EveryMessage) {
  test_support::RunBuiltInCases({
      {"1000032 user field outside the users area",
       [] {
         TypeSpec t = UsersRegister();
         MoveField(t, "1", "pwd", "3");
         return t;
       },
       Outcome::kError, 1000032, FieldTagDetail("3", "pwd")},
      {"1000057 role with decimals",
       [] {
         TypeSpec t = UsersRegister();
         t.Array("1").fields.push_back(MappedField("6010", "rank", "numb(5,2)", "role"));
         return t;
       },
       Outcome::kError, 1000057, FixedDetail("rank")},
      {"1000058 unknown mapping",
       [] {
         TypeSpec t = UsersRegister();
         t.Array("1").fields.push_back(MappedField("6010", "nick", "varc(20)", "nickname"));
         return t;
       },
       Outcome::kWarning, 1000058, FixedDetail("nick")},
      {"1000065 OAuth registrations as users register",
       [] {
         TypeSpec t = BuiltInDocument("x_oauth_registr");
         t.attributes.Set("users-register", "true");
         return t;
       },
       Outcome::kError, 1000065, [](TypeSpec& t) { return DocumentTag(t); }},
      {"1000066 mail signature too short",
       [] {
         TypeSpec t = BuiltInDocument("x_mail_profile");
         t.Array("1").Field("smtp_sgnn").attributes.Set("d-type", "varc(31)");
         return t;
       },
       Outcome::kError, 1000066, FieldTagDetail("1", "smtp_sgnn")},
      {"1000067 mail profiles without folders",
       [] {
         TypeSpec t = BuiltInDocument("x_mail_profile");
         t.arrays.pop_back();
         return t;
       },
       Outcome::kError, 1000067, FixedDetail("Mail")},
      {"1000069 OAuth scopes without their value",
       [] {
         TypeSpec t = BuiltInDocument("x_oauth_registr");
         RemoveField(t.Array("2"), "vl_");
         return t;
       },
       Outcome::kError, 1000069, FixedDetail("xoathr_scps_scp")},
      {"1000087 add_role one level deeper",
       [] {
         TypeSpec t = UsersRegister();
         MoveField(t, "2", "extra_role", "5");
         return t;
       },
       Outcome::kError, 1000087, FieldTagDetail("5", "extra_role")},
      {"1000124 registration users under the wrong parent",
       [] {
         TypeSpec t = BuiltInDocument("x_action_registr");
         t.Array("2").attributes.Set("previous", "3");
         return t;
       },
       Outcome::kError, 1000124, test_support::ArrayTagDetail("2")},
      {"1000140 short password field",
       [] {
         TypeSpec t = UsersRegister();
         t.Array("1").Field("pwd").attributes.Set("d-type", "varc(10)");
         return t;
       },
       Outcome::kWarning, 1000140, FixedDetail("128")},
      {"1000156 profile parameters under the wrong parent",
       [] {
         TypeSpec t = BuiltInDocument("x_web_auth_profile");
         t.Array("4").attributes.Set("previous", "7");
         return t;
       },
       Outcome::kError, 1000156, test_support::ArrayTagDetail("4")},
  });
}

// A refused type takes back what an earlier part of it recorded, while the
// types read before it keep theirs.
TEST(BuiltInErrors, RefusedTypeLeavesTheEarlierTypesAlone) {
  // The users register fails late, after its users area, add-role area,
  // OAuth-identity area and their fields were recorded.
  TypeSpec users = UsersRegister();
  users.arrays.push_back(UsersArray("6", "1", "users_more", {}));
  MoveField(users, "4", "scope", "6");
  ReaderFixture fresh;
  std::vector<TypeSpec> types = test_support::BuiltInDocuments();
  types.push_back(users);
  EXPECT_FALSE(fresh.ReadMaster(types));
  EXPECT_EQ(fresh.log().entries.back().id, 1000087u);
  EXPECT_EQ(fresh.context().document_types().size(), 4u);
  EXPECT_EQ(fresh.context().FindDocumentType(u"users"), nullptr);
  const DefinitionReferences& references = fresh.context().references();
  for (const ReferencedArray slot : {ReferencedArray::kUsersArea, ReferencedArray::kAddRoleArea,
                                     ReferencedArray::kOAuthIdentityArea, ReferencedArray::kOAuthScopeArea}) {
    EXPECT_EQ(references.Array(slot), nullptr) << static_cast<int>(slot);
  }
  for (std::size_t i = 0; i <= static_cast<std::size_t>(ReferencedField::kMailProfile); ++i) {
    EXPECT_EQ(references.Field(static_cast<ReferencedField>(i)), nullptr) << i;
  }
  EXPECT_EQ(fresh.context().role_catalog().Type(CatalogType::kUsersRegister), nullptr);
  EXPECT_NE(references.Array(ReferencedArray::kMailProfileRoot), nullptr);
  EXPECT_NE(references.Field(ReferencedField::kOAuthClientId), nullptr);
  EXPECT_NE(fresh.context().role_catalog().Array(CatalogArray::kXprfl), nullptr);
}

}  // namespace
}  // namespace vantorel
