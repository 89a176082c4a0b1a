// The session's maps and role holders, what a folder asks its session, the
// session's settings and its PLAIN block.
#include "mail/imap/imap_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

#include "mail/imap/plain_credentials.h"

namespace vantorel {
namespace {

// Checks how a session finds its folders by server name, decoded name and UIDVALIDITY, which
// folder holds a role, and how a folder answers through the session pointer it was built with. The
// helper gives the session ownership of a new folder and returns a raw pointer, which must not be
// used once that folder is destroyed. Adding a folder makes both names searchable, while a
// UIDVALIDITY needs its own MapUidValidity call. The remaining tests cover the default settings,
// the PLAIN credential block and the zeroed store records.
ImapFolder* AddMapTestFolder(ImapSession& session, const std::string& server_name, const std::string& attributes = "") {
  auto folder = std::make_unique<ImapFolder>(&session, server_name, "* LIST (" + attributes + ") \"/\" x");
  ImapFolder* held = folder.get();
  EXPECT_TRUE(session.AddFolder(std::move(folder))) << server_name;
  return held;
}

TEST(ImapSessionMapsTest, LooksFoldersUpByEachKey) {
  ImapSession session(nullptr);
  session.SetDelimiter('/');
  ImapFolder* inbox = AddMapTestFolder(session, "INBOX");
  ImapFolder* kos = AddMapTestFolder(session, "Ko&AWE-");
  // The segment &AX0A4Q- decodes to U+017D and U+00E1, a capital and a small letter, so both
  // lookups for this folder below differ from its stored name in case.
  ImapFolder* requests = AddMapTestFolder(session, "Archiv/&AX0A4Q-dosti");
  session.MapUidValidity(kos, 1700000001);

  EXPECT_EQ(session.FolderByServerName("INBOX"), inbox);
  EXPECT_EQ(session.FolderByServerName("inbox"), nullptr) << "server names compare exactly";
  EXPECT_EQ(session.FolderByServerName("Ko&AWE-"), kos);
  // Keys are whole decoded names with their leading '/'. Case is ignored outside ASCII too, but a
  // longer name or one without the slash finds nothing.
  const struct {
    std::u16string key;
    ImapFolder* folder;
  } by_name[] = {
      {u"/INBOX", inbox},
      {u"/inbox", inbox},
      {u"/Ko\u0161", kos},
      {u"/KO\u0160", kos},  // Š matches š
      {u"/archiv/\u017E\u00E1dosti", requests},
      {u"/ARCHIV/\u017D\u00C1DOSTI", requests},
      {u"/Ko\u0161e", nullptr},
      {u"Ko\u0161", nullptr},
  };
  for (const auto& row : by_name) EXPECT_EQ(session.FolderByName(row.key), row.folder);
  EXPECT_EQ(session.FolderByUidValidity(1700000001), kos);
  EXPECT_EQ(session.FolderByUidValidity(1700000002), nullptr);
  // A folder answers through its session.
  EXPECT_EQ(inbox->FolderByName(u"/ko\u0161"), kos);
  EXPECT_EQ(inbox->FolderByServerName("Archiv/&AX0A4Q-dosti"), requests);
  EXPECT_EQ(inbox->FolderByUidValidity(1700000001), kos);
  EXPECT_EQ(session.FolderCount(), 3U);
}

TEST(ImapSessionMapsTest, ARepeatedServerNameIsRefusedAndLeavesTheFirstMapped) {
  ImapSession session(nullptr);
  ImapFolder* first = AddMapTestFolder(session, "Work");
  auto second = std::make_unique<ImapFolder>(&session, "Work", "");
  // The refused folder has the same decoded name as the first, so the lookups below also show that
  // the refusal left the first folder's entries alone.
  EXPECT_FALSE(session.AddFolder(std::move(second)));
  EXPECT_EQ(session.FolderByServerName("Work"), first);
  EXPECT_EQ(session.FolderByName(u"/work"), first);
  // A name that differs in case only is another folder on the server.
  ImapFolder* other = AddMapTestFolder(session, "WORK");
  EXPECT_EQ(session.FolderByServerName("WORK"), other);
  // Without regard to case both folders have the key /work. The one added first keeps it, so WORK
  // has to be looked up by its server name.
  EXPECT_EQ(session.FolderByName(u"/Work"), first);
}

TEST(ImapSessionMapsTest, ADeletedFolderLeavesEveryMapAndRole) {
  ImapSession session(nullptr);
  session.SetDelimiter('/');
  session.SetNegativeFolderList(true);
  AddMapTestFolder(session, "INBOX");
  ImapFolder* sent = AddMapTestFolder(session, "Odeslan&AOE-", "\\Sent");
  // The folder itself carries the number it is mapped under, which lets its removal find the
  // UIDVALIDITY entry to erase.
  sent->stored_state().uid_validity = 42;
  session.MapUidValidity(sent, 42);
  ASSERT_EQ(session.RoleHolder(FolderRole::kSent), sent);

  std::unique_ptr<ImapFolder> taken = session.RemoveFolder("Odeslan&AOE-");
  ASSERT_EQ(taken.get(), sent);
  // RemoveFolder passes ownership to the caller. The folder is destroyed before the lookups, so an
  // entry left behind would show up as a dangling pointer instead of nullptr.
  taken.reset();
  EXPECT_EQ(session.FolderByServerName("Odeslan&AOE-"), nullptr);
  EXPECT_EQ(session.FolderByName(u"/odeslan\u00E1"), nullptr);
  EXPECT_EQ(session.FolderByUidValidity(42), nullptr);
  EXPECT_EQ(session.RoleHolder(FolderRole::kSent), nullptr);
  EXPECT_NE(session.FolderByName(u"/inbox"), nullptr);
  EXPECT_EQ(session.RemoveFolder("Odeslan&AOE-"), nullptr);
}

TEST(ImapSessionMapsTest, ForgettingAFolderKeepsAnotherThatSharesItsKey) {
  ImapSession session(nullptr);
  ImapFolder* kept = AddMapTestFolder(session, "Work");
  kept->server_state().uid_validity = 7;
  session.MapUidValidity(kept, 7);
  {
    // Same decoded name in another case, not in the map by server name.
    ImapFolder twin(&session, "WORK", "");
    // Both keys of the twin now lead to the kept folder. When the twin is destroyed at the end of
    // the block, an entry may go only if it points at the folder being forgotten, not merely
    // because the key matches.
    twin.server_state().uid_validity = 7;
  }
  EXPECT_EQ(session.FolderByName(u"/work"), kept);
  EXPECT_EQ(session.FolderByUidValidity(7), kept);
}

TEST(ImapSessionMapsTest, ForgetFolderTellsWhetherTheFolderHeldARole) {
  ImapSession session(nullptr);
  session.SetNegativeFolderList(true);
  // No attributes are given here, so the trash role checked below comes from the folder's name.
  ImapFolder* trash = AddMapTestFolder(session, "Trash");
  ImapFolder* work = AddMapTestFolder(session, "Work");
  trash->server_state().uid_validity = 9;  // the server's key counts while none is stored
  session.MapUidValidity(trash, 9);
  EXPECT_FALSE(session.ForgetFolder(work));
  EXPECT_TRUE(session.ForgetFolder(trash));
  EXPECT_EQ(session.RoleHolder(FolderRole::kTrash), nullptr);
  EXPECT_EQ(session.FolderByUidValidity(9), nullptr);
  EXPECT_EQ(session.FolderByName(u"/trash"), nullptr);
  EXPECT_EQ(session.FolderByServerName("Trash"), trash) << "the owning map is the caller's";
}

TEST(ImapSessionMapsTest, DroppingEveryFolderEmptiesTheMapsAndHolders) {
  ImapSession session(nullptr);
  session.SetNegativeFolderList(true);
  for (const char* name : {"INBOX", "Sent", "Drafts", "Trash", "Spam", "Work"}) AddMapTestFolder(session, name);
  session.MapUidValidity(session.FolderByServerName("Work"), 5);
  // The session owns its folders, so pointers obtained earlier must not be used after this call.
  // The checks below therefore go by key and role.
  session.DropAllFolders();
  EXPECT_EQ(session.FolderCount(), 0U);
  EXPECT_EQ(session.FolderByName(u"/work"), nullptr);
  EXPECT_EQ(session.FolderByUidValidity(5), nullptr);
  for (const FolderRole role : kAllFolderRoles) EXPECT_EQ(session.RoleHolder(role), nullptr);
  AddMapTestFolder(session, "Work");  // the session goes on working
  EXPECT_NE(session.FolderByName(u"/WORK"), nullptr);
}

TEST(ImapSessionTest, StartsWithTheDefaultSettings) {
  ImapSession session(nullptr);
  EXPECT_TRUE(session.IsRunning());
  EXPECT_FALSE(session.IsStopping());
  // IsSet reads as a stop signal: it is false while the session runs, and a folder reports it as
  // true once the run flag is cleared.
  EXPECT_FALSE(session.IsSet());
  EXPECT_TRUE(session.AllowsUndelete());
  EXPECT_EQ(session.max_idle_connections(), 63);
  EXPECT_EQ(session.current_max_idle_connections(), 63);
  EXPECT_EQ(session.mlinpr(), 63);
  EXPECT_EQ(session.poll_interval(), 300000U);
  // Zero stands for a delimiter that is not known yet. A name is then only prefixed, so INBOX.Sent
  // becomes /INBOX.Sent with its dot kept.
  EXPECT_EQ(session.HierarchyDelimiter(), 0);
  EXPECT_EQ(session.PlainCredentials(), nullptr);
  EXPECT_EQ(session.decoded_name(), u"");
  EXPECT_EQ(session.session(), nullptr);
  EXPECT_TRUE(session.WakeEvent().IsAutoReset());
  EXPECT_FALSE(session.WakeEvent().IsSet());
}

TEST(ImapSessionTest, AFolderAnswersWithItsSessionsSettings) {
  ImapSession session(nullptr);
  session.SetServer(u"imap.p\u0159\u00EDklad.test", 993, u"SSL PLAIN");
  session.SetCredentials(u"jan", u"tajn\u00E9");
  session.SetOAuth(12, "mail.read");
  session.SetFetchBatchSize(250);
  session.SetDelimiter('.');
  session.SetCapability(ImapCapability::kIdle, true);
  session.SetCapability(ImapCapability::kExchange, true);
  // This one entry serves two lookups below, by folder name and by placeholder, and both ask in a
  // different case from the one stored here.
  ASSERT_TRUE(session.folder_table().Add(u"/Work", u"[SENT]", 0));
  // The folder is never passed to AddFolder. Its pointer to the session is enough for all the
  // answers below.
  ImapFolder folder(&session, "Work", "");

  EXPECT_EQ(folder.HostNameUtf8(), "imap.p\xC5\x99\xC3\xADklad.test");
  EXPECT_EQ(folder.UserName(), "jan");
  EXPECT_EQ(folder.Password(), "tajn\xC3\xA9");
  EXPECT_EQ(folder.PlainCredentials(), session.PlainCredentials());
  // A zero byte, three bytes of user name, another zero byte and six bytes of password, since the
  // accented letter takes two in UTF-8: 11 in all. The closing zero is not counted.
  EXPECT_EQ(folder.PlainCredentialsLength(), 1 + 3 + 1 + 6);
  EXPECT_EQ(folder.OAuthProfileId(), 12);
  EXPECT_EQ(folder.OAuthScope(), "mail.read");
  EXPECT_EQ(folder.FetchBatchSize(), 250);
  EXPECT_EQ(folder.HierarchyDelimiter(), '.');
  EXPECT_TRUE(folder.HasIdle());
  EXPECT_FALSE(folder.HasId());
  EXPECT_TRUE(folder.IsExchangeWithoutId());
  // This changes after the folder was built, so the folder has to ask the session at each call and
  // cannot keep a copy from its construction.
  session.SetCapability(ImapCapability::kId, true);
  EXPECT_FALSE(folder.IsExchangeWithoutId());
  EXPECT_EQ(folder.FindFolderEntry(u"/WORK"), session.FindFolderEntry(u"/work"));
  EXPECT_NE(folder.FindFolderEntryByPlaceholder(u"[sent]"), nullptr);
  EXPECT_EQ(folder.Account(), nullptr);
  EXPECT_EQ(folder.NewMessageMethod(), nullptr);

  EXPECT_FALSE(folder.IsSet());
  session.ClearRunFlag();
  EXPECT_TRUE(folder.IsStopping());
  EXPECT_TRUE(folder.IsSet()) << "the folder's sockets stop with the session";
}

TEST(ImapSessionTest, CondStoreAndQresyncFollowEachObjectsOwnNomodseq) {
  ImapSession session(nullptr);
  ImapFolder folder(&session, "Work", "");
  EXPECT_FALSE(folder.UsesCondStore());
  // Capabilities are read from the session, but the kRoleNoModSeq bit is read from the object
  // being asked. Setting it on the session therefore leaves the folder's answer unchanged.
  session.SetCapability(ImapCapability::kCondStore, true);
  session.SetCapability(ImapCapability::kQresync, true);
  EXPECT_TRUE(folder.UsesCondStore());
  EXPECT_TRUE(folder.UsesQresync());
  session.SetRoleBits2(kRoleNoModSeq, true);
  EXPECT_FALSE(session.UsesCondStore());
  EXPECT_TRUE(folder.UsesCondStore()) << "the session's NOMODSEQ is not the folder's";
  folder.SetRoleBits2(kRoleNoModSeq, true);
  EXPECT_FALSE(folder.UsesCondStore());
  EXPECT_FALSE(folder.UsesQresync());
}

TEST(ImapSessionTest, NewCredentialsReplaceTheOldBlock) {
  ImapSession session(nullptr);
  session.SetCredentials(u"first", u"one");
  session.SetCredentials(u"second", u"");
  EXPECT_EQ(session.UserName(), "second");
  EXPECT_EQ(session.Password(), "");
  // The counted length is 1 + 6 + 1 + 0 = 8, and the added one takes in the closing zero. The
  // expected string needs its explicit size of 9 because it begins with a zero byte.
  EXPECT_EQ(std::string(session.PlainCredentials(), session.PlainCredentialsLength() + 1),
            std::string("\0second\0\0", 9));
  // Without a user name no block is built, and the previous one must not remain, or the old
  // credentials would still be handed out.
  session.SetCredentials(u"", u"ignored");
  EXPECT_EQ(session.PlainCredentials(), nullptr);
}

TEST(PlainCredentialsTest, BuildsTheBlockAndLeavesWhatItMustNotTouch) {
  // Explicit sizes keep the embedded zero bytes in the expected blocks. In the third row the user
  // takes 6 bytes and the password 5, so the size is 1 + 6 + 1 + 5 = 13.
  const struct {
    std::u16string user;
    std::u16string password;
    std::string block;  // without the closing zero; empty: none built
  } cases[] = {
      {u"jan", u"heslo", std::string("\0jan\0heslo", 10)},
      {u"jan", u"", std::string("\0jan\0", 5)},
      {u"ji\u0159\u00ED", u"\u017Eluv", std::string("\0ji\xC5\x99\xC3\xAD\0\xC5\xBEluv", 13)},
      {u"", u"heslo", ""},
  };
  for (const auto& row : cases) {
    // Each row needs a fresh block, because building into one that is already filled changes
    // nothing, as the end of this test shows.
    PlainCredentialBlock block;
    BuildPlainCredentials(row.user, row.password, block);
    if (row.block.empty()) {
      EXPECT_TRUE(block.empty());
      continue;
    }
    ASSERT_EQ(block.length(), row.block.size());
    EXPECT_EQ(std::string(block.data(), block.length()), row.block);
    EXPECT_EQ(block.data()[block.length()], '\0');
  }
  PlainCredentialBlock held;
  BuildPlainCredentials(u"first", u"one", held);
  BuildPlainCredentials(u"second", u"two", held);
  EXPECT_EQ(held.UserName(), "first") << "a held block is left for the caller to clear";
}

TEST(PlainCredentialsTest, CutsLongPartsAtACharacter) {
  const std::u16string long_user(300, u'\u017E');  // two UTF-8 bytes each
  const std::u16string long_password(400, u'p');
  PlainCredentialBlock block;
  // Each part may take 255 bytes. A cut at exactly 255 would split the 128th two-byte letter, so
  // the user name ends at 254, while the one-byte password letters fill the whole room.
  BuildPlainCredentials(long_user, long_password, block);
  EXPECT_EQ(block.UserName().size(), 254U) << "127 whole characters fit before the terminator";
  EXPECT_EQ(block.Password().size(), 255U);
  EXPECT_EQ(block.length(), 1 + 254 + 1 + 255);
}

TEST(ImapMessageRecordTest, HoldsTheStoreColumnsAsTheStoreBindsThem) {
  // The braces zero the record, which the checks on deldt and msgid depend on. Without them,
  // fields that have no initialiser would hold indeterminate values.
  ImapMessageRecord record{};
  EXPECT_EQ(sizeof record.msgid, 513U);
  EXPECT_EQ(sizeof record.flags, 513U);
  EXPECT_EQ(sizeof record.crdt, 16U);
  EXPECT_EQ(record.deldt.year, 0) << "a live message has an all-zero removal time";
  EXPECT_EQ(record.msgid[0], '\0');
  static_assert(std::is_trivially_copyable_v<ImapMessageRecord>, "records are copied and bound as they lie");
  const FolderState state{};
  EXPECT_EQ(state.uid_validity + state.uid_next + state.highest_mod_seq, 0U) << "all zero: never synchronised";
}

}  // namespace
}  // namespace vantorel
