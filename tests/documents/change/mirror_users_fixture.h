#pragma once
// A hand-built users type and a hand-filled user table for the users mirror
// of an applied change, with a user manager over the table that this thread
// read-holds as a bound request holds it.
//
//   users (rt_users, the request's element itself)
//     pdk, userid, role, displayname, notes, password, mail_profile,
//     division, intid, sms_auth, lang (not mirrored), xc_del, xc_arch,
//     righta ... one boolean per user right, in the order of the rights
//   +- additional roles (rt_users_roles: psk, tak, tdk, add_role)
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "definitions/definition_references.h"
#include "document_fixture.h"
#include "foundation/crypto/digest.h"
#include "foundation/crypto/password_hash.h"
#include "user_fakes.h"
#include "users/user_entry.h"
#include "users/user_manager.h"
#include "users/user_table.h"

namespace vantorel::test_support {

inline const NSquemot::DigestType kMirrorDigest = NSquemot::DigestTypeOf(EVP_sha256());
inline constexpr uint16_t kMirrorRoleCount = 3;
inline constexpr int64_t kMirrorAlice = 1;  // the caller where a request is bound
inline constexpr int64_t kMirrorBob = 2;

class MirrorUserContext : public FakeUserContext {
 public:
  NSquemot::DigestType UsersPasswordDigest() const override { return kMirrorDigest; }
};

// Rights as the load binds them, each with the attribute of its field.
inline constexpr ReferencedField kMirrorRightAttributes[kUserRightCount] = {
    ReferencedField::kPAdmin,   ReferencedField::kPPower,     ReferencedField::kPDb,
    ReferencedField::kPStat,    ReferencedField::kPGuest,     ReferencedField::kPImport,
    ReferencedField::kPExport,  ReferencedField::kPUnlock,    ReferencedField::kPLive,
    ReferencedField::kPManage,  ReferencedField::kPEfiles,    ReferencedField::kPPubsaves,
    ReferencedField::kPFimport, ReferencedField::kPDorequest, ReferencedField::kPDoaction,
    ReferencedField::kPRepeat,  ReferencedField::kPPubloads,  ReferencedField::kPImpersonate};

// The users type: the users area as its root with a field per mirrored
// attribute (and the language, which is not mirrored), a deleted flag and
// the additional-roles array.
struct MirrorUsersType {
  MirrorUsersType() : builder(test, u"users") {
    test.settings().password_hash = kMirrorDigest;
    root = &builder.Root(100, u"rt_users");
    pdk = &KeyField(builder, *root, 110, u"pdk");
    login = &Mapped(ReferencedField::kUserId, TypedField(builder, *root, 111, u"userid", data_type::kVarc, 50));
    role = &Mapped(ReferencedField::kRole, TypedField(builder, *root, 112, u"role", data_type::kNumb, 5));
    display =
        &Mapped(ReferencedField::kDisplayName, TypedField(builder, *root, 113, u"displayname", data_type::kVarc, 100));
    notes = &Mapped(ReferencedField::kNotes, TypedField(builder, *root, 114, u"notes", data_type::kVarc, 100));
    password = &Mapped(ReferencedField::kPassword, TypedField(builder, *root, 115, u"password", data_type::kVarc, 128));
    mail_profile =
        &Mapped(ReferencedField::kMailProfile, TypedField(builder, *root, 116, u"mail_profile", data_type::kNumKey));
    mail_profile->option_flags |= option_flag::kNullable;
    division = &Mapped(ReferencedField::kDivision, TypedField(builder, *root, 117, u"division", data_type::kNumKey));
    division->option_flags |= option_flag::kNullable;
    internal_id = &Mapped(ReferencedField::kIntId, TypedField(builder, *root, 118, u"intid", data_type::kNumKey));
    sms_auth = &Mapped(ReferencedField::kSmsAuth, TypedField(builder, *root, 119, u"sms_auth", data_type::kChar, 1));
    language = &Mapped(ReferencedField::kLang, TypedField(builder, *root, 120, u"lang", data_type::kVarc, 5));
    deleted = &TypedField(builder, *root, 121, u"xc_del", data_type::kBool);
    deleted->system_flags |= system_flag::kDeleted;
    archived = &TypedField(builder, *root, 122, u"xc_arch", data_type::kBool);
    archived->system_flags |= system_flag::kArchived;
    for (std::size_t r = 0; r < kUserRightCount; ++r) {
      rights[r] = &Mapped(kMirrorRightAttributes[r],
                          TypedField(builder, *root, static_cast<uint32_t>(130 + r),
                                     u"right" + std::u16string(1, static_cast<char16_t>(u'a' + r)), data_type::kBool));
    }

    roles = &builder.Array(*root, 101, u"rt_users_roles");
    role_psk = &KeyField(builder, *roles, 160, u"psk");
    OwnerKeyField(builder, *roles, 161, u"tak");
    OwnerKeyField(builder, *roles, 162, u"tdk");
    add_role = &Mapped(ReferencedField::kAddRole, TypedField(builder, *roles, 163, u"add_role", data_type::kNumb, 5));
    add_role->option_flags |= option_flag::kNullable;

    DefinitionReferences& references = test.context().references();
    references.Array(ReferencedArray::kUsersArea) = root;
    references.Array(ReferencedArray::kAddRoleArea) = roles;
    document_type = &builder.Register();
  }

