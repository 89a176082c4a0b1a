// change-password's checks in their order: the id, the right to change
// another user's password, the old password, then the store (which finds no
// users document here and fails with its messages).
#include "actions/users/change_password_action.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "actions/users/get_user_handlers.h"
#include "support/action_fixture.h"
#include "users/password_digest.h"

namespace vantorel {
namespace {

// Runs the password change at two levels. The first test sends whole requests through the
// dispatcher and compares the reply, the result, the request's messages and the instance log for
// each case. The second calls CopyPasswordIntoEntry directly, with the entry locks set by hand,
// and looks at the digest bytes and at what the request state asks for afterwards. Each test
// shares one user table among its cases, so a case must not depend on what an earlier one left
// there.
constexpr char16_t kAnnaPassword[] = u"Anna-pass 1";

// Plays both host roles without a database: Connection gives null and OpenDetailsDatabase fails. A
// request that passes the checks therefore ends in the store's failure reply, which tells it apart
// from a request refused earlier.
class NoStoreHost final : public PasswordChangeHost, public UserDetailsHost {
 public:
  Database* Connection(std::unique_ptr<ServerDatabase>& /*holder*/, bool /*archive*/,
                       NSquemot::GeneralLog* /*log*/) override {
    return nullptr;
  }
  bool RunTriggerProcedures(Database& /*main*/, const TriggerList& /*triggers*/,
                            NSquemot::GeneralLog* /*log*/) override {
    return true;
  }
  // The lookup of the user's record key goes to this same object, so it has no database either.
  UserDetailsHost& PasswordUserKeys() override { return *this; }
  LoginTokenSeams* PasswordLoginTokens() override { return nullptr; }
  UserEntry* FindDetailsUser(int64_t /*user_key*/) override { return nullptr; }
  UserWebServer* DetailsWebServer() override { return nullptr; }
  bool OpenDetailsDatabase(std::unique_ptr<ServerDatabase>& /*holder*/, NSquemot::GeneralLog& /*log*/) override {
    return false;
  }
  bool UsersKeepDocumentKeys() const override { return false; }
  StoredTextRooms DetailsTextRooms() const override { return {}; }
};

TEST(ChangePasswordAction, ChecksInOrderBeforeTheStore) {
  test_support::RecordingActionHost host;
  NoStoreHost store;
  ASSERT_TRUE(RegisterPasswordActions(host.registry, store));
  // The digest is made with the kind set in the host's own definitions, because the old password
  // in a request can match only a digest of the same kind.
  const NSquemot::DigestType kind = host.ActionDefinitions().settings().password_hash;
  PasswordDigest anna;
  ASSERT_TRUE(DigestPassword(kind, kAnnaPassword, anna));
  // Anna (2) has her password; the administrator (1) has none that opens.
  const std::unique_ptr<UserTable> users =
      test_support::FillTable({test_support::HandRow(test_support::kAdminUser, u"admin", 1),
                               test_support::HandRow(test_support::kPlainUser, u"anna", 2)},
                              anna.size);
  // Columns are indexed by row, not by user key: row 0 is the administrator, whose key is 1.
  users->columns().rights[kRightAdmin][0] = 1;
  // Digests lie end to end, anna.size bytes to a row, so Anna's in row 1 starts at offset
  // anna.size. With 32-byte digests that is bytes 32 to 63.
  std::copy(anna.bytes.begin(), anna.bytes.begin() + anna.size, users->columns().digests + anna.size);
  users->BuildEntries(8, {}, {});
  host.users = users.get();

  // Replies are compared whole, so their differences count: the missing right is reported with
  // status where the others use type, and the store's failure has a separate end tag.
  const std::string bad_id = "<change-password type=\"error\" detail=\"Nerozpoznane ID uzivatele\"/>";
  const std::string no_right = "<change-password status=\"error\" detail=\"Nemate patricna opravneni\"/>";
  const std::string wrong_old = "<change-password type=\"error\" detail=\"Nespravne puvodni heslo\"/>";
  const std::string not_stored =
      "<change-password type=\"error\" detail=\"Pri provadeni doslo k chybe\"></change-password>";
  // The order of the checks shows in the cases. The clerk sends Anna's correct password and still
  // gets no_right, so the right is tested before the old password. The id 9223372036854775808 is
  // one above the largest signed 64-bit value and counts as no id. Without an id the caller is the
  // target, and there even the administrator needs the old password.
  const struct {
    const char* name;
    int64_t caller;  // 0: nobody
    const char* request;
    const std::string& reply;
    std::vector<uint32_t> logged;  // into the request's messages
    bool refused_logged;           // 1002108 with the caller's key in the instance log
  } kCases[] = {
      {"an id that is no number",
       test_support::kPlainUser,
       "<change-password id=\"abc\" new=\"x\"/>",
       bad_id,
       {},
       false},
      {"an id beyond 64 bits",
       test_support::kPlainUser,
       "<change-password id=\"9223372036854775808\"/>",
       bad_id,
       {},
       false},
      {"another user's, by a clerk",
       test_support::kPlainUser,
       "<change-password id=\"1\" old=\"Anna-pass 1\" new=\"x\"/>",
       no_right,
       {},
       true},
      {"own id, wrong old",
       test_support::kPlainUser,
       "<change-password id=\"2\" old=\"anna\" new=\"x\"/>",
       wrong_old,
       {},
       false},
      {"no old", test_support::kPlainUser, "<change-password new=\"x\"/>", wrong_old, {}, false},
      {"empty old", test_support::kPlainUser, "<change-password old=\"\" new=\"x\"/>", wrong_old, {}, false},
      {"the right old",
       test_support::kPlainUser,
       "<change-password old=\"Anna-pass 1\" new=\"x\"/>",
       not_stored,
       {kMsgUserRecordKeyNull},
       false},
      {"an administrator's own, without old",
       test_support::kAdminUser,
       "<change-password new=\"x\"/>",
       wrong_old,
       {},
       false},
      {"an administrator for another, without old",
       test_support::kAdminUser,
       "<change-password id=\"2\" new=\"x\" hash=\"true\"/>",
       not_stored,
       {kMsgUserRecordKeyNull},
       false},
      {"nobody", 0, "<change-password new=\"x\"/>", no_right, {}, false},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.name);
    // The instance log grows over all the cases, so only the entries added after this count are
    // compared. Once the clerk's case has logged its refusal, later cases start from 1 and expect
    // nothing new.
    const std::size_t earlier = host.instance_log.Texts(kMsgUnauthorisedPasswordChange).size();
    test_support::ActionCaller caller(host, test.caller != 0 ? users->FindByKey(test.caller) : nullptr);
    EXPECT_EQ(caller.Run(QString("<r>%1</r>").arg(test.request)), test.reply);
    // Even the cases that pass the checks end with a false result, since nothing can be stored.
    EXPECT_FALSE(caller.result());
    EXPECT_EQ(caller.log().ids, test.logged);
    const std::vector<std::string> refusals = host.instance_log.Texts(kMsgUnauthorisedPasswordChange);
    EXPECT_EQ(std::vector<std::string>(refusals.begin() + static_cast<std::ptrdiff_t>(earlier), refusals.end()),
              test.refused_logged ? std::vector<std::string>{"2"} : std::vector<std::string>{});
    EXPECT_TRUE(host.Events().empty());
  }
}

}  // namespace
}  // namespace vantorel

