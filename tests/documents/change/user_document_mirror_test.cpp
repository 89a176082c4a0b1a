// The users mirror of an applied change over a hand-built users type and a
// hand-filled user table: what each changed field leaves in the cached
// entry, when a reload is asked for instead, and that the entry is free
// again on every way out, also while other threads use it.
#include "documents/change/user_document_mirror.h"

#include <gtest/gtest.h>

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "document_fixture.h"
#include "documents/field_value.h"
#include "documents/node_record.h"
#include "documents/save/save_outputs.h"
#include "foundation/identity/request_context.h"
#include "mirror_users_fixture.h"
#include "password_test_digests.h"
#include "users/user_manager.h"

namespace vantorel {
namespace {

// The users document of `key` as loaded (not new), with no roles.
std::unique_ptr<ItemRecord> MirrorLoadedUser(const test_support::MirrorUsersType& type, int64_t key) {
  auto record = std::make_unique<ItemRecord>(nullptr, *type.root, nullptr, ItemRecord::WithValues{});
  record->Value(*type.pdk)->SetInt64(key);
  // The key was just set and counts as a change; without this the record would pass for a new
  // user, for whom Watch holds no entry.
  record->ClearChanged();
  return record;
}

// A role row under `user` holding `role` (none: null); loaded unless `is_new`.
ItemRecord& MirrorAddRoleRow(const test_support::MirrorUsersType& type, ItemRecord& user, int64_t key,
                             std::optional<int64_t> role, bool is_new = false) {
  auto row = std::make_unique<ItemRecord>(nullptr, *type.roles, &user, ItemRecord::WithValues{});
  row->Value(*type.role_psk)->SetInt64(key);
  if (role) {
    row->Value(*type.add_role)->SetInt64(*role);
  } else {
    row->Value(*type.add_role)->SetNull();
  }
  // A new row skips this and keeps its changed state, which is how the mirror tells an added role
  // from a loaded one.
  if (!is_new) row->ClearChanged();
  // Taken before the pointer is moved: the move hands over ownership but leaves the record at its
  // address, so the reference stays good for as long as the child set keeps the row.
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
  // An expectation and not an assertion, because the fatal gtest macros return without a value and
  // cannot be used in a function that returns bool.
  EXPECT_TRUE(value.ParseQString(parsed, false));
  return mirror.MirrorField(field, value);
}

// Asks from a second thread because holds belong to threads, and the calling thread's own could
// colour the answer. A write lock shuts out readers too, so true means that nobody holds the entry
// in either way. The attempt does not wait: a hold left behind gives false instead of a hanging
// test.
bool MirrorEntryFreeForAnotherThread(UserEntry& entry) {
  std::atomic<bool> taken{false};
  std::thread other([&] {
    if (entry.TryLockWrite()) {
      taken = true;
      (void)entry.UnlockWrite();
    }
  });
  // Joining first makes the answer final and ensures that the probe's own lock is gone before the
  // caller goes on.
  other.join();
  return taken.load();
}

// Each case changes one field of bob and then looks at everything the mirror can leave behind: the
// entry, the save's flags, the reload request, the web server's events and the lock.
TEST(UserDocumentMirrorTest, ChangedFieldsLandInTheEntryAsAReloadWouldReadThem) {
  using Check = std::function<void(const UserEntry&)>;
  struct Case {
    const char* name;
    // A pointer to member, since the table is built before any users type exists. It is resolved
    // against the case's own type when the field is applied.
    DataFieldDefinition* test_support::MirrorUsersType::*field;
    std::optional<std::u16string> text;
    Check check;
    uint8_t flags;
    bool reload;
    std::vector<std::string> web_events;
  };
  constexpr uint8_t kChanged = kSaveUserChanged;
  // The display name column holds 8 units. "Jan Novotny" is cut to "Jan Novo", while "Jan" with
  // six blanks and "Novotny" is cut to "Jan" with five blanks, which then go as well. The cut must
  // come before the trimming, or those five blanks would stay in the entry. A null mail profile
  // and a profile of 0 are kept apart, whereas a null division becomes 1.
  const Case cases[] = {
      {"role",
       &test_support::MirrorUsersType::role,
       u"3",
       [](const UserEntry& e) { EXPECT_EQ(e.role(), 3); },
       kChanged,
       false,
       {}},
      {"role 0 is kept as 1",
       &test_support::MirrorUsersType::role,
       u"0",
       [](const UserEntry& e) { EXPECT_EQ(e.role(), 1); },
       kChanged,
       false,
       {}},
      {"text cut to the column",
       &test_support::MirrorUsersType::display,
       u"Jan Novotny",
       [](const UserEntry& e) { EXPECT_EQ(e.Text(UserText::kDisplayName), u"Jan Novo"); },
       kChanged,
       false,
       {}},
      {"blanks left by the cut go",
       &test_support::MirrorUsersType::display,
       u"Jan      Novotny",
       [](const UserEntry& e) { EXPECT_EQ(e.Text(UserText::kDisplayName), u"Jan"); },
       kChanged,
       false,
       {}},
      {"trailing blanks go",
       &test_support::MirrorUsersType::notes,
       u"abc   ",
       [](const UserEntry& e) { EXPECT_EQ(e.Text(UserText::kNotes), u"abc"); },
       kChanged,
       false,
       {}},
      {"division",
       &test_support::MirrorUsersType::division,
       u"7",
       [](const UserEntry& e) { EXPECT_EQ(e.division(), 7); },
       kChanged,
       false,
       {}},
      {"null division reads as 1",
       &test_support::MirrorUsersType::division,
       std::nullopt,
       [](const UserEntry& e) { EXPECT_EQ(e.division(), 1); },
       kChanged,
       false,
       {}},
      {"internal id",
       &test_support::MirrorUsersType::internal_id,
       u"-42",
       [](const UserEntry& e) { EXPECT_EQ(e.internal_id(), -42); },
       kChanged,
       false,
       {}},
      {"mail profile",
       &test_support::MirrorUsersType::mail_profile,
       u"5",
       [](const UserEntry& e) { EXPECT_EQ(e.mail_profile(), 5); },
       kChanged,
       false,
       {}},
      {"null mail profile is the load's none",
       &test_support::MirrorUsersType::mail_profile,
       std::nullopt,
       [](const UserEntry& e) { EXPECT_EQ(e.mail_profile(), kNoMailProfile); },
       kChanged,
       false,
       {}},
      {"cleared mail profile link stores 0",
       &test_support::MirrorUsersType::mail_profile,
       u"0",
       [](const UserEntry& e) { EXPECT_EQ(e.mail_profile(), 0); },
       kChanged,
       false,
       {}},
      {"sms mode closes the sessions",
       &test_support::MirrorUsersType::sms_auth,
       u"S",
       [](const UserEntry& e) { EXPECT_EQ(e.sms_auth(), u'S'); },
       kChanged,
       false,
       {"close 2"}},
      {"language is not mirrored",
       &test_support::MirrorUsersType::language,
       u"en",
       [](const UserEntry& e) { EXPECT_EQ(e.Text(UserText::kLanguage), u"cs"); },
       0,
       false,
       {}},
      {"deleted user reloads",
       &test_support::MirrorUsersType::deleted,
       u"true",
       [](const UserEntry& e) { EXPECT_EQ(e.login_name(), u"bob"); },
       0,
       true,
       {}},
      {"archived user reloads",
       &test_support::MirrorUsersType::archived,
       u"TRUE",
       [](const UserEntry& e) { EXPECT_EQ(e.login_name(), u"bob"); },
       0,
       true,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Type, table and outputs are built anew for each case, because flags and events add up and
    // would otherwise carry over into the next one.
    test_support::MirrorUsersType type;
    test_support::MirrorUsers users;
    SaveOutputs outputs;
    bool reload = false;
    std::unique_ptr<ItemRecord> bob = MirrorLoadedUser(type, test_support::kMirrorBob);
    {
      UserDocumentMirror mirror(users.manager.get(), nullptr, outputs, reload);
      mirror.Watch(*bob);
      ASSERT_EQ(mirror.entry(), &users.Entry(test_support::kMirrorBob));
      EXPECT_TRUE(MirrorApplyField(mirror, *bob, *(type.*c.field), c.text));
      mirror.Finish(*bob);
      // Finish itself lets go of the entry, before the mirror is destroyed.
      EXPECT_EQ(mirror.entry(), nullptr);
    }
    c.check(users.Entry(test_support::kMirrorBob));
    EXPECT_EQ(outputs.flags, c.flags);
    // Each change that sets a flag in this table also marks the users list as changed; the
    // language and the two reloading fields leave both at 0.
    EXPECT_EQ(outputs.user_changes, c.flags != 0 ? kSaveUsersListChanged : 0);
    EXPECT_EQ(reload, c.reload);
    // Only the sms mode expects an event, and the 2 in it is bob's key.
    EXPECT_EQ(users.web.Events(), c.web_events);
    EXPECT_TRUE(outputs.password_changes.empty());
    EXPECT_TRUE(MirrorEntryFreeForAnotherThread(users.Entry(test_support::kMirrorBob)));
  }
}

// A fresh table has no rights set, so after one right is mirrored exactly that one may read as
// true.
TEST(UserDocumentMirrorTest, EachRightIsStoredAndOnlyTheLiveRightCountsAsALiveChange) {
  for (std::size_t r = 0; r < kUserRightCount; ++r) {
    SCOPED_TRACE(r);
    test_support::MirrorUsersType type;
    test_support::MirrorUsers users;
    SaveOutputs outputs;
    bool reload = false;
    std::unique_ptr<ItemRecord> bob = MirrorLoadedUser(type, test_support::kMirrorBob);
    // Declared after the users and so destroyed before them: the entry is released while the
    // manager's read hold still stands. Finish is not called here, which leaves the release to the
    // destructor.
    UserDocumentMirror mirror(users.manager.get(), nullptr, outputs, reload);
    mirror.Watch(*bob);
    ASSERT_TRUE(MirrorApplyField(mirror, *bob, *type.rights[r], u"true"));
    // The whole set is read back, not just the changed right, so that a value stored under a
    // neighbour's index shows up.
    for (std::size_t other = 0; other < kUserRightCount; ++other) {
      EXPECT_EQ(users.Entry(test_support::kMirrorBob).HasRight(other), other == r) << other;
    }
    // The live right has a flag of its own and leaves the users list unmarked; the other rights
    // count as an ordinary user change.
    const bool live = r == kRightLive;
    EXPECT_EQ(outputs.flags, live ? kSaveLiveRightChanged : kSaveUserChanged);
    EXPECT_EQ(outputs.user_changes, live ? 0 : kSaveUsersListChanged);
    // Takes the right away again using "0" where "true" had set it, so that both clearing and the
    // numeric spelling are covered.
    ASSERT_TRUE(MirrorApplyField(mirror, *bob, *type.rights[r], u"0"));
    EXPECT_FALSE(users.Entry(test_support::kMirrorBob).HasRight(r));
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
  // Names are filed in lower case, without trailing blanks and cut to the column: "Robert.B  " is
  // found as "robert.b", and "Bartholomew-Longname" keeps its first 16 units. With the manager
  // busy the old name must go on finding bob and the new one nobody, until the reload that is
  // asked for.
  const Case cases[] = {
      {"renamed", u"Robert.B  ", false, u"robert.b", u"bob", false},
      {"cut to the column", u"Bartholomew-Longname", false, u"bartholomew-long", u"bob", false},
      {"manager busy", u"robert", true, u"bob", u"robert", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::MirrorUsersType type;
    test_support::MirrorUsers users;
    // A second read hold on the manager beside the fixture's own. Refiling a name needs the
    // manager's write lock, which cannot be had while this hold stands.
    if (c.second_manager_hold) users.manager->AddReadHold();
    SaveOutputs outputs;
    bool reload = false;
    std::unique_ptr<ItemRecord> bob = MirrorLoadedUser(type, test_support::kMirrorBob);
    {
      UserDocumentMirror mirror(users.manager.get(), nullptr, outputs, reload);
      mirror.Watch(*bob);
      EXPECT_TRUE(MirrorApplyField(mirror, *bob, *type.login, c.text));
      mirror.Finish(*bob);
    }
    // Compared by address with the lookup by key, so the name must lead to the same entry and not
    // to a copy of it.
    EXPECT_EQ(users.manager->FindByLoginName(c.finds_bob), &users.Entry(test_support::kMirrorBob));
    EXPECT_EQ(users.manager->FindByLoginName(c.finds_nobody), nullptr);
    EXPECT_EQ(users.manager->FindByLoginName(u"alice"), &users.Entry(test_support::kMirrorAlice));
    EXPECT_EQ(reload, c.reload);
    // A rename left to the reload reports no change of its own; the flags stay 0.
    EXPECT_EQ(outputs.flags, c.reload ? 0 : kSaveUserChanged);
    // The extra hold goes first, so that the counter below speaks only of the fixture's hold. One
    // read hold shows as 2 in this counter.
    if (c.second_manager_hold) users.manager->UnlockRead();
    EXPECT_EQ(users.manager->ReaderCounter(), 2) << "back to the request's read hold";
  }
}

// "Carol" in lower case is the name already filed for user 3. Refiling bob under it would take the
// name from her, so the mirror asks for a reload and still returns true, which lets the rest of
// the document apply.
TEST(UserDocumentMirrorTest, LoginNameOfAnotherUserIsLeftToTheReload) {
  test_support::MirrorUsersType type;
  test_support::MirrorUsers users;
  SaveOutputs outputs;
  bool reload = false;
  std::unique_ptr<ItemRecord> bob = MirrorLoadedUser(type, test_support::kMirrorBob);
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
  // The new user carries bob's key, which is in the cache, so it is the record's newness and not a
  // missing entry that keeps it from being held. In the last case the reload will replace the
  // table anyway, and the request must still stand afterwards.
  const Case cases[] = {
      {"another user", test_support::kMirrorBob, false, false, false, true},
      {"the caller's own entry", test_support::kMirrorAlice, false, false, true, true},
      {"a user not cached", 99, false, false, false, false},
      {"a new user", test_support::kMirrorBob, true, false, false, false},
      {"a reload already asked for", test_support::kMirrorBob, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::MirrorUsersType type;
    test_support::MirrorUsers users(c.bound_caller);
    SaveOutputs outputs;
    bool reload = c.reload_before;
    auto user = std::make_unique<ItemRecord>(nullptr, *type.root, nullptr, ItemRecord::WithValues{});
    user->Value(*type.pdk)->SetInt64(c.key);
    if (!c.is_new) user->ClearChanged();
    // Null for key 99, which the table does not have; the checks further down depend on that.
    UserEntry* entry = users.manager->FindUserByKey(c.key);
    {
      // The caller's entry is handed over so that the mirror can tell a user who saves himself:
      // this thread already read-holds that entry. It is null in the cases without a bound caller.
      UserDocumentMirror mirror(users.manager.get(), users.caller, outputs, reload);
      mirror.Watch(*user);
      EXPECT_EQ(mirror.entry() != nullptr, c.held);
      EXPECT_EQ(mirror.watching(), c.held);
      // Either the entry is held or a reload is asked for, never neither, since a change would
      // otherwise be missing from the cache.
      EXPECT_EQ(reload, !c.held);
      if (c.held) {
        EXPECT_TRUE(entry->IsWriteLockedByMe());
        EXPECT_TRUE(MirrorApplyField(mirror, *user, *type.notes, u"seen"));
      } else {
        // With no entry held the field still reports success. False is kept for a field that must
        // fail the document, and a user who cannot be mirrored is no such failure.
        EXPECT_TRUE(MirrorApplyField(mirror, *user, *type.notes, u"unseen"));
        if (entry != nullptr) {
          EXPECT_EQ(entry->Text(UserText::kNotes), u"") << "nothing mirrored";
        }
      }
      mirror.Finish(*user);
    }
    if (entry == nullptr) continue;
    EXPECT_FALSE(entry->IsWriteLockedByMe());
    // For alice the write lock has to go back to the one read hold her request had, which counts
    // as 2; bob had no hold and returns to 0.
    EXPECT_EQ(entry->ReaderCounter(), c.bound_caller ? 2 : 0) << "the caller's own goes back to its read hold";
    // Not asked for alice, whose remaining read hold rightly keeps another thread from writing.
    if (!c.bound_caller) {
      EXPECT_TRUE(MirrorEntryFreeForAnotherThread(*entry));
    }
  }
}

TEST(UserDocumentMirrorTest, AnAttachedRecordShowingAUserIsMirroredThroughItsTarget) {
  test_support::MirrorUsersType type;
  // A team document whose root shows its leader, a user, through fdk1.
  test_support::ModelBuilder teams(type.test, u"team");
  // The team type is registered in the same context as the users type, so its numbers start at 200
  // to keep clear of those from 100 to 163.
  ArrayDefinition& team_root = teams.Root(200, u"rt_team");
  test_support::KeyField(teams, team_root, 210, u"pdk");
  DataFieldDefinition& leader_key = test_support::TypedField(teams, team_root, 211, u"fdk1", data_type::kNumKey);
  leader_key.role_flags |= role_flag::kForeignKey;
  AttachedDocumentDefinition& leader = teams.Attached(team_root, 201);
  // The link between the two types: the key in fdk1 names a user, and the target says which area
  // that key belongs to.
  leader.target = type.root;
  leader.key_field = &leader_key;
  // A definition of its own that stands for the users type's role. The mirror is later given this
  // field and has to get from it to the role attribute.
  AttachedFieldDefinition& leader_role = teams.AttachedField(leader, 220, *type.role);
  teams.Register();

  test_support::MirrorUsers users;
  SaveOutputs outputs;
  bool reload = false;
  std::unique_ptr<ItemRecord> bob = MirrorLoadedUser(type, test_support::kMirrorBob);
  // The team and bob's record are declared before the attached record that refers to both, and
  // therefore outlive it.
  ItemRecord team(nullptr, team_root, nullptr, ItemRecord::WithValues{});
  team.Value(leader_key)->SetInt64(test_support::kMirrorBob);
  AttachedRecord shown(nullptr, leader, &team, team.Value(leader_key), false);
  shown.Bind(*bob);
  {
    UserDocumentMirror mirror(users.manager.get(), nullptr, outputs, reload);
    // Watch gets the attached record and not the user's, yet has to arrive at bob's entry.
    mirror.Watch(shown);
    ASSERT_EQ(mirror.entry(), &users.Entry(test_support::kMirrorBob));
    FieldValue& value = *shown.Value(leader_role);
    ASSERT_TRUE(value.ParseQString(QStringLiteral("2"), false));
    EXPECT_TRUE(mirror.MirrorField(leader_role, value));
    mirror.Finish(shown);
  }
  EXPECT_EQ(users.Entry(test_support::kMirrorBob).role(), 2);
  EXPECT_EQ(outputs.flags, kSaveUserChanged);
  EXPECT_FALSE(reload);
  EXPECT_TRUE(MirrorEntryFreeForAnotherThread(users.Entry(test_support::kMirrorBob)));
}

TEST(UserDocumentMirrorTest, AdditionalRolesFollowTheRoleRowsAtTheEnd) {
  // Applies the rows' changes the way the child pass does: each row with a
  // mirror of its own sharing the save's outputs, a deletion noted by the
  // user's mirror.
  struct Rows {
    // All members are references, so the const methods, and a case that sets the reload through a
    // const Rows, still act on the save's own state.
    const test_support::MirrorUsersType& type;
    ItemRecord& user;
    UserDocumentMirror& user_mirror;
    SaveOutputs& outputs;
    bool& reload;

    void Add(int64_t key, std::optional<int64_t> role) const {
      ItemRecord& row = MirrorAddRoleRow(type, user, key, role, true);
      // A row's mirror gets neither manager nor caller and cannot reach bob's entry. The cached
      // roles are renewed when the user's mirror finishes.
      UserDocumentMirror mirror(nullptr, nullptr, outputs, reload);
      // No field is mirrored after this, so watching the new row must be enough to have its role
      // counted at the end.
      mirror.Watch(row);
      EXPECT_FALSE(mirror.watching()) << "a new row has nothing to watch";
    }
    void Change(int64_t key, const char16_t* role) const {
      // The cast holds because each row in this set was put there by MirrorAddRoleRow as an
      // ItemRecord.
      auto& row = static_cast<ItemRecord&>(*user.FindChildSet(*type.roles)->Find(key));
      UserDocumentMirror mirror(nullptr, nullptr, outputs, reload);
      mirror.Watch(row);
      EXPECT_TRUE(MirrorApplyField(mirror, row, *type.add_role, std::u16string(role)));
    }
    void Delete(int64_t key) const {
      // The row is only marked and stays in the child set, so the refresh has to pass over it:
      // with row 11 deleted, only role 2 of row 10 is left.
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
         // With three roles, 4 is out of range; 0 and null name no role. The rows still count as
         // added, so a refresh takes place and yields 2 and 3 from the loaded rows alone.
         rows.Add(12, test_support::kMirrorRoleCount + 1);
         rows.Add(13, 0);
         rows.Add(14, std::nullopt);
       },
       {2, 3},
       true},
      {"a reload asked for",
       [](const Rows& rows) {
         rows.Add(12, 1);
         // Set after a row was added, so a refresh would be due. Finish must leave the cached
         // roles and the flags alone, because the reload will read them.
         rows.reload = true;
       },
       {1},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::MirrorUsersType type;
    test_support::MirrorUsers users;
    UserEntry& bob = users.Entry(test_support::kMirrorBob);
    bob.LockWrite();
    // Differs from the rows' roles 2 and 3 on purpose: a refresh without cause would turn {1} into
    // {2, 3} and be seen. The write lock is given back before the mirror needs it for itself.
    bob.additional_roles = {1};
    (void)bob.UnlockWrite();
    SaveOutputs outputs;
    bool reload = false;
    std::unique_ptr<ItemRecord> user = MirrorLoadedUser(type, test_support::kMirrorBob);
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

// Calls the refresh directly, without a mirror and so without the lock. Role 2 is within range, so
// the missing lock is the only ground for refusing, and the entry's roles must stay as they were.
TEST(UserDocumentMirrorTest, RefreshingRolesNeedsTheEntrysWriteLock) {
  test_support::MirrorUsersType type;
  test_support::MirrorUsers users;
  UserEntry& bob = users.Entry(test_support::kMirrorBob);
  std::unique_ptr<ItemRecord> user = MirrorLoadedUser(type, test_support::kMirrorBob);
  MirrorAddRoleRow(type, *user, 10, 2);
  EXPECT_FALSE(RefreshAdditionalRoles(bob, *user, test_support::kMirrorRoleCount));
  EXPECT_TRUE(bob.additional_roles.empty());
}

TEST(UserDocumentMirrorTest, MailProfileLinkOfTheHeldUserIsStored) {
  test_support::MirrorUsersType type;
  test_support::MirrorUsers users;
  SaveOutputs outputs;
  bool reload = false;
  std::unique_ptr<ItemRecord> bob = MirrorLoadedUser(type, test_support::kMirrorBob);
  UserDocumentMirror mirror(users.manager.get(), nullptr, outputs, reload);
  mirror.Watch(*bob);
  // The division is a mapped key field as well, but a link change is taken over only for the mail
  // profile; it must neither touch the profile nor set a flag.
  mirror.MirrorLinkChange(*type.division, 9);
  EXPECT_EQ(users.Entry(test_support::kMirrorBob).mail_profile(), kNoMailProfile) << "another link is no profile";
  EXPECT_EQ(outputs.flags, 0);
  mirror.MirrorLinkChange(*type.mail_profile, 9);
  EXPECT_EQ(users.Entry(test_support::kMirrorBob).mail_profile(), 9);
  // A cleared link arrives as 0 and is stored as 0, not as kNoMailProfile, which stands for a null
  // profile.
  mirror.MirrorLinkChange(*type.mail_profile, 0);
  EXPECT_EQ(users.Entry(test_support::kMirrorBob).mail_profile(), 0) << "a cleared link";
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
  // Contains a letter outside ASCII, so the digest depends on the encoding. The expected one is
  // computed over the UTF-16 little-endian bytes.
  const std::u16string secret = u"Nové-heslo 7";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::MirrorUsersType type;
    // The length decides whether the digest can be stored, not whether the typed password would
    // fit: the secret has 12 characters and 40 is still too short.
    type.password->length = c.field_length;
    test_support::MirrorUsers users;
    SaveOutputs outputs;
    bool reload = false;
    std::unique_ptr<ItemRecord> bob = MirrorLoadedUser(type, test_support::kMirrorBob);
    // A copy of the bytes, since the entry's digest may be overwritten before the comparison.
    const std::vector<uint8_t> before(users.Entry(test_support::kMirrorBob).digest().begin(),
                                      users.Entry(test_support::kMirrorBob).digest().end());
    {
      UserDocumentMirror mirror(users.manager.get(), nullptr, outputs, reload);
      mirror.Watch(*bob);
      EXPECT_EQ(MirrorApplyField(mirror, *bob, *type.password, secret), c.applied);
      // A failed document never gets to Finish, so in that case the end of the scope must free the
      // entry.
      if (c.applied) mirror.Finish(*bob);
    }
    const std::vector<unsigned char> expected =
        test_support::Expected(test_support::kMirrorDigest, test_support::Utf16Le(secret));
    const std::vector<uint8_t> after(users.Entry(test_support::kMirrorBob).digest().begin(),
                                     users.Entry(test_support::kMirrorBob).digest().end());
    // A field that fails must leave the old digest in place, so that the cache does not run ahead
    // of a document that is not saved.
    EXPECT_EQ(after, c.applied ? std::vector<uint8_t>(expected.begin(), expected.end()) : before);
    EXPECT_EQ(outputs.password_changes,
              c.applied ? std::unordered_set<int64_t>{test_support::kMirrorBob} : std::unordered_set<int64_t>{});
    EXPECT_FALSE(reload);
    EXPECT_TRUE(MirrorEntryFreeForAnotherThread(users.Entry(test_support::kMirrorBob)));

    users.manager->UnlockRead();  // CheckPassword binds with holds of its own
    NSquemot::RequestContext request(nullptr);
    const std::u16string login = u"bob";
    // One unit more than the name. make_unique clears the array, so after the three letters of
    // "bob" are copied the fourth unit is already the terminator.
    request.login_name = std::make_unique<char16_t[]>(login.size() + 1);
    std::copy(login.begin(), login.end(), request.login_name.get());
    request.password_or_token.SetPassword(secret);
    // Checks the mirrored digest by its use: the new password opens the login without a reload,
    // and after a failed field it does not.
    EXPECT_EQ(users.manager->CheckPassword(request), c.applied);
    // Taken again because the fixture's destructor gives back one read hold on the manager.
    users.manager->LockRead();
  }
}

// A reader elsewhere is as much of an obstacle as a writer, since the mirror needs the entry for
// itself.
TEST(UserDocumentMirrorTest, AnEntryHeldByAnotherThreadIsNotMirrored) {
  struct Case {
    const char* name;
    bool write_hold;  // the other thread writes; else it reads
  };
  const Case cases[] = {{"written elsewhere", true}, {"read elsewhere", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::MirrorUsersType type;
    test_support::MirrorUsers users;
    UserEntry& bob = users.Entry(test_support::kMirrorBob);
    // Two signals fix the order: the mirror starts only once the other thread has its lock, and
    // that thread lets go only after the mirror is gone.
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
    std::unique_ptr<ItemRecord> record = MirrorLoadedUser(type, test_support::kMirrorBob);
    {
      UserDocumentMirror mirror(users.manager.get(), nullptr, outputs, reload);
      // Must not wait for the entry. The other thread releases it only after done is set further
      // down by this thread, so a waiting Watch would hang the test.
      mirror.Watch(*record);
      EXPECT_EQ(mirror.entry(), nullptr);
      EXPECT_TRUE(MirrorApplyField(mirror, *record, *type.role, u"3"));
      // The password too reports success without a held entry, and no password change is recorded
      // for the user.
      EXPECT_TRUE(MirrorApplyField(mirror, *record, *type.password, u"x"));
      mirror.Finish(*record);
    }
    done = true;
    // After the join the other thread's hold is gone, so the role can be read and the entry
    // probed.
    other.join();
    EXPECT_TRUE(reload);
    EXPECT_EQ(bob.role(), 1) << "nothing mirrored";
    EXPECT_EQ(outputs.flags, 0);
    EXPECT_TRUE(outputs.password_changes.empty());
    EXPECT_TRUE(MirrorEntryFreeForAnotherThread(bob));
  }
}

// Finish is not called in any case, so the mirror's destructor alone has to release the entry,
// whether a field failed or the apply simply stopped.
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
    test_support::MirrorUsersType type;
    // Too short for the digest, although the six letters of "secret" would fit; this is what makes
    // the password field fail.
    type.password->length = 8;
    test_support::MirrorUsers users(c.caller_own);
    const int64_t key = c.caller_own ? test_support::kMirrorAlice : test_support::kMirrorBob;
    UserEntry& entry = users.Entry(key);
    SaveOutputs outputs;
    bool reload = false;
    std::unique_ptr<ItemRecord> record = MirrorLoadedUser(type, key);
    {
      UserDocumentMirror mirror(users.manager.get(), users.caller, outputs, reload);
      mirror.Watch(*record);
      ASSERT_EQ(mirror.entry(), &entry);
      // Applied first, so that the entry has already been changed under the lock when the apply
      // ends.
      EXPECT_TRUE(MirrorApplyField(mirror, *record, *type.role, u"2"));
      if (c.failing_field) {
        EXPECT_FALSE(MirrorApplyField(mirror, *record, *type.password, u"secret"));
      }
    }
    EXPECT_FALSE(entry.IsWriteLockedByMe());
    if (c.caller_own) {
      // The write lock must turn back into the read hold from before. If that were lost as well,
      // the fixture's destructor would release a hold that is no longer there.
      EXPECT_EQ(entry.ReaderCounter(), 2) << "the request's read hold stays";
      std::atomic<bool> read{false};
      std::thread other([&] {
        // Probed with a read lock, because the request's own read hold would refuse a writer even
        // after a correct release. Readers share the entry, so a refusal here would mean that the
        // write lock was left behind.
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
