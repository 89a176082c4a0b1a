/*
 * Checks which cached state a change marks for refreshing, and which uploaded links it passes on,
 * for mail profiles, home folders, add-on file rows and users. WatchTypes adds these four types to
 * the context of a ChangeFixture, each with its own builder and document cache. A case picks a
 * type, makes a document in that cache, applies its XML and compares the request's effects, the
 * save's flags, the log and the file store's calls with the expected values. Document and row keys
 * exist only at run time, so the table names them by letters that the loop turns into keys.
 */
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "change_fixture.h"
#include "definitions/definition_references.h"
#include "documents/change/change_transaction.h"
#include "documents/field_value.h"

namespace vantorel {
namespace {

using test_support::ChangeElement;
using test_support::ChangeFixture;
using test_support::DefinitionLog;
using test_support::HeldDocument;
using test_support::KeyField;
using test_support::ModelBuilder;
using test_support::OwnerKeyField;
using test_support::PlaceField;
using test_support::ShowNode;
using test_support::TypedField;

// The types whose changes concern cached state, beside the invoice: the
// mail profiles with their folders, the home folders (rt_xishd), a type
// with an add-on array of file rows, and the users.
struct WatchTypes {
  // Each type is laid out in the same order: nodes and fields first, then Register, then the
  // cache, which is built from the registered type. The fixture's context takes in all four, so
  // the fixture has to be built first.
  explicit WatchTypes(ChangeFixture& f)
      : profiles_builder(f.test, u"x_mail_profile"),
        home_builder(f.test, u"x_item_shared"),
        addon_builder(f.test, u"report"),
        users_builder(f.test, u"users") {
    profile_root = &profiles_builder.Root(40, u"rt_mlprf");
    PlaceField(KeyField(profiles_builder, *profile_root, 400, u"pdk"), {"pdk"});
    PlaceField(*(server = &TypedField(profiles_builder, *profile_root, 401, u"imap_srvr", data_type::kVarc, 40)),
               {"imap_srvr"});
    // The counterpart to imap_srvr: a change here is expected to cause no reload.
    PlaceField(TypedField(profiles_builder, *profile_root, 402, u"note", data_type::kVarc, 40), {"note"});
    ShowNode(*profile_root, {});
    folders = &profiles_builder.Array(*profile_root, 41, u"rt_mlprf_fldr");
    PlaceField(KeyField(profiles_builder, *folders, 410, u"psk"), {"psk"});
    // The owner keys get no place, so change XML has no element for them.
    OwnerKeyField(profiles_builder, *folders, 411, u"tak");
    OwnerKeyField(profiles_builder, *folders, 412, u"tdk");
    DataFieldDefinition& folder_deleted = TypedField(profiles_builder, *folders, 413, u"xc_del", data_type::kBool);
    // The row's deletion is carried by a field with this flag, so in these cases it comes as an
    // ordinary value element and not as a deleted attribute.
    folder_deleted.system_flags |= system_flag::kDeleted;
    PlaceField(folder_deleted, {"xc_del"});
    ShowNode(*folders, {"folders", "folder"});
    profiles = &profiles_builder.Register();
    // Names this node as the context's mail profile root. The home and report types get no entry
    // of this kind.
    f.test.context().references().Array(ReferencedArray::kMailProfileRoot) = profile_root;
    profile_cache = std::make_unique<DocumentCache>(*profiles);

    home_root = &home_builder.Root(50, u"rt_xishd");
    PlaceField(KeyField(home_builder, *home_root, 500, u"pdk"), {"pdk"});
    // Holds one character. The value v, with virtuals_in_db set, is what raises
    // kSaveVirtualDirectoriesChanged.
    PlaceField(TypedField(home_builder, *home_root, 501, u"gnrl_itmtp", data_type::kVarc, 1), {"gnrl_itmtp"});
    PlaceField(TypedField(home_builder, *home_root, 502, u"bkmprp_type", data_type::kVarc, 10), {"bkmprp_type"});
    PlaceField(TypedField(home_builder, *home_root, 503, u"bkmprp_size", data_type::kNumb, 12), {"bkmprp_size"});
    // The link to store comes from the element's source attribute, not its text: source='Up/B.TXT'
    // around b.txt reaches the store as up/b.txt.
    PlaceField(TypedField(home_builder, *home_root, 504, u"bkmprp_rfrn", data_type::kFile, data_type::kReferenceLength),
               {"bkmprp_rfrn"});
    ShowNode(*home_root, {});
    home = &home_builder.Register();
    home_cache = std::make_unique<DocumentCache>(*home);

    addon_root = &addon_builder.Root(60, u"rt_report");
    PlaceField(KeyField(addon_builder, *addon_root, 600, u"pdk"), {"pdk"});
    ShowNode(*addon_root, {});
    addon = &addon_builder.Array(*addon_root, 61, u"rt_report_xc_add");
    PlaceField(KeyField(addon_builder, *addon, 610, u"psk"), {"psk"});
    OwnerKeyField(addon_builder, *addon, 611, u"tak");
    OwnerKeyField(addon_builder, *addon, 612, u"tdk");
    PlaceField(TypedField(addon_builder, *addon, 613, u"typ", data_type::kVarc, 10), {"typ"});
    // The id 614 is what message 1002105 carries when the size text is big.
    PlaceField(TypedField(addon_builder, *addon, 614, u"size", data_type::kNumb, 12), {"size"});
    PlaceField(TypedField(addon_builder, *addon, 615, u"ref", data_type::kFile, data_type::kReferenceLength), {"ref"});
    ShowNode(*addon, {"files", "file"});
    report = &addon_builder.Register();
    // Set after Register, since the type to set it on comes from there.
    report->add_on_array = addon;
    report_cache = std::make_unique<DocumentCache>(*report);

    users_root = &users_builder.Root(70, u"rt_users");
    PlaceField(KeyField(users_builder, *users_root, 700, u"pdk"), {"pdk"});
    PlaceField(TypedField(users_builder, *users_root, 701, u"__dname__", data_type::kVarc, 40), {"__dname__"});
    ShowNode(*users_root, {});
    users = &users_builder.Register();
    f.test.context().references().Array(ReferencedArray::kUsersArea) = users_root;
    users_cache = std::make_unique<DocumentCache>(*users);
  }

