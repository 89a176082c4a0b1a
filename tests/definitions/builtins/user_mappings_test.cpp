// The users register maps its fields to user attributes: each mapping has
// its type rule and its array, an unknown name is a warning that may still
// fix the users area, and the password field is widened to hold the digest
// of the instance's password_hash as hexadecimal text.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "builtins/builtin_case.h"
#include "builtins/users_register_spec.h"
#include "definitions/fields/data_field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "foundation/crypto/digest.h"

namespace vantorel {
namespace {

using test_support::Array;
using test_support::Document;
using test_support::Field;
using test_support::FieldTagDetail;
using test_support::FixedDetail;
using test_support::MappedField;
using test_support::MoveField;
using test_support::Outcome;
using test_support::ReaderFixture;
using test_support::TypeSpec;
using test_support::UsersArray;
using test_support::UsersRegister;

const DataFieldDefinition* FieldNamed(const DocumentType& type, std::u16string_view table, std::u16string_view name) {
  const ArrayDefinition* array = type.arrays_by_table.Find(table);
  if (array == nullptr) return nullptr;
  for (const auto& [id, field] : array->fields) {
    if (field->Name() == name) return static_cast<const DataFieldDefinition*>(field.get());
  }
  return nullptr;
}

TEST(UserMappings, RecordTheMappedFieldsAndTheirAreas) {
  ReaderFixture reader;
  ASSERT_TRUE(reader.ReadMaster({UsersRegister()}));
  EXPECT_TRUE(reader.log().entries.empty());
  const DocumentType& users = *reader.context().FindDocumentType(u"users");
  const DefinitionReferences& references = reader.context().references();
  EXPECT_EQ(reader.context().role_catalog().Type(CatalogType::kUsersRegister), &users);

  EXPECT_EQ(references.Array(ReferencedArray::kUsersArea), users.root_array.get());
  EXPECT_EQ(references.Array(ReferencedArray::kAddRoleArea), users.arrays_by_table.Find(u"rt_users_roles"));
  EXPECT_EQ(references.Array(ReferencedArray::kOAuthIdentityArea), users.arrays_by_table.Find(u"rt_users_oauth"));
  EXPECT_EQ(references.Array(ReferencedArray::kOAuthScopeArea), users.arrays_by_table.Find(u"rt_users_oauth_scope"));

  const struct {
    ReferencedField slot;
    std::u16string_view table;
    std::u16string_view name;
  } mapped[] = {
      {ReferencedField::kUserId, u"rt_users", u"login"},
      {ReferencedField::kPassword, u"rt_users", u"pwd"},
      {ReferencedField::kAddRole, u"rt_users_roles", u"extra_role"},
      {ReferencedField::kOAuthProfile, u"rt_users_oauth", u"profile"},
      {ReferencedField::kOAuthNegative, u"rt_users_oauth", u"negative"},
      {ReferencedField::kOAuthScope, u"rt_users_oauth_scope", u"scope"},
  };
  for (const auto& expected : mapped) {
    const DataFieldDefinition* field = FieldNamed(users, expected.table, expected.name);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(references.Field(expected.slot), field);
    EXPECT_NE(field->role_flags & role_flag::kUserMapped, 0);
  }
  EXPECT_EQ(FieldNamed(users, u"rt_users", u"pdk")->role_flags & role_flag::kUserMapped, 0);
  EXPECT_EQ(references.Field(ReferencedField::kEmail), nullptr);
}

TEST(UserMappings, CheckTheTypeOfEachMapping) {
  const struct {
    const char* mapping;
    const char* d_type;
    bool accepted;
    const char* array = "1";
  } rows[] = {
      {"userid", "char(20)", true},
      {"userid", "varc", true},
      {"userid", "text", false},
      {"userid", "num-key", false},
      {"role", "numb(5)", true},
      {"role", "numb(5,2)", false},
      {"role", "num-key", false},
      {"displayname", "text", false},
      {"email", "varc(100)", true},
      {"p_admin", "bool", true},
      {"p_guest", "numb(1)", false},
      {"p_impersonate", "bool", true},
      {"folder", "text", true},
      {"notes", "text(4000)", true},
      {"phone", "numb(10)", false},
      {"division", "num-key", true},
      {"division", "numb(3)", true},
      {"intid", "numb(3,1)", false},
      {"intid", "varc(5)", false},
      {"sms_auth", "char", true},
      {"sms_auth", "varc(1)", true},
      {"sms_auth", "char(2)", false},
      {"lang", "char(2)", true},
      {"lang", "varc(5)", true},
      {"lang", "char", false},
      {"impersonate", "varc(50)", true},
      {"impersonate", "text", false},
      {"mail_profile", "num-key", true},
      {"mail_profile", "numb(10)", false},
      {"password", "varc(200)", true},
      {"password", "text", false},
      {"add_role", "numb(3)", true, "2"},
      {"add_role", "numb(3,1)", false, "2"},
      {"oauth_profile", "numb(10)", false, "3"},
      {"oauth_negative", "varc(1)", false, "3"},
      {"oauth_scope", "numb(5)", false, "4"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.mapping) + " " + row.d_type);
    TypeSpec type = UsersRegister();
    type.Array(row.array).fields.push_back(MappedField("6100", "probe", row.d_type, row.mapping));
    ReaderFixture reader;
    const bool result = reader.ReadMaster({type});
    EXPECT_EQ(result, row.accepted);
    EXPECT_EQ(reader.error_bit(), !row.accepted);
    if (row.accepted) {
      const auto* probe = static_cast<const DataFieldDefinition*>(reader.context().FindField(6100));
      ASSERT_NE(probe, nullptr);
      EXPECT_NE(probe->role_flags & role_flag::kUserMapped, 0);
      bool recorded = false;
      for (std::size_t i = 0; i <= static_cast<std::size_t>(ReferencedField::kMailProfile); ++i) {
        recorded = recorded || reader.context().references().Field(static_cast<ReferencedField>(i)) == probe;
      }
      EXPECT_TRUE(recorded);
      continue;
    }
    ASSERT_FALSE(reader.log().entries.empty());
    EXPECT_EQ(reader.log().entries.back(), (test_support::DefinitionLog::Entry{1000057, "probe"}));
    reader.ExpectNoTypeLeft();
  }
}

TEST(UserMappings, LieInTheirAreas) {
  test_support::RunBuiltInCases({
      {"add_role directly under the users area", UsersRegister},
      {"add_role one level deeper",
       [] {
         TypeSpec t = UsersRegister();
         MoveField(t, "2", "extra_role", "5");
         return t;
       },
       Outcome::kError, 1000087, FieldTagDetail("5", "extra_role")},
      {"add_role before the users area is fixed",
       [] {
         TypeSpec t = UsersRegister();
         t.Array("1").Field("login").attributes.Erase("mapp-to-user");
         t.Array("1").Field("pwd").attributes.Erase("mapp-to-user");
         return t;
       },
       Outcome::kError, 1000087, FieldTagDetail("2", "extra_role")},
      {"add_role in two arrays",
       [] {
         TypeSpec t = UsersRegister();
         t.arrays.push_back(
             UsersArray("6", "1", "users_more", {MappedField("6010", "other_role", "numb(5)", "add_role")}));
         return t;
       },
       Outcome::kError, 1000032, FieldTagDetail("6", "other_role")},
      {"a users field outside the users area",
       [] {
         TypeSpec t = UsersRegister();
         MoveField(t, "1", "pwd", "2");
         return t;
       },
       Outcome::kError, 1000032, FieldTagDetail("2", "pwd")},
      {"a users field in the add-role area read first",
       [] {
         TypeSpec t = UsersRegister();
         t.Array("1").Field("login").attributes.Erase("mapp-to-user");
         t.Array("1").Field("pwd").attributes.Erase("mapp-to-user");
         t.Array("2").fields.insert(t.Array("2").fields.begin() + 3, MappedField("6010", "mail", "varc(50)", "email"));
         return t;
       },
       Outcome::kError, 1000087, FieldTagDetail("2", "extra_role")},
      {"OAuth identity one level deeper",
       [] {
         TypeSpec t = UsersRegister();
         MoveField(t, "3", "profile", "5");
         MoveField(t, "3", "negative", "5");
         return t;
       },
       Outcome::kError, 1000087, FieldTagDetail("5", "profile")},
      {"OAuth negative flag apart from the profile",
       [] {
         TypeSpec t = UsersRegister();
         t.arrays.push_back(UsersArray("6", "1", "users_more", {}));
         MoveField(t, "3", "negative", "6");
         return t;
       },
       Outcome::kError, 1000032, FieldTagDetail("6", "negative")},
      {"scope directly under the users area",
       [] {
         TypeSpec t = UsersRegister();
         t.arrays.push_back(UsersArray("6", "1", "users_more", {}));
         MoveField(t, "4", "scope", "6");
         return t;
       },
       Outcome::kError, 1000087, FieldTagDetail("6", "scope")},
      {"scope before the OAuth identity",
       [] {
         TypeSpec t = UsersRegister();
         MoveField(t, "4", "scope", "5");
         return t;
       },
       Outcome::kError, 1000087, FieldTagDetail("5", "scope")},
      {"mappings outside the users register are not read",
       [] {
         TypeSpec t = UsersRegister();
         t.attributes.Erase("users-register");
         MoveField(t, "2", "extra_role", "5");
         return t;
       }},
      {"mappings in a meta array are not read",
       [] {
         TypeSpec t = UsersRegister();
         t.Array("5").attributes.Set("meta", "true");
         t.Array("5").fields.push_back(MappedField("6010", "stray", "varc(5)", "userid"));
         return t;
       }},
  });
}

TEST(UserMappings, UnknownNamesAreIgnoredButFixTheUsersArea) {
  test_support::RunBuiltInCases({
      {"unknown name in the users area",
       [] {
         TypeSpec t = UsersRegister();
         t.Array("1").fields.push_back(MappedField("6010", "nick", "varc(20)", "nickname"));
         return t;
       },
       Outcome::kWarning, 1000058, FixedDetail("nick")},
      {"unknown name in another array once the users area is fixed",
       [] {
         TypeSpec t = UsersRegister();
         t.Array("5").fields.push_back(MappedField("6010", "nick", "varc(20)", "nickname"));
         return t;
       },
       Outcome::kWarning, 1000058, FixedDetail("nick")},
      {"empty name",
       [] {
         TypeSpec t = UsersRegister();
         t.Array("5").fields.push_back(MappedField("6010", "nick", "varc(20)", ""));
         return t;
       }},
  });

  // A small register: two arrays under the root, the unknown name in the
  // first, the login in the second.
  const auto two_arrays = [](bool with_unknown) {
    return Document({{"name", "people"}, {"short", "ppl"}, {"users-register", "true"}},
                    {Array({{"id", "1"}, {"distance", "0"}, {"table", "people"}, {"basic", "true"}},
                           {Field({{"name", "pdk"}, {"d-type", "num-key"}})}),
                     UsersArray("2", "1", "people_a",
                                with_unknown ? std::vector{MappedField("6020", "nick", "varc(9)", "nickname")}
                                             : std::vector<test_support::FieldSpec>{}),
                     UsersArray("3", "1", "people_b", {MappedField("6021", "login", "varc(9)", "userid")})});
  };
  {
    SCOPED_TRACE("unknown name read first");
    ReaderFixture reader;
    TypeSpec type = two_arrays(true);
    EXPECT_FALSE(reader.ReadMaster({type}));
    ASSERT_EQ(reader.log().entries.size(), 2u);
    EXPECT_EQ(reader.log().entries[0], (test_support::DefinitionLog::Entry{1000058, "nick"}));
    EXPECT_EQ(reader.log().entries[1],
              (test_support::DefinitionLog::Entry{1000032, test_support::FieldTag(type, "3", "login")}));
    reader.ExpectNoTypeLeft();
  }
  {
    SCOPED_TRACE("without the unknown name");
    ReaderFixture reader;
    ASSERT_TRUE(reader.ReadMaster({two_arrays(false)}));
    EXPECT_EQ(reader.context().references().Array(ReferencedArray::kUsersArea),
              reader.context().FindDocumentType(u"people")->arrays_by_table.Find(u"rt_people_b"));
  }
}

TEST(UserMappings, ShortPasswordFieldHoldsTheDigestText) {
  const struct {
    const char* name;
    std::optional<NSquemot::DigestType> digest;  // none: the default
    const char* d_type;
    std::uint32_t length;
    bool warned;
  } rows[] = {
      {"crc64, 10 characters", NSquemot::kDigestCrc64, "varc(10)", 16, true},
      {"crc64, 16 characters", NSquemot::kDigestCrc64, "varc(16)", 16, false},
      {"crc64, fixed 40 characters", NSquemot::kDigestCrc64, "char(40)", 40, false},
      {"crc64, fixed 1 character", NSquemot::kDigestCrc64, "char", 16, true},
      {"crc32, 7 characters", NSquemot::kDigestCrc32, "varc(7)", 8, true},
      {"default, 10 characters", std::nullopt, "varc(10)", 128, true},
      {"default, 127 characters", std::nullopt, "varc(127)", 128, true},
      {"default, 128 characters", std::nullopt, "varc(128)", 128, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ReaderFixture reader;
    if (row.digest) reader.settings().password_hash = *row.digest;
    TypeSpec type = UsersRegister();
    type.Array("1").Field("pwd").attributes.Set("d-type", row.d_type);
    ASSERT_TRUE(reader.ReadMaster({type}));
    EXPECT_FALSE(reader.error_bit());
    const auto* password =
        static_cast<const DataFieldDefinition*>(reader.context().references().Field(ReferencedField::kPassword));
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->length, row.length);
    if (row.warned) {
      ASSERT_EQ(reader.log().entries.size(), 1u);
      EXPECT_EQ(reader.log().entries[0], (test_support::DefinitionLog::Entry{1000140, std::to_string(row.length)}));
    } else {
      EXPECT_TRUE(reader.log().entries.empty());
    }
  }
}

}  // namespace
}  // namespace vantorel
