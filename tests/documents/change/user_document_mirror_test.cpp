// The users mirror of an applied change over a hand-built users type and a
// hand-filled user table: what each changed field leaves in the cached
// entry, when a reload is asked for instead, and that the entry is free
// again on every way out, also while other threads use it.
#include "documents/change/user_document_mirror.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "definitions/definition_references.h"
#include "document_fixture.h"
#include "documents/field_value.h"
#include "documents/node_record.h"
#include "documents/save/save_outputs.h"
#include "foundation/crypto/digest.h"
#include "foundation/crypto/password_hash.h"
#include "foundation/identity/request_context.h"
#include "password_test_digests.h"
#include "user_fakes.h"
#include "users/user_manager.h"

namespace vantorel {
namespace {

const NSquemot::DigestType kMirrorDigest = NSquemot::DigestTypeOf(EVP_sha256());
constexpr uint16_t kMirrorRoleCount = 3;
constexpr int64_t kMirrorAlice = 1;  // the caller in the tests that need one
constexpr int64_t kMirrorBob = 2;

class MirrorUserContext : public test_support::FakeUserContext {
 public:
  NSquemot::DigestType UsersPasswordDigest() const override { return kMirrorDigest; }
};

// Rights as the load binds them, each with the attribute of its field.
constexpr ReferencedField kMirrorRightAttributes[kUserRightCount] = {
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
    pdk = &test_support::KeyField(builder, *root, 110, u"pdk");
    login = &Mapped(ReferencedField::kUserId,
                    test_support::TypedField(builder, *root, 111, u"userid", data_type::kVarc, 50));
    role = &Mapped(ReferencedField::kRole, test_support::TypedField(builder, *root, 112, u"role", data_type::kNumb, 5));
    display = &Mapped(ReferencedField::kDisplayName,
                      test_support::TypedField(builder, *root, 113, u"displayname", data_type::kVarc, 100));
    notes = &Mapped(ReferencedField::kNotes,
                    test_support::TypedField(builder, *root, 114, u"notes", data_type::kVarc, 100));
    password = &Mapped(ReferencedField::kPassword,
                       test_support::TypedField(builder, *root, 115, u"password", data_type::kVarc, 128));
    mail_profile = &Mapped(ReferencedField::kMailProfile,
                           test_support::TypedField(builder, *root, 116, u"mail_profile", data_type::kNumKey));
    mail_profile->option_flags |= option_flag::kNullable;
    division = &Mapped(ReferencedField::kDivision,
                       test_support::TypedField(builder, *root, 117, u"division", data_type::kNumKey));
    division->option_flags |= option_flag::kNullable;
    internal_id =
        &Mapped(ReferencedField::kIntId, test_support::TypedField(builder, *root, 118, u"intid", data_type::kNumKey));
    sms_auth = &Mapped(ReferencedField::kSmsAuth,
                       test_support::TypedField(builder, *root, 119, u"sms_auth", data_type::kChar, 1));
    language =
        &Mapped(ReferencedField::kLang, test_support::TypedField(builder, *root, 120, u"lang", data_type::kVarc, 5));
    deleted = &test_support::TypedField(builder, *root, 121, u"xc_del", data_type::kBool);
    deleted->system_flags |= system_flag::kDeleted;
    archived = &test_support::TypedField(builder, *root, 122, u"xc_arch", data_type::kBool);
    archived->system_flags |= system_flag::kArchived;
    for (std::size_t r = 0; r < kUserRightCount; ++r) {
      rights[r] = &Mapped(
          kMirrorRightAttributes[r],
          test_support::TypedField(builder, *root, static_cast<uint32_t>(130 + r),
                                   u"right" + std::u16string(1, static_cast<char16_t>(u'a' + r)), data_type::kBool));
    }

    roles = &builder.Array(*root, 101, u"rt_users_roles");
    role_psk = &test_support::KeyField(builder, *roles, 160, u"psk");
    test_support::OwnerKeyField(builder, *roles, 161, u"tak");
    test_support::OwnerKeyField(builder, *roles, 162, u"tdk");
    add_role = &Mapped(ReferencedField::kAddRole,
                       test_support::TypedField(builder, *roles, 163, u"add_role", data_type::kNumb, 5));
    add_role->option_flags |= option_flag::kNullable;

    DefinitionReferences& references = test.context().references();
    references.Array(ReferencedArray::kUsersArea) = root;
    references.Array(ReferencedArray::kAddRoleArea) = roles;
    builder.Register();
  }