  // The builders are set in the initialiser list; the plain pointers below hold nothing usable
  // until the constructor's body has filled them from the builders.
  ModelBuilder profiles_builder;
  ModelBuilder home_builder;
  ModelBuilder addon_builder;
  ModelBuilder users_builder;
  ArrayDefinition* profile_root;
  DataFieldDefinition* server;
  ArrayDefinition* folders;
  DocumentType* profiles;
  std::unique_ptr<DocumentCache> profile_cache;
  ArrayDefinition* home_root;
  DocumentType* home;
  std::unique_ptr<DocumentCache> home_cache;
  ArrayDefinition* addon_root;
  ArrayDefinition* addon;
  DocumentType* report;
  std::unique_ptr<DocumentCache> report_cache;
  ArrayDefinition* users_root;
  DocumentType* users;
  std::unique_ptr<DocumentCache> users_cache;
};

enum class WatchedType { kProfile, kHome, kReport, kUsers };

struct ChangeWatchCase {
  const char* name;
  WatchedType type;
  // When false the document stays new, which by itself must trigger the reload for profiles and
  // users.
  bool saved;
  bool with_row;  // a saved folder or file row, key {R}
  std::string xml;
  bool virtuals_in_db;
  bool applied;
  bool reload_users;
  bool reload_profiles;
  // Profile keys: 'D' the document key, 'R' the row key, 'N' a new row's.
  std::string profile_keys;
  // Compared as a whole, so 0 also rules out flags the case does not mention.
  std::uint8_t flags;
  std::vector<std::string> stored;  // links handed to the file store
  std::vector<DefinitionLog::Entry> messages;
  bool kind_v_before = false;  // the home folder's gnrl_itmtp holds "v"
};

TEST(ApplyChangeWatchTest, CachedStateIsFlaggedForProfilesHomeFoldersFileRowsAndUsers) {
  // The folder cases show that reloading and filing keys are separate: deleting a row files its
  // key and reloads, undeleting reloads with no key filed, and a new row does both. The add-on
  // rows differ by typ and link: file without a source attribute fails with message 1002106, file
  // with one is stored, and link needs no stored file, so its size 12 is just parsed.
  const std::vector<ChangeWatchCase> cases = {
      {"a profile setting reloads the profile",
       WatchedType::kProfile,
       true,
       false,
       "<p><imap_srvr changed='true'>imap.example</imap_srvr></p>",
       false,
       true,
       false,
       true,
       "D",
       0,
       {},
       {}},
      {"another profile field reloads nothing",
       WatchedType::kProfile,
       true,
       false,
       "<p><note changed='true'>x</note></p>",
       false,
       true,
       false,
       false,
       "",
       0,
       {},
       {}},
      {"a deleted folder row files its key and reloads",
       WatchedType::kProfile,
       true,
       true,
       "<p><folders><folder psk='{R}'><xc_del changed='true'>true</xc_del></folder></folders></p>",
       false,
       true,
       false,
       true,
       "R",
       0,
       {},
       {}},
      {"an undeleted folder row reloads",
       WatchedType::kProfile,
       true,
       true,
       "<p><folders><folder psk='{R}'><xc_del changed='true'>false</xc_del></folder></folders></p>",
       false,
       true,
       false,
       true,
       "",
       0,
       {},
       {}},
      {"a new profile reloads", WatchedType::kProfile, false, false, "<p/>", false, true, false, true, "", 0, {}, {}},
      {"a new folder row files its key",
       WatchedType::kProfile,
       true,
       false,
       "<p><folders><folder psk='#1'/></folders></p>",
       false,
       true,
       false,
       true,
       "N",
       0,
       {},
       {}},
      {"gnrl_itmtp v with virtuals_in_db flags virtual directories",
       WatchedType::kHome,
       true,
       false,
       "<h><gnrl_itmtp changed='true'>v</gnrl_itmtp></h>",
       true,
       true,
       false,
       false,
       "",
       kSaveVirtualDirectoriesChanged,
       {},
       {}},
      {"gnrl_itmtp v without virtuals_in_db flags nothing",
       WatchedType::kHome,
       true,
       false,
       "<h><gnrl_itmtp changed='true'>v</gnrl_itmtp></h>",
       false,
       true,
       false,
       false,
       "",
       0,
       {},
       {}},
      {"an unchanged gnrl_itmtp v flags too",
       WatchedType::kHome,
       true,
       false,
       "<h><gnrl_itmtp>x</gnrl_itmtp></h>",
       true,
       true,
       false,
       false,
       "",
       kSaveVirtualDirectoriesChanged,
       {},
       {},
       true},
      {"a home-folder file row stores its reference",
       WatchedType::kHome,
       true,
       false,
       "<h><bkmprp_type changed='true'>file</bkmprp_type><bkmprp_size changed='true'>5</bkmprp_size>"
       "<bkmprp_rfrn changed='true' source='Up/B.TXT'>b.txt</bkmprp_rfrn></h>",
       false,
       true,
       false,
       false,
       "",
       0,
       {"up/b.txt"},
       {}},
      {"an add-on file row without a kept link fails",
       WatchedType::kReport,
       true,
       true,
       "<r><files><file psk='{R}'><typ changed='true'>file</typ><ref changed='true'>c.txt</ref></file></files></r>",
       false,
       false,
       false,
       false,
       "",
       0,
       {},
       {{1002106, ""}}},
      {"an add-on file row with a kept link stores it",
       WatchedType::kReport,
       true,
       true,
       "<r><files><file psk='{R}'><typ changed='true'>file</typ>"
       "<ref changed='true' source='u/c.txt'>c.txt</ref></file></files></r>",
       false,
       true,
       false,
       false,
       "",
       0,
       {"u/c.txt"},
       {}},
      {"a link row's size is only parsed",
       WatchedType::kReport,
       true,
       true,
       "<r><files><file psk='{R}'><typ changed='true'>link</typ><size changed='true'>12</size></file></files></r>",
       false,
       true,
       false,
       false,
       "",
       0,
       {},
       {}},
      {"an unparsable kept size fails",
       WatchedType::kReport,
       true,
       true,
       "<r><files><file psk='{R}'><size changed='true'>big</size></file></files></r>",
       false,
       false,
       false,
       false,
       "",
       0,
       {},
       {{1002105, "614"}}},
      {"a saved user without a users cache reloads users",
       WatchedType::kUsers,
       true,
       false,
       "<u><__dname__ changed='true'>Ann</__dname__></u>",
       false,
       true,
       true,
       false,
       "",
       0,
       {},
       {}},
      {"a new user reloads users", WatchedType::kUsers, false, false, "<u/>", false, true, true, false, "", 0, {}, {}},
  };
  for (const ChangeWatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Everything is rebuilt for each case, as effects, flags and logs gather up in the fixture.
    ChangeFixture fixture;
    WatchTypes types(fixture);
    // The last branch serves kUsers, so a further type would need a branch of its own.
    DocumentCache& cache = c.type == WatchedType::kProfile  ? *types.profile_cache
                           : c.type == WatchedType::kHome   ? *types.home_cache
                           : c.type == WatchedType::kReport ? *types.report_cache
                                                            : *types.users_cache;
    HeldDocument held(cache);
    // Stays 0 without a row; {R} and the letter R are used only in cases that have one.
    std::int64_t row_key = 0;
    if (c.with_row) {
      // Any type but kProfile gets an add-on row here, so with_row suits profiles and reports
      // alone.
      ItemRecord& row = held.AddRow(held.root(), c.type == WatchedType::kProfile ? *types.folders : *types.addon);
      row_key = *row.Key();
    }
    // Put in before MarkSaved so that v counts as the stored value. The case's XML then offers x
    // without changed='true', which is not taken as a change, and the flag is still due.
    if (c.kind_v_before) held.root().Value(*types.home_root->FieldByName(u"gnrl_itmtp"))->SetString(u"v");
    if (c.saved) held.MarkSaved();
    std::string xml = c.xml;
    for (auto at = xml.find("{R}"); at != std::string::npos; at = xml.find("{R}")) {
      // 3 is the length of {R}; the key's digits contain no mark, so the search comes to an end.
      xml.replace(at, 3, std::to_string(row_key));
    }
    QDomDocument dom;
    // Arguments sets no users cache, and the saved user case relies on that to be answered with a
    // reload.
    ChangeArguments arguments = fixture.Arguments();
    arguments.virtuals_in_db = c.virtuals_in_db;
    EXPECT_EQ(held.root().ApplyChangeXml(ChangeElement(dom, QString::fromStdString(xml)), arguments, nullptr),
              c.applied);
    EXPECT_EQ(fixture.log.entries, c.messages);
    EXPECT_EQ(fixture.effects.reload_users, c.reload_users);
    EXPECT_EQ(fixture.effects.reload_profiles, c.reload_profiles);
    std::unordered_set<std::int64_t> keys;
    for (char mark : c.profile_keys) {
      if (mark == 'D') keys.insert(held.document.dkey());
      if (mark == 'R') keys.insert(row_key);
      // A new row's key is known only after the apply; the row is the last in its set.
      if (mark == 'N') keys.insert(*held.root().FindChildSet(*types.folders)->records().back()->Key());
    }
    EXPECT_EQ(fixture.effects.profile_keys, keys);
    EXPECT_EQ(fixture.outputs.flags, c.flags);
    std::vector<std::string> stored;
    // Links only, in call order; values and sizes are not looked at here.
    for (const auto& call : fixture.files.calls) stored.push_back(call.link.toStdString());
    EXPECT_EQ(stored, c.stored);
  }
}

}  // namespace
}  // namespace vantorel