namespace vantorel {
namespace {

// The cached entry is never waited for: a held entry leaves the digest to
// the reload at the end of the request.
TEST(ChangePasswordAction, CopiesTheDigestOnlyIntoAFreeEntry) {
  test_support::RecordingActionHost host;
  const std::unique_ptr<UserTable> users = test_support::ActionUsers();
  host.users = users.get();
  // Digests in this table are four bytes wide. kNew is the value of the hex text 0AB0C1FF, which
  // the first case writes in mixed case to show that both cases of letter are read.
  const std::array<uint8_t, 4> kOld{};
  const std::array<uint8_t, 4> kNew{0x0A, 0xB0, 0xC1, 0xFF};
  // For a cached user exactly one of copied and reload is true. For user 9 both are false, as
  // there is no entry to bring up to date. The text 0AB0C1 gives three bytes for a four-byte
  // column, so it is left to the reload.
  const struct {
    const char* name;
    int64_t target;
    bool own;             // the caller changes their own password
    bool held_elsewhere;  // another request holds the target's entry
    const char16_t* hex;
    bool copied;
    bool reload;
  } kCases[] = {
      {"another's free entry", test_support::kPlainUser, false, false, u"0ab0C1ff", true, false},
      {"another's held entry", test_support::kPlainUser, false, true, u"0AB0C1FF", false, true},
      {"the caller's own entry", test_support::kPlainUser, true, false, u"0AB0C1FF", true, false},
      {"the caller's entry held by another request", test_support::kPlainUser, true, true, u"0AB0C1FF", false, true},
      {"a digest of another length", test_support::kPlainUser, false, false, u"0AB0C1", false, true},
      {"a user not cached", 9, false, false, u"0AB0C1FF", false, false},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.name);
    UserEntry* caller_entry = users->FindByKey(test.own ? test.target : test_support::kAdminUser);
    UserEntry* target = users->FindByKey(test.target);
    // Puts the old digest back, since an earlier case may have copied the new one into the same
    // row.
    if (target != nullptr) std::copy(kOld.begin(), kOld.end(), users->columns().digests + target->row() * 4);
    NSquemot::RequestContext context(nullptr);
    caller_entry->LockRead();
    context.user_entry = caller_entry;
    // Tells the callee that the context itself holds a read lock on the caller's entry. In the
    // own-entry case the copy has to succeed despite that lock.
    context.flags |= NSquemot::kContextHoldsUser;
    // A second read lock stands for the other request. It is released before the checks, or the
    // write-lock probe below would fail because of it.
    if (test.held_elsewhere) target->LockRead();
    RequestState state(false);

    CopyPasswordIntoEntry(host, context, state, test.target, test.hex);

    if (test.held_elsewhere) target->UnlockRead();
    EXPECT_EQ(state.Has(kStateReloadUsers), test.reload);
    EXPECT_EQ(state.users_to_notify.contains(test.target), test.copied);
    if (target != nullptr) {
      const std::span<const uint8_t> digest = target->digest();
      // Without a copy all the old bytes must remain, so a digest of the wrong length may not be
      // written in part.
      EXPECT_TRUE(std::equal(digest.begin(), digest.end(), (test.copied ? kNew : kOld).begin()));
      // Whoever held the entry holds it as before: nothing is left write-locked.
      EXPECT_TRUE(target->TryLockWrite() == !test.own);
      // The successful probe took the write lock itself and has to give it back before the next
      // case locks this entry.
      if (!test.own) target->UnlockWrite();
    }
  }
}

}  // namespace
}  // namespace vantorel