  DataFieldDefinition& Mapped(ReferencedField attribute, DataFieldDefinition& field) {
    test.context().references().Field(attribute) = &field;
    return field;
  }

  TestContext test{kMirrorRoleCount};
  ModelBuilder builder;
  DocumentType* document_type;
  ArrayDefinition* root;
  DataFieldDefinition* pdk;
  DataFieldDefinition* login;
  DataFieldDefinition* role;
  DataFieldDefinition* display;
  DataFieldDefinition* notes;
  DataFieldDefinition* password;
  DataFieldDefinition* mail_profile;
  DataFieldDefinition* division;
  DataFieldDefinition* internal_id;
  DataFieldDefinition* sms_auth;
  DataFieldDefinition* language;
  DataFieldDefinition* deleted;
  DataFieldDefinition* archived;
  DataFieldDefinition* rights[kUserRightCount];
  ArrayDefinition* roles;
  DataFieldDefinition* role_psk;
  DataFieldDefinition* add_role;
};

// alice (1), bob (2) and carol (3): the login names as a load files them,
// display names of up to 8 units, notes of up to 10, no mail profile.
inline std::unique_ptr<UserTable> MirrorUsersTable() {
  UserTextLengths lengths = HandLengths();
  lengths[static_cast<std::size_t>(UserText::kDisplayName)] = 8;
  lengths[static_cast<std::size_t>(UserText::kNotes)] = 10;
  lengths[static_cast<std::size_t>(UserText::kLanguage)] = 5;
  const std::u16string names[] = {u"alice", u"bob", u"carol"};
  auto table = std::make_unique<UserTable>(3, lengths, NSquemot::PasswordHashSize(kMirrorDigest));
  UserColumns& columns = table->columns();
  for (std::size_t row = 0; row < 3; ++row) {
    columns.keys[row] = static_cast<int64_t>(row + 1);
    columns.roles[row] = 1;
    columns.divisions[row] = 1;
    columns.mail_profiles[row] = kNoMailProfile;
    PutUserText(columns, UserText::kLoginName, row, names[row]);
    PutUserText(columns, UserText::kDisplayName, row, u"Before");
    PutUserText(columns, UserText::kLanguage, row, u"cs");
  }
  table->BuildEntries(kMirrorRoleCount, {}, {});
  return table;
}

// A user manager over MirrorUsersTable with the recording web server and mail
// service, read-held by this thread as a bound request holds it; the
// caller's own entry (alice's) read-held too when `bound_caller`.
struct MirrorUsers {
  explicit MirrorUsers(bool bound_caller = false) {
    context.web = &web;
    context.mail = &mail;
    context.role_count = kMirrorRoleCount;
    context.digest_size = NSquemot::PasswordHashSize(kMirrorDigest);
    manager = std::make_unique<UserManager>(context);
    manager->ReplaceTable(MirrorUsersTable());
    manager->LockRead();
    if (bound_caller) {
      caller = manager->FindUserByKey(kMirrorAlice);
      caller->LockRead();
    }
  }
  ~MirrorUsers() {
    if (caller != nullptr) caller->UnlockRead();
    manager->UnlockRead();
  }
  UserEntry& Entry(int64_t key) const { return *manager->FindUserByKey(key); }

  FakeWebServer web;
  FakeMailSync mail;
  MirrorUserContext context;
  std::unique_ptr<UserManager> manager;
  UserEntry* caller = nullptr;
};

}  // namespace vantorel::test_support