  DataFieldDefinition& Mapped(ReferencedField attribute, DataFieldDefinition& field) {
    test.context().references().Field(attribute) = &field;
    return field;
  }

  test_support::TestContext test{kMirrorRoleCount};
  test_support::ModelBuilder builder;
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
std::unique_ptr<UserTable> MirrorUsersTable() {
  UserTextLengths lengths = test_support::HandLengths();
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
    test_support::PutUserText(columns, UserText::kLoginName, row, names[row]);
    test_support::PutUserText(columns, UserText::kDisplayName, row, u"Before");
    test_support::PutUserText(columns, UserText::kLanguage, row, u"cs");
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

  test_support::FakeWebServer web;
  test_support::FakeMailSync mail;
  MirrorUserContext context;
  std::unique_ptr<UserManager> manager;
  UserEntry* caller = nullptr;
};

// The users document of `key` as loaded (not new), with no roles.
std::unique_ptr<ItemRecord> MirrorLoadedUser(const MirrorUsersType& type, int64_t key) {
  auto record = std::make_unique<ItemRecord>(nullptr, *type.root, nullptr, ItemRecord::WithValues{});
  record->Value(*type.pdk)->SetInt64(key);
  record->ClearChanged();
  return record;
}

// A role row under `user` holding `role` (none: null); loaded unless `is_new`.
ItemRecord& MirrorAddRoleRow(const MirrorUsersType& type, ItemRecord& user, int64_t key, std::optional<int64_t> role,
                             bool is_new = false) {
  auto row = std::make_unique<ItemRecord>(nullptr, *type.roles, &user, ItemRecord::WithValues{});
  row->Value(*type.role_psk)->SetInt64(key);
  if (role) {
    row->Value(*type.add_role)->SetInt64(*role);
  } else {
    row->Value(*type.add_role)->SetNull();
  }
  if (!is_new) row->ClearChanged();
  ItemRecord& added = *row;
  user.ChildSetOf(*type.roles).Add(key, std::move(row));
  return added;
}

// Parses `text` (none: the element is absent) into the record's value of
// `field` as the change XML's field pass does, then mirrors it.
bool MirrorApplyField(UserDocumentMirror& mirror, ItemRecord& record, const FieldDefinition& field,
                      std::optional<std::u16string> text) {
  FieldValue& value = *record.Value(field);
  const QString parsed = text ? QString::fromStdU16String(*text) : QString();
  EXPECT_TRUE(value.ParseQString(parsed, false));
  return mirror.MirrorField(field, value);
}

bool MirrorEntryFreeForAnotherThread(UserEntry& entry) {
  std::atomic<bool> taken{false};
  std::thread other([&] {
    if (entry.TryLockWrite()) {
      taken = true;
      (void)entry.UnlockWrite();
    }
  });
  other.join();
  return taken.load();
}

TEST(UserDocumentMirrorTest, ChangedFieldsLandInTheEntryAsAReloadWouldReadThem) {
  using Check = std::function<void(const UserEntry&)>;
  struct Case {
    const char* name;
    DataFieldDefinition* MirrorUsersType::*field;
    std::optional<std::u16string> text;
    Check check;
    uint8_t flags;
    bool reload;
    std::vector<std::string> web_events;
  };
  constexpr uint8_t kChanged = kSaveUserChanged;
  const Case cases[] = {
      {"role", &MirrorUsersType::role, u"3", [](const UserEntry& e) { EXPECT_EQ(e.role(), 3); }, kChanged, false, {}},
      {"role 0 is kept as 1",
       &MirrorUsersType::role,
       u"0",
       [](const UserEntry& e) { EXPECT_EQ(e.role(), 1); },
       kChanged,
       false,
       {}},
      {"text cut to the column",
       &MirrorUsersType::display,
       u"Jan Novotny",
       [](const UserEntry& e) { EXPECT_EQ(e.Text(UserText::kDisplayName), u"Jan Novo"); },
       kChanged,
       false,
       {}},
      {"blanks left by the cut go",
       &MirrorUsersType::display,
       u"Jan      Novotny",
       [](const UserEntry& e) { EXPECT_EQ(e.Text(UserText::kDisplayName), u"Jan"); },
       kChanged,
       false,
       {}},
      {"trailing blanks go",
       &MirrorUsersType::notes,
       u"abc   ",
       [](const UserEntry& e) { EXPECT_EQ(e.Text(UserText::kNotes), u"abc"); },
       kChanged,
       false,
       {}},
      {"division",
       &MirrorUsersType::division,
       u"7",
       [](const UserEntry& e) { EXPECT_EQ(e.division(), 7); },
       kChanged,
       false,
       {}},
      {"null division reads as 1",
       &MirrorUsersType::division,
       std::nullopt,
       [](const UserEntry& e) { EXPECT_EQ(e.division(), 1); },
       kChanged,
       false,
       {}},
      {"internal id",
       &MirrorUsersType::internal_id,
       u"-42",
       [](const UserEntry& e) { EXPECT_EQ(e.internal_id(), -42); },
       kChanged,
       false,
       {}},
      {"mail profile",
       &MirrorUsersType::mail_profile,
       u"5",
       [](const UserEntry& e) { EXPECT_EQ(e.mail_profile(), 5); },
       kChanged,
       false,
       {}},
      {"null mail profile is the load's none",
       &MirrorUsersType::mail_profile,
       std::nullopt,
       [](const UserEntry& e) { EXPECT_EQ(e.mail_profile(), kNoMailProfile); },
       kChanged,
       false,
       {}},
      {"cleared mail profile link stores 0",
       &MirrorUsersType::mail_profile,
       u"0",
       [](const UserEntry& e) { EXPECT_EQ(e.mail_profile(), 0); },
       kChanged,
       false,
       {}},
      {"sms mode closes the sessions",
       &MirrorUsersType::sms_auth,
       u"S",
       [](const UserEntry& e) { EXPECT_EQ(e.sms_auth(), u'S'); },
       kChanged,
       false,
       {"close 2"}},
      {"language is not mirrored",
       &MirrorUsersType::language,
       u"en",
       [](const UserEntry& e) { EXPECT_EQ(e.Text(UserText::kLanguage), u"cs"); },
       0,
       false,
       {}},
      {"deleted user reloads",
       &MirrorUsersType::deleted,
       u"true",
       [](const UserEntry& e) { EXPECT_EQ(e.login_name(), u"bob"); },
       0,
       true,
       {}},
      {"archived user reloads",
       &MirrorUsersType::archived,
       u"TRUE",
       [](const UserEntry& e) { EXPECT_EQ(e.login_name(), u"bob"); },
       0,
       true,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MirrorUsersType type;
    MirrorUsers users;
    SaveOutputs outputs;
    bool reload = false;
    std::unique_ptr<ItemRecord> bob = MirrorLoadedUser(type, kMirrorBob);
    {
      UserDocumentMirror mirror(users.manager.get(), nullptr, outputs, reload);
      mirror.Watch(*bob);
      ASSERT_EQ(mirror.entry(), &users.Entry(kMirrorBob));
      EXPECT_TRUE(MirrorApplyField(mirror, *bob, *(type.*c.field), c.text));
      mirror.Finish(*bob);
      EXPECT_EQ(mirror.entry(), nullptr);
    }
    c.check(users.Entry(kMirrorBob));
    EXPECT_EQ(outputs.flags, c.flags);
    EXPECT_EQ(outputs.user_changes, c.flags != 0 ? kSaveUsersListChanged : 0);
    EXPECT_EQ(reload, c.reload);
    EXPECT_EQ(users.web.Events(), c.web_events);
    EXPECT_TRUE(outputs.password_changes.empty());
    EXPECT_TRUE(MirrorEntryFreeForAnotherThread(users.Entry(kMirrorBob)));
  }
}

TEST(UserDocumentMirrorTest, EachRightIsStoredAndOnlyTheLiveRightCountsAsALiveChange) {
  for (std::size_t r = 0; r < kUserRightCount; ++r) {
    SCOPED_TRACE(r);
    MirrorUsersType type;
    MirrorUsers users;
    SaveOutputs outputs;
    bool reload = false;
    std::unique_ptr<ItemRecord> bob = MirrorLoadedUser(type, kMirrorBob);
    UserDocumentMirror mirror(users.manager.get(), nullptr, outputs, reload);
    mirror.Watch(*bob);
    ASSERT_TRUE(MirrorApplyField(mirror, *bob, *type.rights[r], u"true"));
    for (std::size_t other = 0; other < kUserRightCount; ++other) {
      EXPECT_EQ(users.Entry(kMirrorBob).HasRight(other), other == r) << other;
    }
    const bool live = r == kRightLive;
    EXPECT_EQ(outputs.flags, live ? kSaveLiveRightChanged : kSaveUserChanged);
    EXPECT_EQ(outputs.user_changes, live ? 0 : kSaveUsersListChanged);
    ASSERT_TRUE(MirrorApplyField(mirror, *bob, *type.rights[r], u"0"));
    EXPECT_FALSE(users.Entry(kMirrorBob).HasRight(r));
    EXPECT_FALSE(reload);
  }
}

TEST(UserDocumentMirrorTest, LoginNameIsRefiledOnlyUnderTheManagersWriteLock) {
  struct Case {
    const char* name;
    std::u16string text;
    bool second_manager_hold;  // another request is bound: no upgrade
    const char16_t* finds_bob;
    const char16_t* finds_nobody;
    bool reload;
  };
  const Case cases[] = {
      {"renamed", u"Robert.B  ", false, u"robert.b", u"bob", false},
      {"cut to the column", u"Bartholomew-Longname", false, u"bartholomew-long", u"bob", false},
      {"manager busy", u"robert", true, u"bob", u"robert", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MirrorUsersType type;
    MirrorUsers users;
    if (c.second_manager_hold) users.manager->AddReadHold();
    SaveOutputs outputs;
    bool reload = false;
    std::unique_ptr<ItemRecord> bob = MirrorLoadedUser(type, kMirrorBob);
    {
      UserDocumentMirror mirror(users.manager.get(), nullptr, outputs, reload);
      mirror.Watch(*bob);
      EXPECT_TRUE(MirrorApplyField(mirror, *bob, *type.login, c.text));
      mirror.Finish(*bob);
    }
    EXPECT_EQ(users.manager->FindByLoginName(c.finds_bob), &users.Entry(kMirrorBob));
    EXPECT_EQ(users.manager->FindByLoginName(c.finds_nobody), nullptr);
    EXPECT_EQ(users.manager->FindByLoginName(u"alice"), &users.Entry(kMirrorAlice));
    EXPECT_EQ(reload, c.reload);
    EXPECT_EQ(outputs.flags, c.reload ? 0 : kSaveUserChanged);
    if (c.second_manager_hold) users.manager->UnlockRead();
    EXPECT_EQ(users.manager->ReaderCounter(), 2) << "back to the request's read hold";
  }
}

TEST(UserDocumentMirrorTest, LoginNameOfAnotherUserIsLeftToTheReload) {
  MirrorUsersType type;
  MirrorUsers users;
  SaveOutputs outputs;
  bool reload = false;
  std::unique_ptr<ItemRecord> bob = MirrorLoadedUser(type, kMirrorBob);
  UserDocumentMirror mirror(users.manager.get(), nullptr, outputs, reload);
  mirror.Watch(*bob);
  EXPECT_TRUE(MirrorApplyField(mirror, *bob, *type.login, u"Carol"));
  EXPECT_TRUE(reload);
  EXPECT_EQ(users.manager->FindByLoginName(u"carol"), &users.Entry(3)) << "the user who has the name keeps it";
}

TEST(UserDocumentMirrorTest, WatchHoldsTheSavedUserOrAsksForAReload) {
  struct Case {
    const char* name;
    int64_t key;
    bool is_new;
    bool reload_before;
    bool bound_caller;
    bool held;
  };
  const Case cases[] = {
      {"another user", kMirrorBob, false, false, false, true},
      {"the caller's own entry", kMirrorAlice, false, false, true, true},
      {"a user not cached", 99, false, false, false, false},
      {"a new user", kMirrorBob, true, false, false, false},
      {"a reload already asked for", kMirrorBob, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MirrorUsersType type;
    MirrorUsers users(c.bound_caller);
    SaveOutputs outputs;
    bool reload = c.reload_before;
    auto user = std::make_unique<ItemRecord>(nullptr, *type.root, nullptr, ItemRecord::WithValues{});
    user->Value(*type.pdk)->SetInt64(c.key);
    if (!c.is_new) user->ClearChanged();
    UserEntry* entry = users.manager->FindUserByKey(c.key);
    {
      UserDocumentMirror mirror(users.manager.get(), users.caller, outputs, reload);
      mirror.Watch(*user);
      EXPECT_EQ(mirror.entry() != nullptr, c.held);
      EXPECT_EQ(mirror.watching(), c.held);
      EXPECT_EQ(reload, !c.held);
      if (c.held) {
        EXPECT_TRUE(entry->IsWriteLockedByMe());
        EXPECT_TRUE(MirrorApplyField(mirror, *user, *type.notes, u"seen"));
      } else {
        EXPECT_TRUE(MirrorApplyField(mirror, *user, *type.notes, u"unseen"));
        if (entry != nullptr) {
          EXPECT_EQ(entry->Text(UserText::kNotes), u"") << "nothing mirrored";
        }
      }
      mirror.Finish(*user);
    }
    if (entry == nullptr) continue;
    EXPECT_FALSE(entry->IsWriteLockedByMe());
    EXPECT_EQ(entry->ReaderCounter(), c.bound_caller ? 2 : 0) << "the caller's own goes back to its read hold";
    if (!c.bound_caller) {
      EXPECT_TRUE(MirrorEntryFreeForAnotherThread(*entry));
    }
  }
}

TEST(UserDocumentMirrorTest, AnAttachedRecordShowingAUserIsMirroredThroughItsTarget) {
  MirrorUsersType type;
  // A team document whose root shows its leader, a user, through fdk1.
  test_support::ModelBuilder teams(type.test, u"team");
  ArrayDefinition& team_root = teams.Root(200, u"rt_team");
  test_support::KeyField(teams, team_root, 210, u"pdk");
  DataFieldDefinition& leader_key = test_support::TypedField(teams, team_root, 211, u"fdk1", data_type::kNumKey);
  leader_key.role_flags |= role_flag::kForeignKey;
  AttachedDocumentDefinition& leader = teams.Attached(team_root, 201);
  leader.target = type.root;
  leader.key_field = &leader_key;
  AttachedFieldDefinition& leader_role = teams.AttachedField(leader, 220, *type.role);
  teams.Register();

  MirrorUsers users;
  SaveOutputs outputs;
  bool reload = false;
  std::unique_ptr<ItemRecord> bob = MirrorLoadedUser(type, kMirrorBob);
  ItemRecord team(nullptr, team_root, nullptr, ItemRecord::WithValues{});
  team.Value(leader_key)->SetInt64(kMirrorBob);
  AttachedRecord shown(nullptr, leader, &team, team.Value(leader_key), false);
  shown.Bind(*bob);
  {
    UserDocumentMirror mirror(users.manager.get(), nullptr, outputs, reload);
    mirror.Watch(shown);
    ASSERT_EQ(mirror.entry(), &users.Entry(kMirrorBob));
    FieldValue& value = *shown.Value(leader_role);
    ASSERT_TRUE(value.ParseQString(QStringLiteral("2"), false));
    EXPECT_TRUE(mirror.MirrorField(leader_role, value));
    mirror.Finish(shown);
  }
  EXPECT_EQ(users.Entry(kMirrorBob).role(), 2);
  EXPECT_EQ(outputs.flags, kSaveUserChanged);
  EXPECT_FALSE(reload);
  EXPECT_TRUE(MirrorEntryFreeForAnotherThread(users.Entry(kMirrorBob)));
}

TEST(UserDocumentMirrorTest, AdditionalRolesFollowTheRoleRowsAtTheEnd) {
  // Applies the rows' changes the way the child pass does: each row with a
  // mirror of its own sharing the save's outputs, a deletion noted by the
  // user's mirror.
  struct Rows {
    const MirrorUsersType& type;
    ItemRecord& user;
    UserDocumentMirror& user_mirror;
    SaveOutputs& outputs;
    bool& reload;

    void Add(int64_t key, std::optional<int64_t> role) const {
      ItemRecord& row = MirrorAddRoleRow(type, user, key, role, true);
      UserDocumentMirror mirror(nullptr, nullptr, outputs, reload);
      mirror.Watch(row);
      EXPECT_FALSE(mirror.watching()) << "a new row has nothing to watch";
    }
    void Change(int64_t key, const char16_t* role) const {
      auto& row = static_cast<ItemRecord&>(*user.FindChildSet(*type.roles)->Find(key));
      UserDocumentMirror mirror(nullptr, nullptr, outputs, reload);
      mirror.Watch(row);
      EXPECT_TRUE(MirrorApplyField(mirror, row, *type.add_role, std::u16string(role)));
    }
    void Delete(int64_t key) const {
      user.FindChildSet(*type.roles)->Find(key)->SetDeleted(true);
      user_mirror.NoteRowDeleted(*type.roles);
    }
  };
  struct Case {
    const char* name;
    std::function<void(const Rows&)> change;
    std::unordered_set<uint16_t> roles;
    bool refreshed;
  };
  // Every user starts with the loaded rows 10 (role 2) and 11 (role 3) and
  // the cached additional role 1.
  const Case cases[] = {
      {"nothing changed", [](const Rows&) {}, {1}, false},
      {"a row added", [](const Rows& rows) { rows.Add(12, 1); }, {1, 2, 3}, true},
      {"a row deleted", [](const Rows& rows) { rows.Delete(11); }, {2}, true},
      {"a role changed", [](const Rows& rows) { rows.Change(10, u"1"); }, {1, 3}, true},
      {"roles out of range, 0 and null left out",
       [](const Rows& rows) {
         rows.Add(12, kMirrorRoleCount + 1);
         rows.Add(13, 0);
         rows.Add(14, std::nullopt);
       },
       {2, 3},
       true},
      {"a reload asked for",
       [](const Rows& rows) {
         rows.Add(12, 1);
         rows.reload = true;
       },
       {1},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MirrorUsersType type;
    MirrorUsers users;
    UserEntry& bob = users.Entry(kMirrorBob);
    bob.LockWrite();
    bob.additional_roles = {1};
    (void)bob.UnlockWrite();
    SaveOutputs outputs;
    bool reload = false;
    std::unique_ptr<ItemRecord> user = MirrorLoadedUser(type, kMirrorBob);
    MirrorAddRoleRow(type, *user, 10, 2);
    MirrorAddRoleRow(type, *user, 11, 3);
    {
      UserDocumentMirror mirror(users.manager.get(), nullptr, outputs, reload);
      mirror.Watch(*user);
      c.change(Rows{type, *user, mirror, outputs, reload});
      mirror.Finish(*user);
    }
    EXPECT_EQ(bob.additional_roles, c.roles);
    EXPECT_EQ((outputs.flags & kSaveUserChanged) != 0, c.refreshed);
    EXPECT_EQ(outputs.user_changes, c.refreshed ? kSaveUsersListChanged : 0);
    EXPECT_TRUE(MirrorEntryFreeForAnotherThread(bob));
  }
}

TEST(UserDocumentMirrorTest, RefreshingRolesNeedsTheEntrysWriteLock) {
  MirrorUsersType type;
  MirrorUsers users;
  UserEntry& bob = users.Entry(kMirrorBob);
  std::unique_ptr<ItemRecord> user = MirrorLoadedUser(type, kMirrorBob);
  MirrorAddRoleRow(type, *user, 10, 2);
  EXPECT_FALSE(RefreshAdditionalRoles(bob, *user, kMirrorRoleCount));
  EXPECT_TRUE(bob.additional_roles.empty());
}

TEST(UserDocumentMirrorTest, MailProfileLinkOfTheHeldUserIsStored) {
  MirrorUsersType type;
  MirrorUsers users;
  SaveOutputs outputs;
  bool reload = false;
  std::unique_ptr<ItemRecord> bob = MirrorLoadedUser(type, kMirrorBob);
  UserDocumentMirror mirror(users.manager.get(), nullptr, outputs, reload);
  mirror.Watch(*bob);
  mirror.MirrorLinkChange(*type.division, 9);
  EXPECT_EQ(users.Entry(kMirrorBob).mail_profile(), kNoMailProfile) << "another link is no profile";
  EXPECT_EQ(outputs.flags, 0);
  mirror.MirrorLinkChange(*type.mail_profile, 9);
  EXPECT_EQ(users.Entry(kMirrorBob).mail_profile(), 9);
  mirror.MirrorLinkChange(*type.mail_profile, 0);
  EXPECT_EQ(users.Entry(kMirrorBob).mail_profile(), 0) << "a cleared link";
  EXPECT_EQ(outputs.flags, kSaveUserChanged);
}

TEST(UserDocumentMirrorTest, NewPasswordOpensTheLoginAndAShortFieldFailsTheDocument) {
  struct Case {
    const char* name;
    uint32_t field_length;
    bool applied;
  };
  const Case cases[] = {
      {"digest fits", 128, true},
      {"field too short for the digest", 40, false},
  };
  const std::u16string secret = u"Nové-heslo 7";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MirrorUsersType type;
    type.password->length = c.field_length;
    MirrorUsers users;
    SaveOutputs outputs;
    bool reload = false;
    std::unique_ptr<ItemRecord> bob = MirrorLoadedUser(type, kMirrorBob);
    const std::vector<uint8_t> before(users.Entry(kMirrorBob).digest().begin(), users.Entry(kMirrorBob).digest().end());
    {
      UserDocumentMirror mirror(users.manager.get(), nullptr, outputs, reload);
      mirror.Watch(*bob);
      EXPECT_EQ(MirrorApplyField(mirror, *bob, *type.password, secret), c.applied);
      if (c.applied) mirror.Finish(*bob);
    }
    const std::vector<unsigned char> expected = test_support::Expected(kMirrorDigest, test_support::Utf16Le(secret));
    const std::vector<uint8_t> after(users.Entry(kMirrorBob).digest().begin(), users.Entry(kMirrorBob).digest().end());
    EXPECT_EQ(after, c.applied ? std::vector<uint8_t>(expected.begin(), expected.end()) : before);
    EXPECT_EQ(outputs.password_changes,
              c.applied ? std::unordered_set<int64_t>{kMirrorBob} : std::unordered_set<int64_t>{});
    EXPECT_FALSE(reload);
    EXPECT_TRUE(MirrorEntryFreeForAnotherThread(users.Entry(kMirrorBob)));

    users.manager->UnlockRead();  // CheckPassword binds with holds of its own
    NSquemot::RequestContext request(nullptr);
    const std::u16string login = u"bob";
    request.login_name = std::make_unique<char16_t[]>(login.size() + 1);
    std::copy(login.begin(), login.end(), request.login_name.get());
    request.password_or_token.SetPassword(secret);
    EXPECT_EQ(users.manager->CheckPassword(request), c.applied);
    users.manager->LockRead();
  }
}

TEST(UserDocumentMirrorTest, AnEntryHeldByAnotherThreadIsNotMirrored) {
  struct Case {
    const char* name;
    bool write_hold;  // the other thread writes; else it reads
  };
  const Case cases[] = {{"written elsewhere", true}, {"read elsewhere", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MirrorUsersType type;
    MirrorUsers users;
    UserEntry& bob = users.Entry(kMirrorBob);
    std::atomic<bool> holding{false};
    std::atomic<bool> done{false};
    std::thread other([&] {
      if (c.write_hold) {
        bob.LockWrite();
      } else {
        bob.LockRead();
      }
      holding = true;
      while (!done.load()) std::this_thread::yield();
      if (c.write_hold) {
        (void)bob.UnlockWrite();
      } else {
        bob.UnlockRead();
      }
    });
    while (!holding.load()) std::this_thread::yield();
    SaveOutputs outputs;
    bool reload = false;
    std::unique_ptr<ItemRecord> record = MirrorLoadedUser(type, kMirrorBob);
    {
      UserDocumentMirror mirror(users.manager.get(), nullptr, outputs, reload);
      mirror.Watch(*record);
      EXPECT_EQ(mirror.entry(), nullptr);
      EXPECT_TRUE(MirrorApplyField(mirror, *record, *type.role, u"3"));
      EXPECT_TRUE(MirrorApplyField(mirror, *record, *type.password, u"x"));
      mirror.Finish(*record);
    }
    done = true;
    other.join();
    EXPECT_TRUE(reload);
    EXPECT_EQ(bob.role(), 1) << "nothing mirrored";
    EXPECT_EQ(outputs.flags, 0);
    EXPECT_TRUE(outputs.password_changes.empty());
    EXPECT_TRUE(MirrorEntryFreeForAnotherThread(bob));
  }
}

TEST(UserDocumentMirrorTest, EveryWayOutLeavesTheEntryFree) {
  struct Case {
    const char* name;
    bool caller_own;
    bool failing_field;  // a password the field cannot hold; else the apply stops after a good field
  };
  const Case cases[] = {
      {"another's entry, failed field", false, true},
      {"another's entry, apply stopped", false, false},
      {"own entry, failed field", true, true},
      {"own entry, apply stopped", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MirrorUsersType type;
    type.password->length = 8;
    MirrorUsers users(c.caller_own);
    const int64_t key = c.caller_own ? kMirrorAlice : kMirrorBob;
    UserEntry& entry = users.Entry(key);
    SaveOutputs outputs;
    bool reload = false;
    std::unique_ptr<ItemRecord> record = MirrorLoadedUser(type, key);
    {
      UserDocumentMirror mirror(users.manager.get(), users.caller, outputs, reload);
      mirror.Watch(*record);
      ASSERT_EQ(mirror.entry(), &entry);
      EXPECT_TRUE(MirrorApplyField(mirror, *record, *type.role, u"2"));
      if (c.failing_field) {
        EXPECT_FALSE(MirrorApplyField(mirror, *record, *type.password, u"secret"));
      }
    }
    EXPECT_FALSE(entry.IsWriteLockedByMe());
    if (c.caller_own) {
      EXPECT_EQ(entry.ReaderCounter(), 2) << "the request's read hold stays";
      std::atomic<bool> read{false};
      std::thread other([&] {
        if (entry.TryLockRead()) {
          read = true;
          entry.UnlockRead();
        }
      });
      other.join();
      EXPECT_TRUE(read.load());
    } else {
      EXPECT_TRUE(MirrorEntryFreeForAnotherThread(entry));
    }
  }
}

}  // namespace
}  // namespace vantorel
