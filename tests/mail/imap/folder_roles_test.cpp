// How listed folders come by their roles: LIST attributes, the account's
// folder table and the name words, the rules by which a folder takes a role
// from its holder, inheritance from the parent folder, and exclusion.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mail/imap/imap_session.h"

namespace vantorel {
namespace {

// A row of the account's folder table. The name is a decoded path with a leading "/" and is
// matched without regard to case, so "/mine" covers the folder "Mine". A bracketed placeholder
// such as [SENT] maps the folder to a role; an empty one leaves the row to act through its
// kFolderRow flags or by its mere presence.
struct RoleTableRow {
  const char16_t* name;
  const char16_t* placeholder;
  std::uint8_t flags;
};

// A session with the given delimiter and folder rows; the negative list is
// on unless asked otherwise, so that folders outside the table are taken.
std::unique_ptr<ImapSession> MakeRoleTestSession(char delimiter, const std::vector<RoleTableRow>& rows,
                                                 bool negative_list = true) {
  auto session = std::make_unique<ImapSession>(nullptr);
  session->SetDelimiter(delimiter);
  session->SetNegativeFolderList(negative_list);
  for (const RoleTableRow& row : rows) {
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_TRUE(session->folder_table().Add(row.name, row.placeholder, row.flags));
  }
  return session;
}

// Lists a folder as a server reply would and returns it with its marks set. The line always quotes
// "/" as delimiter, also for sessions with another one; paths are split by the session's
// delimiter, as the "INBOX.Sent" test shows. The session owns the folder, so the pointer is only
// good while the session lives.
ImapFolder* ListRoleTestFolder(ImapSession& session, const std::string& server_name, const std::string& attributes) {
  const std::string line = "* LIST (" + attributes + ") \"/\" \"" + server_name + "\"";
  auto folder = std::make_unique<ImapFolder>(&session, server_name, line);
  // Taken before the move, which leaves `folder` empty.
  ImapFolder* held = folder.get();
  EXPECT_TRUE(session.AddFolder(std::move(folder)));
  return held;
}

// A folder listed alone, with the role it must get and the mark that tells where the role came
// from: a LIST attribute, a word in the name, or a placeholder in the table.
struct SingleRoleCase {
  const char* server_name;
  const char* attributes;
  std::vector<RoleTableRow> rows;
  FolderRole role;
  RoleMark mark;
};

// Each row gets a fresh session, so the folder has no rival and must also become the holder of its
// role. Names arrive in IMAP's modified UTF-7 and are compared decoded and without case:
// "&AX4A4Q-" and "&AX0AwQ-" are the same two letters in lower and upper case, which a comparison
// of the raw text would miss.
TEST(FolderClassificationTest, EachRoleByAttributeNameWordAndPlaceholder) {
  const SingleRoleCase cases[] = {
      {"Concepts", "\\HasNoChildren \\Drafts", {}, FolderRole::kDrafts, RoleMark::kAttribute},
      {"Drafts", "", {}, FolderRole::kDrafts, RoleMark::kName},
      {"Koncepty", "", {}, FolderRole::kDrafts, RoleMark::kName},
      {"Mine", "", {{u"/mine", u"[drafts]", 0}}, FolderRole::kDrafts, RoleMark::kMapped},
      {"Outbox", "\\Sent", {}, FolderRole::kSent, RoleMark::kAttribute},
      {"Sent Items", "", {}, FolderRole::kSent, RoleMark::kName},
      {"Odeslan&AOE- po&AWE-ta", "", {}, FolderRole::kSent, RoleMark::kName},
      {"Posted", "", {{u"/Posted", u"[SENT]", 0}}, FolderRole::kSent, RoleMark::kMapped},
      {"Bin", "\\Trash", {}, FolderRole::kTrash, RoleMark::kAttribute},
      {"Deleted Items", "", {}, FolderRole::kTrash, RoleMark::kName},
      {"TRASH", "", {}, FolderRole::kTrash, RoleMark::kName},
      {"Odstran&ARs-n&AOE-", "", {}, FolderRole::kTrash, RoleMark::kName},
      {"Waste", "", {{u"/Waste", u"[DELETED]", 0}}, FolderRole::kTrash, RoleMark::kMapped},
      {"Bulk", "\\junk", {}, FolderRole::kSpam, RoleMark::kAttribute},
      {"Spam", "", {}, FolderRole::kSpam, RoleMark::kName},
      {"Junk-E-mail", "", {}, FolderRole::kSpam, RoleMark::kName},
      {"Infected", "", {}, FolderRole::kSpam, RoleMark::kName},
      {"Nevy&AX4A4Q-dan&AOE- po&AWE-ta", "", {}, FolderRole::kSpam, RoleMark::kName},
      {"NEVY&AX0AwQ-DAN&AME-", "", {}, FolderRole::kSpam, RoleMark::kName},          // upper-case Czech letters
      {"Archive/Nevy&AX4A4Q-dan&AOE-", "", {}, FolderRole::kSpam, RoleMark::kName},  // at any depth
      {"Rubbish", "", {{u"/Rubbish", u"[SPAM]", 0}}, FolderRole::kSpam, RoleMark::kMapped},
      {"Mailbox", "\\Inbox", {}, FolderRole::kInbox, RoleMark::kAttribute},
      {"INBOX", "", {}, FolderRole::kInbox, RoleMark::kName},
      {"Incoming", "", {{u"/Incoming", u"[INBOX]", 0}}, FolderRole::kInbox, RoleMark::kMapped},
  };
  for (const SingleRoleCase& row : cases) {
    auto session = MakeRoleTestSession('/', row.rows);
    ImapFolder* folder = ListRoleTestFolder(*session, row.server_name, row.attributes);
    EXPECT_EQ(folder->Mark(row.role), row.mark) << row.server_name;
    EXPECT_EQ(session->RoleHolder(row.role), folder) << row.server_name;
    // Marks are kept per role, so the right mark for one role does not rule out a stray one for
    // another.
    for (const FolderRole other : kAllFolderRoles) {
      if (other != row.role) EXPECT_EQ(folder->Mark(other), RoleMark::kNone) << row.server_name;
    }
  }
}

TEST(FolderClassificationTest, NamesThatLookLikeRoleWordsButAreNot) {
  const struct {
    const char* server_name;
    char delimiter;
  } cases[] = {
      {"Spam2", '/'},       // "spam" must be the whole name
      {"Old/Spam", '/'},    // ... of a top-level folder
      {"Resent", '/'},      // words are compared from the start of the name
      {"Work\\Sent", '/'},  // an attribute text inside a name is no attribute
  };
  for (const auto& row : cases) {
    auto session = MakeRoleTestSession(row.delimiter, {});
    // The one attribute given names no role, so a mark could only come from the name.
    ImapFolder* folder = ListRoleTestFolder(*session, row.server_name, "\\HasNoChildren");
    EXPECT_FALSE(folder->HasAnyMark()) << row.server_name;
  }
}

// Attributes are compared without case but as whole words: "\NOSELECT" counts, while "\SentItems"
// is not "\Sent" and "\NoselectX" is not "\Noselect".
TEST(FolderClassificationTest, NoselectNoinferiorsAndLongerAttributes) {
  auto session = MakeRoleTestSession('/', {});
  ImapFolder* both = ListRoleTestFolder(*session, "Shared", "\\NoInferiors \\NOSELECT");
  EXPECT_NE(both->state() & kFolderNoInferiors, 0);
  EXPECT_NE(both->state() & kFolderNoSelect, 0);
  ImapFolder* plain = ListRoleTestFolder(*session, "Work", "\\HasChildren");
  EXPECT_EQ(plain->state() & (kFolderNoInferiors | kFolderNoSelect), 0);
  ImapFolder* longer = ListRoleTestFolder(*session, "Box", "\\SentItems \\NoselectX");
  EXPECT_EQ(longer->Mark(FolderRole::kSent), RoleMark::kNone);
  EXPECT_EQ(longer->state() & kFolderNoSelect, 0);
}

// A path that starts with INBOX counts for the Inbox, and the word "Sent" further down is then not
// used. The subfolder gets the Inbox mark but lies deeper than INBOX, so the holder stays, and
// Sent is left without one. The decoded name has "/" in place of the server's "." and a leading
// "/", the form that table rows use.
TEST(FolderClassificationTest, InboxDotSentIsAnInboxSubfolderThatLeavesTheHolderAlone) {
  auto session = MakeRoleTestSession('.', {});
  ImapFolder* inbox = ListRoleTestFolder(*session, "INBOX", "\\HasChildren");
  ImapFolder* sent = ListRoleTestFolder(*session, "INBOX.Sent", "\\HasNoChildren");
  EXPECT_EQ(sent->decoded_name(), u"/INBOX/Sent");
  EXPECT_EQ(sent->Mark(FolderRole::kSent), RoleMark::kNone);
  EXPECT_EQ(sent->Mark(FolderRole::kInbox), RoleMark::kName);
  EXPECT_EQ(session->RoleHolder(FolderRole::kInbox), inbox);
  EXPECT_EQ(session->RoleHolder(FolderRole::kSent), nullptr);
}

// A folder to list; its place in the steps matters, because each later folder challenges the
// holder that the earlier ones left.
struct HolderStep {
  const char* server_name;
  const char* attributes;
};

struct HolderCase {
  const char* title;
  std::vector<RoleTableRow> rows;
  std::vector<HolderStep> steps;
  FolderRole role;
  std::size_t expected_holder;  // index into steps
};

// For roles other than the Inbox, names and attributes weigh the same and the smaller depth wins:
// "Outbox" with \Sent, one level deep, takes the role from "Archive/Sent", two levels deep, while
// at equal depth the first one listed stays. The Inbox differs in that a name never displaces an
// attribute, so "Mail/Box" with \Inbox holds against the shallower "INBOX". A placeholder wins at
// any depth, whether its folder is listed first or last.
TEST(FolderClassificationTest, WhichFolderEndsUpHoldingARole) {
  const HolderCase cases[] = {
      {"a shallower attribute replaces a deeper name",
       {},
       {{"Archive/Sent", ""}, {"Outbox", "\\Sent"}},
       FolderRole::kSent,
       1},
      {"a deeper attribute leaves a name", {}, {{"Sent", ""}, {"A/Outbox", "\\Sent"}}, FolderRole::kSent, 0},
      {"an attribute as deep leaves a name", {}, {{"Sent", ""}, {"Outbox", "\\Sent"}}, FolderRole::kSent, 0},
      {"a shallower name replaces a deeper attribute",
       {},
       {{"A/Outbox", "\\Sent"}, {"Sent", ""}},
       FolderRole::kSent,
       1},
      {"a placeholder always replaces",
       {{u"/Deep/Posted", u"[SENT]", 0}},
       {{"Sent", "\\Sent"}, {"Deep/Posted", ""}},
       FolderRole::kSent,
       1},
      {"nothing replaces a placeholder",
       {{u"/Deep/Posted", u"[SENT]", 0}},
       {{"Deep/Posted", ""}, {"Sent", "\\Sent"}},
       FolderRole::kSent,
       0},
      {"the first of two as deep stays", {}, {{"Trash", ""}, {"Deleted", ""}}, FolderRole::kTrash, 0},
      {"a shallower Inbox attribute replaces a name",
       {},
       {{"INBOX/Mail", ""}, {"Box", "\\Inbox"}},
       FolderRole::kInbox,
       1},
      {"an Inbox name never replaces an attribute",
       {},
       {{"Mail/Box", "\\Inbox"}, {"INBOX", ""}},
       FolderRole::kInbox,
       0},
      {"a shallower Inbox name replaces a name", {}, {{"INBOX/Mail", ""}, {"INBOX", ""}}, FolderRole::kInbox, 1},
      {"an Inbox attribute leaves a placeholder",
       {{u"/Mail/In", u"[INBOX]", 0}},
       {{"Mail/In", ""}, {"Box", "\\Inbox"}},
       FolderRole::kInbox,
       0},
      {"an Inbox placeholder replaces an attribute",
       {{u"/Mail/In", u"[INBOX]", 0}},
       {{"Box", "\\Inbox"}, {"Mail/In", ""}},
       FolderRole::kInbox,
       1},
  };
  for (const HolderCase& row : cases) {
    auto session = MakeRoleTestSession('/', row.rows);
    // Kept in step order, so that expected_holder indexes both lists.
    std::vector<ImapFolder*> folders;
    for (const HolderStep& step : row.steps)
      folders.push_back(ListRoleTestFolder(*session, step.server_name, step.attributes));
    EXPECT_EQ(session->RoleHolder(row.role), folders[row.expected_holder]) << row.title;
  }
}

TEST(FolderClassificationTest, TableRowsSetPreferenceAndSeenOptions) {
  auto session = MakeRoleTestSession(
      '/', {{u"/Work", u"", kFolderRowSubfolders | kFolderRowPreferred | kFolderRowTreePreferred | kFolderRowMarksSeen},
            {u"/Read", u"", kFolderRowTreeMarksSeen}});
  ImapFolder* work = ListRoleTestFolder(*session, "Work", "");
  // The mask limits the check to the two preference bits, since state() also carries others such
  // as kFolderNoSelect.
  EXPECT_EQ(work->state() & (kFolderPreferred | kFolderTreePreferred), kFolderPreferred | kFolderTreePreferred);
  EXPECT_EQ(work->role_bits() & (kRoleMarksSeen | kRoleTreeMarksSeen), kRoleMarksSeen);
  // A subfolder takes the options of a row that covers subfolders.
  ImapFolder* sub = ListRoleTestFolder(*session, "Work/2026", "");
  EXPECT_NE(sub->state() & kFolderPreferred, 0);
  ImapFolder* read = ListRoleTestFolder(*session, "Read", "");
  // The flag for the tree sets only the tree's bit; the folder itself is not marked until its own
  // flag is given.
  EXPECT_EQ(read->role_bits() & (kRoleMarksSeen | kRoleTreeMarksSeen), kRoleTreeMarksSeen);
}

// kFolderRowSubfolders lets the row cover "/Posted/2026" for its options, but the placeholder
// needs the exact name. Otherwise the subfolders would count as mapped too and compete for a role
// that the table gave to one folder.
TEST(FolderClassificationTest, APlaceholderOfARowForSubfoldersMapsOnlyItsOwnFolder) {
  auto session = MakeRoleTestSession('/', {{u"/Posted", u"[SENT]", kFolderRowSubfolders}});
  ImapFolder* posted = ListRoleTestFolder(*session, "Posted", "");
  ImapFolder* sub = ListRoleTestFolder(*session, "Posted/2026", "");
  EXPECT_EQ(posted->Mark(FolderRole::kSent), RoleMark::kMapped);
  EXPECT_EQ(sub->Mark(FolderRole::kSent), RoleMark::kNone);
  EXPECT_EQ(session->RoleHolder(FolderRole::kSent), posted);
}

TEST(FolderClassificationTest, MarksSeenOnFetchFromTheFolderOrElseTheSession) {
  auto session = MakeRoleTestSession('/', {{u"/Seen", u"", kFolderRowMarksSeen}});
  ImapFolder* seen = ListRoleTestFolder(*session, "Seen", "");
  ImapFolder* other = ListRoleTestFolder(*session, "Other", "");
  EXPECT_TRUE(seen->MarksSeenOnFetch());
  EXPECT_FALSE(other->MarksSeenOnFetch());
  EXPECT_FALSE(session->MarksSeenOnFetch());
  // Set after both folders were listed, yet `other` follows it at once: the session's bit is
  // looked up at each call and not copied into the folder.
  session->SetRoleBits(kRoleMarksSeen, true);
  EXPECT_TRUE(other->MarksSeenOnFetch());
  EXPECT_TRUE(session->MarksSeenOnFetch());
}

// Inheritance works from the top down along the path. An inherited role is marked kName even
// though the parent has it by attribute. A tree option gives the child both the option itself and
// the tree bit, which is how it reaches the grandchild as well; the parent's own options stop at
// the parent.
TEST(FolderInheritanceTest, ASubfolderTakesItsParentsRolesAndPreferences) {
  const struct {
    std::uint8_t parent_flags;
    std::uint8_t expected_state;
    std::uint8_t expected_role_bits;
  } cases[] = {
      {kFolderRowTreePreferred | kFolderRowTreeMarksSeen, kFolderPreferred | kFolderTreePreferred,
       kRoleMarksSeen | kRoleTreeMarksSeen},
      {kFolderRowPreferred | kFolderRowMarksSeen, 0, 0},  // options for the parent alone do not pass down
  };
  for (const auto& row : cases) {
    // The row lacks kFolderRowSubfolders, so the table gives the subfolders nothing and whatever
    // they show below was inherited.
    auto session = MakeRoleTestSession('/', {{u"/Outbox", u"", row.parent_flags}});
    ImapFolder* parent = ListRoleTestFolder(*session, "Outbox", "\\Sent");
    ImapFolder* child = ListRoleTestFolder(*session, "Outbox/2026", "");
    ImapFolder* grandchild = ListRoleTestFolder(*session, "Outbox/2026/Q1", "");
    // The test means something only if listing alone left the child without a role; a marked child
    // would not need its parent.
    ASSERT_FALSE(child->HasAnyMark());
    grandchild->InheritFolderRole();  // reaches the child first
    for (ImapFolder* folder : {child, grandchild}) {
      EXPECT_EQ(folder->Mark(FolderRole::kSent), RoleMark::kName);
      EXPECT_EQ(folder->Mark(FolderRole::kInbox), RoleMark::kNone);
      EXPECT_EQ(folder->state() & (kFolderPreferred | kFolderTreePreferred), row.expected_state);
      EXPECT_EQ(folder->role_bits() & (kRoleMarksSeen | kRoleTreeMarksSeen), row.expected_role_bits);
    }
    EXPECT_EQ(session->RoleHolder(FolderRole::kSent), parent) << "inheritance moves no holder";
  }
}

// A folder with no parent to inherit from falls back to the Inbox role, marked kName. It also
// becomes the holder if there is none or if the present one is a deeper folder marked by name, but
// not if it is \Noselect or excluded. "Projects" at one level thus replaces "INBOX/Mail" at two,
// yet leaves "Mail/Box", which has the role by attribute.
TEST(FolderInheritanceTest, ATopLevelFolderGetsTheInboxNameAndMaybeTheHolder) {
  const struct {
    const char* title;
    const char* server_name;
    const char* attributes;
    bool negative_list;
    const char* earlier_holder;  // listed first, or null
    const char* earlier_attributes;
    bool takes_holder;
  } cases[] = {
      {"no holder yet", "Projects", "", true, nullptr, "", true},
      {"\\Noselect never holds", "Projects", "\\Noselect", true, nullptr, "", false},
      {"an excluded folder never holds", "Projects", "", false, nullptr, "", false},
      {"a deeper name holder is replaced", "Projects", "", true, "INBOX/Mail", "", true},
      {"a deeper attribute holder stays", "Projects", "", true, "Mail/Box", "\\Inbox", false},
      {"a holder as deep stays", "Projects", "", true, "INBOX", "", false},
      {"an unknown delimiter makes every folder top-level", "Outbox/2026", "", true, nullptr, "", true},
  };
  for (const auto& row : cases) {
    // Only the row for the unknown delimiter has a "/" in its name, so the name itself selects
    // that setup and the session gets '\0' as delimiter.
    const bool unknown_delimiter = std::string(row.server_name).find('/') != std::string::npos;
    auto session = MakeRoleTestSession(unknown_delimiter ? '\0' : '/', {}, row.negative_list);
    ImapFolder* earlier = row.earlier_holder == nullptr
                              ? nullptr
                              : ListRoleTestFolder(*session, row.earlier_holder, row.earlier_attributes);
    // Lists the folder that would be the parent if "/" were taken for the delimiter. Were it used,
    // "Outbox/2026" would inherit Sent, which the check for kNone below rules out.
    if (unknown_delimiter) (void)ListRoleTestFolder(*session, "Outbox", "\\Sent");
    ImapFolder* folder = ListRoleTestFolder(*session, row.server_name, row.attributes);
    ASSERT_FALSE(folder->HasAnyMark()) << row.title;
    folder->InheritFolderRole();
    EXPECT_EQ(folder->Mark(FolderRole::kInbox), RoleMark::kName) << row.title;
    EXPECT_EQ(folder->Mark(FolderRole::kSent), RoleMark::kNone) << row.title;
    // `earlier` is null in rows without an earlier folder, so the \Noselect and excluded rows
    // expect the role to have no holder at all.
    EXPECT_EQ(session->RoleHolder(FolderRole::kInbox), row.takes_holder ? folder : earlier) << row.title;
  }
}

// With the negative list off, the table names the folders to take, and one that no row covers is
// excluded. With it on, the table names the folders to leave out, except where the covering row
// has a placeholder or a preference flag. A row covers its own name in any case and, with
// kFolderRowSubfolders, the folders below; a subfolder's own row goes before its parent's.
TEST(FolderExclusionTest, TheTableAndTheNegativeListDecide) {
  const struct {
    const char* title;
    bool negative_list;
    std::vector<RoleTableRow> rows;
    std::u16string name;
    bool excluded;
    bool finds_entry;
  } cases[] = {
      {"off, no row", false, {}, u"/Work", true, false},
      {"on, no row", true, {}, u"/Work", false, false},
      {"off, a row", false, {{u"/Work", u"", 0}}, u"/work", false, true},
      {"on, a plain row", true, {{u"/Work", u"", 0}}, u"/WORK", true, true},
      {"on, a row with placeholder", true, {{u"/Work", u"[SENT]", 0}}, u"/Work", false, true},
      {"on, a row with prfr", true, {{u"/Work", u"", kFolderRowPreferred}}, u"/Work", false, true},
      {"on, subfolder of a row with dsct", true, {{u"/Work", u"", kFolderRowSubfolders}}, u"/Work/Sub", true, true},
      {"on, subfolder of a row without dsct", true, {{u"/Work", u"", 0}}, u"/Work/Sub", false, false},
      {"off, subfolder of a row with dsct", false, {{u"/Work", u"", kFolderRowSubfolders}}, u"/Work/Sub", false, true},
      {"off, subfolder of a row without dsct", false, {{u"/Work", u"", 0}}, u"/Work/Sub", true, false},
      {"on, the subfolder's own row decides",
       true,
       {{u"/Work", u"", kFolderRowSubfolders}, {u"/Work/Sub", u"", kFolderRowPreferred}},
       u"/Work/Sub",
       false,
       true},
  };
  for (const auto& row : cases) {
    auto session = MakeRoleTestSession('/', row.rows, row.negative_list);
    // The probe is not added to the session. Its own name plays no part in the checks, because
    // IsExcludedFolder judges the name it is passed.
    ImapFolder probe(session.get(), "Probe", "");
    // Creating the probe may already have set this bit, as "Probe" has no row in the table;
    // cleared, it shows only what the calls below do.
    probe.ClearStateBits(kFolderExcluded);
    EXPECT_EQ(probe.IsExcludedFolder(row.name), row.excluded) << row.title;
    EXPECT_EQ(probe.state() & kFolderExcluded, 0) << row.title << ": without the entry nothing is marked";
    const FolderMappingEntry* entry = nullptr;
    // Asking for the entry turns the query into one that also marks the folder, so this call has
    // to come after the check that the plain form left the bit alone.
    EXPECT_EQ(probe.IsExcludedFolder(row.name, &entry), row.excluded) << row.title;
    EXPECT_EQ((probe.state() & kFolderExcluded) != 0, row.excluded) << row.title;
    // The entry reports whether a row was found, not the verdict: "off, no row" is excluded with a
    // null entry, and "on, a row with placeholder" is kept with an entry.
    EXPECT_EQ(entry != nullptr, row.finds_entry) << row.title;
  }
}

}  // namespace
}  // namespace vantorel
