// The virtual directories and security zones: the load from the .vdd file
// and from prgetvirts (on the scripted SQL Server driver), the zone
// completion, the log-problems rule, the zone look-up and the URL mapping.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "database/database.h"
#include "fake_odbc_driver.h"
#include "foundation/text/utf.h"
#include "scripted_database_test.h"
#include "support/model_builder.h"
#include "users/user_entry.h"
#include "web/pages/script_page_engine.h"
#include "web/request/http_request.h"
#include "web/site/virtual_directory_file.h"
#include "web_site_fixture.h"

namespace vantorel {
namespace {

using test_support::SiteWorld;

// A user whose folder is the given text.
class FolderUser {
 public:
  // The column entry points into folder_ instead of holding a copy, so the array has to be filled
  // before entry_ is built and must outlive the use of columns_. The text may take at most the 32
  // units of the array.
  explicit FolderUser(std::u16string_view folder) {
    std::copy(folder.begin(), folder.end(), folder_.begin());
    columns_.texts[static_cast<std::size_t>(UserText::kFolder)] = folder_.data();
    columns_.widths[static_cast<std::size_t>(UserText::kFolder)] = static_cast<uint32_t>(folder_.size());
    entry_ = std::make_unique<UserEntry>(columns_, 0);
  }
  const UserEntry* get() const { return entry_.get(); }

 private:
  // Zero-filled, so a shorter folder such as "anna" is followed by zeros up to the full width
  // given to the column.
  std::array<char16_t, 32> folder_{};
  UserColumns columns_;
  std::unique_ptr<UserEntry> entry_;
};

// Records the varnik items set on requests.
class RecordingEngine final : public ScriptPageEngine {
 public:
  bool RunScriptPage(NSquemot::RequestContext& /*identity*/, HttpRequest& /*request*/, const CachedFile& /*page*/,
                     std::string& /*body*/, std::optional<ScriptCompileError>& /*error*/) override {
    // The look-ups tested here need no page to be run, so the answer is a plain refusal.
    return false;
  }
  void SetVarnikItem(HttpRequest& request, int64_t item_id) override { items.emplace_back(&request, item_id); }
  void SetRegistrationResult(HttpRequest& /*request*/, const std::u16string* /*xml*/, bool /*result*/) override {}

  // Holds the address of the request besides the item id, so a test can tell that the item was set
  // on the very request it passed in. The requests belong to the tests.
  std::vector<std::pair<HttpRequest*, int64_t>> items;
};

// Fixture for tables read from T.vdd in the world's directory. With virtuals_in_db off, the load
// takes its entries from that file, and the database arguments are a Database that is never
// connected.
class VirtualDirectoryFile : public ::testing::Test {
 protected:
  VirtualDirectoryFile() { world_.settings->SetFlag(flag::virtuals_in_db, false); }

  VirtualDirectoryTable& table() { return world_.web->virtual_directories(); }
  bool Load() { return table().Load(unused_, unused_); }
  // Replaces T.vdd and loads it into the same table, so consecutive calls in one test share the
  // log and the log_problems state.
  bool LoadFile(const std::string& text) {
    (void)world_.directory.Write("T.vdd", text);
    return Load();
  }
  static std::string Vdd(const std::string& body) { return "<?xml version=\"1.0\"?>\n<vdd>" + body + "</vdd>\n"; }
  // The user is a text because it may be a number or the word auth, which admits any user.
  static std::string Zone(const std::string& mapped_to, const std::string& user) {
    return "<security-zone><mapped-to value=\"" + mapped_to + "\"/><user value=\"" + user + "\"/></security-zone>";
  }

  SiteWorld world_;
  Database unused_;
};

// One document holds the spellings and defaults of the options: true in any case, a second path
// that loses, an entry inside a group, and numbers that do not parse or do not fit.
TEST_F(VirtualDirectoryFile, EntriesAreReadByTheirOptionsInDocumentOrder) {
  ASSERT_TRUE(LoadFile(
      Vdd("<virtual-dir><mapped-to value=\"/Docs/\"/><path value=\"/srv/docs/\"/><homepage value=\"index.htm\"/>"
          "<user-map value=\"TRUE\"/><save-file value=\"true\"/><load-file value=\"true\"/><download value=\"True\"/>"
          "<delete value=\"300\"/><no-recurse-del value=\"true\"/><path value=\"/second\"/></virtual-dir>" +
          Zone("/", "auth") +
          "<group><virtual-dir><mapped-to value=\"App\"/><varnik value=\"42\"/><delete value=\"70000\"/>"
          "<no-del-dirs value=\"TRUE\"/><save-file value=\"yes\"/></virtual-dir></group>" +
          Zone("Private", "7") + Zone("/Admin/", "AUTH") +
          "<virtual-dir><mapped-to value=\"w\"/><path value=\"C:\\w\\\"/>"
          "<varnik value=\"x\"/><delete value=\"\"/></virtual-dir>")));
  const auto& dirs = table().directories();
  ASSERT_EQ(dirs.size(), 3U);
  // Prefixes from the file are stored in lower case without their outer slashes, so "/Docs/"
  // becomes "docs".
  EXPECT_EQ(dirs[0].prefix, u"docs");
  EXPECT_EQ(dirs[0].path, u"/srv/docs") << "the first child of a name counts";
  EXPECT_EQ(dirs[0].home_page, u"index.htm");
  // Deleting recursively and deleting directories are on unless an option turns them off;
  // no-recurse-del removes the first of them here.
  EXPECT_EQ(dirs[0].flags, kVirtualDirUserMap | kVirtualDirSaveFile | kVirtualDirLoadFile | kVirtualDirDownload |
                               kVirtualDirDeleteAge | kVirtualDirDeleteDirectories);
  // The age is kept in one byte: 300 - 256 = 44.
  EXPECT_EQ(dirs[0].delete_age, 300 & 0xFF);
  EXPECT_EQ(dirs[1].prefix, u"app");
  EXPECT_FALSE(dirs[1].path);
  EXPECT_FALSE(dirs[1].home_page);
  // The value "yes" does not count as true, so the save flag is missing, and no-del-dirs takes
  // away the directory flag. An age of 70000 is dropped as a whole instead of being cut to a byte
  // as 300 is.
  EXPECT_EQ(dirs[1].flags, kVirtualDirVarnikItem | kVirtualDirDeleteRecursive) << "70000 is no delete age";
  EXPECT_EQ(dirs[1].varnik_item_id, 42);
  EXPECT_EQ(dirs[2].path, u"C:\\w") << "one trailing backslash goes";
  // Neither "x" as an item id nor an empty age sets a flag. The entry is still complete because it
  // has a path.
  EXPECT_EQ(dirs[2].flags, kVirtualDirDeleteRecursive | kVirtualDirDeleteDirectories);

  const auto& zones = table().zones();
  ASSERT_EQ(zones.size(), 3U);
  // A zone mapped to "/" has nothing left once the slash is gone and covers the whole site.
  EXPECT_FALSE(zones[0].prefix);
  EXPECT_EQ(zones[0].flags & kSecurityZoneAnyUser, kSecurityZoneAnyUser);
  EXPECT_EQ(zones[1].prefix, u"private/");
  EXPECT_EQ(zones[1].user_id, 7);
  EXPECT_EQ(zones[1].flags & kSecurityZoneAnyUser, 0);
  EXPECT_EQ(zones[2].prefix, u"admin/") << "compared behind the request path's leading slash";
  EXPECT_EQ(zones[2].flags & kSecurityZoneAnyUser, kSecurityZoneAnyUser);
  EXPECT_FALSE(world_.web->WantsVirtualDirectoryReload());
  EXPECT_TRUE(world_.log.lines().empty());
}

// Each case puts one bad entry behind a good directory and a good zone. Counts of zero therefore
// show that entries already read are discarded, not just that the bad one is skipped.
TEST_F(VirtualDirectoryFile, ABadEntryEmptiesTheTableAndKeepsTheReloadAsked) {
  struct Case {
    std::string entry;
    std::string name;
  };
  // The name is the option the log must report. A lone slash is no prefix for a directory, though
  // it is one for a zone, and a path of "/" trims to nothing. In the third case "1x" is no item id
  // either, so the entry has no target at all.
  const Case cases[] = {
      {"<virtual-dir><path value=\"/x\"/></virtual-dir>", "mapped-to"},
      {"<virtual-dir><mapped-to value=\"/\"/><path value=\"/x\"/></virtual-dir>", "mapped-to"},
      {"<virtual-dir><mapped-to value=\"a\"/><path value=\"/\"/><varnik value=\"1x\"/></virtual-dir>", "path"},
      {"<virtual-dir><mapped-to value=\"a\"/></virtual-dir>", "path"},
      {Zone("", "5"), "mapped-to"},
      {Zone("a", "someone"), "auth"},
      {"<security-zone><mapped-to value=\"a\"/></security-zone>", "auth"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    // A fresh world for each case, since problems are logged once until a load succeeds and a
    // shared one would stay silent after the first case.
    SiteWorld site;
    site.settings->SetFlag(flag::virtuals_in_db, false);
    (void)site.directory.Write(
        "T.vdd",
        Vdd("<virtual-dir><mapped-to value=\"ok\"/><path value=\"/ok\"/></virtual-dir>" + Zone("ok", "1") + c.entry));
    Database unused;
    EXPECT_FALSE(site.web->virtual_directories().Load(unused, unused));
    EXPECT_EQ(site.log.Texts(kMsgVirtualEntryIncomplete), std::vector<std::string>{c.name});
    EXPECT_EQ(site.web->virtual_directories().DirectoryCount(), 0);
    EXPECT_EQ(site.web->virtual_directories().ZoneCount(), 0);
    // The request stays set after a bad entry, unlike after a file that is not XML.
    EXPECT_TRUE(site.web->WantsVirtualDirectoryReload());
  }
}

TEST_F(VirtualDirectoryFile, AFileThatDoesNotParseIsReadAgainOnlyOnRequest) {
  const std::string good_dir = "<virtual-dir><mapped-to value=\"ok\"/><path value=\"/ok\"/></virtual-dir>";
  // The options of the directory nest `levels` + 3 deep.
  const auto nested = [&good_dir](int levels) {
    // With levels at the limit less 2, the options lie one level beyond the limit and the file is
    // refused; with the limit less 3 they lie exactly on it and the file is read.
    std::string text = "<vdd>";
    for (int i = 0; i < levels; ++i) text += "<a>";
    text += good_dir;
    for (int i = 0; i < levels; ++i) text += "</a>";
    return text + "</vdd>";
  };
  // The texts fail for different reasons: a second root element, a missing end tag, entities and
  // an external DTD, an undeclared entity, and too much nesting. Those with a complete directory
  // entry in them show that nothing read before the failure is kept.
  const std::string broken[] = {
      Vdd(good_dir) + "<trailing/>",
      "<vdd>" + good_dir,
      // An internal entity would expand; an external one would read a file.
      std::string("<!DOCTYPE vdd [<!ENTITY p \"/ok\">]><vdd><virtual-dir><mapped-to value=\"ok\"/>") +
          "<path value=\"&p;\"/></virtual-dir></vdd>",
      std::string("<!DOCTYPE vdd [<!ENTITY p SYSTEM \"file:///etc/hostname\">]><vdd><virtual-dir>") +
          "<mapped-to value=\"ok\"/><path>&p;</path></virtual-dir></vdd>",
      "<!DOCTYPE vdd SYSTEM \"http://127.0.0.1:9/vdd.dtd\"><vdd>" + good_dir + "</vdd>",
      "<vdd>" + good_dir + "&undeclared;</vdd>",
      nested(kVirtualDirectoryFileDepthLimit - 2),
  };
  for (const std::string& text : broken) {
    SCOPED_TRACE(text);
    SiteWorld site;
    site.settings->SetFlag(flag::virtuals_in_db, false);
    (void)site.directory.Write("T.vdd", text);
    EXPECT_FALSE(site.web->virtual_directories().Load(unused_, unused_));
    EXPECT_EQ(site.log.Texts(kMsgVirtualFileNotXml), std::vector<std::string>{""});
    EXPECT_EQ(site.web->virtual_directories().DirectoryCount(), 0);
    EXPECT_FALSE(site.web->WantsVirtualDirectoryReload()) << "fixing the file waits for a reload request";
  }
  // One level less is read.
  EXPECT_TRUE(LoadFile(nested(kVirtualDirectoryFileDepthLimit - 3)));
  EXPECT_EQ(table().DirectoryCount(), 1);
}

// Three failed loads of two kinds give one log line, so the silence covers any further problem and
// not just a repeated one.
TEST_F(VirtualDirectoryFile, ProblemsAreLoggedOnceUntilALoadSucceeds) {
  EXPECT_FALSE(LoadFile("<vdd>"));
  EXPECT_FALSE(LoadFile(Vdd("<virtual-dir/>")));
  EXPECT_FALSE(Load());
  EXPECT_EQ(world_.log.lines().size(), 1U);
  EXPECT_EQ(world_.log.Texts(kMsgVirtualFileNotXml).size(), 1U);
  // The old file has to be gone, or the next load would read the bad entry again and fail.
  ASSERT_EQ(std::remove((world_.directory.path() + "/T.vdd").c_str()), 0);
  EXPECT_TRUE(Load()) << "no file: an empty table";
  EXPECT_TRUE(table().log_problems);
  EXPECT_FALSE(LoadFile(Vdd("<virtual-dir/>")));
  // The successful load of no file has switched logging on again, so the same bad entry that was
  // passed over above is now reported.
  EXPECT_EQ(world_.log.Texts(kMsgVirtualEntryIncomplete), std::vector<std::string>{"mapped-to"});
}

// prgetvirts on the SQL Server driver, with a definition context that
// holds "x_item_shared" (or lacks a part of it).
class VirtualDirectoryDatabase : public test_support::ScriptedDatabaseTest {
 protected:
  // Key of the scripted response and of the run counter; the driver finds both by the exact text
  // of the call.
  static constexpr char16_t kCall[] = u"{call prgetvirts}";

  // The base class sets up the scripted driver and connection first. The host then gets a pointer
  // to definitions_, so a definition registered later by a test is seen by the next load.
  void SetUp() override {
    ScriptedDatabaseTest::SetUp();
    world_.host->definitions = &definitions_.context();
  }

  // Builds the definition under the root id 600 and numbers the fields upwards from 610 in the
  // order given. Leaving out a name is how a test makes a field missing.
  void DefineSharedItems(std::initializer_list<std::u16string> fields) {
    test_support::ModelBuilder builder(definitions_, u"x_item_shared");
    ArrayDefinition& root = builder.Root(600, u"xishd");
    uint32_t id = 610;
    for (const std::u16string& name : fields) builder.Field(root, id++, name).length = 260;
    builder.Register();
  }
  // Scripts one result set of 15 columns, so a row must list 15 values, with nullopt standing for
  // NULL. A second call replaces the earlier answer.
  void Rows(std::vector<std::vector<std::optional<std::u16string>>> rows) {
    // The lock guards the response table, which the driver shares with the code that runs the
    // statements.
    const std::lock_guard<std::mutex> lock(driver_.mutex);
    driver_.responses[kCall] = {.sets = {{15, std::move(rows)}}};
  }
  bool Load() { return world_.web->virtual_directories().Load(db_, db_); }
  VirtualDirectoryTable& table() { return world_.web->virtual_directories(); }

  SiteWorld world_;
  test_support::TestContext definitions_;
};

using Row = std::vector<std::optional<std::u16string>>;
constexpr std::nullopt_t null = std::nullopt;

// Usable rows are mixed with rows that lack a prefix, a path, an item id or a user, and with
// unknown types. The load succeeds all the same and keeps the usable ones in the order fetched,
// where a bad entry in the file would fail the whole load.
TEST_F(VirtualDirectoryDatabase, RowsLoadByTheirTypeInFetchOrder) {
  DefineSharedItems({u"sstprp_mppt", u"sstprp_path", u"sstprp_hmpg"});
  (void)world_.directory.Write("T.vdd",
                               "<vdd><virtual-dir><mapped-to value=\"file\"/><path value=\"/f\"/></virtual-dir></vdd>");
  //   type  mppt  path  usrmp svfl  anznus rfrid ath  hmpg  dwnld ldfl  rmafnds ntrcr ntdrc length
  Rows({
      Row{u"v", u" \\Docs\\Old/\\ ", u" /srv/old/ ", u"1", u"0", null, null, null, u"index.htm", u"1", u"1", u"300",
          u"0", null, u"9"},
      Row{u"v", null, u"/srv/x", null, null, null, null, null, null, null, null, null, null, null, null},
      Row{u"v", u"nopath", null, null, null, null, null, null, null, null, null, null, null, null, null},
      Row{u"v", u"blank", u" / ", null, null, null, null, null, null, null, null, null, null, null, null},
      Row{u"c", u"item", null, null, null, null, null, null, null, null, null, null, null, null, null},
      Row{u"c", u"App", u"", u"0", u"1", null, u"42", null, u"", u"0", u"0", null, u"1", u"true", null},
      Row{u"z", u" Secret\\Area ", null, null, null, u"7", null, u"0", null, null, null, null, null, null, null},
      Row{u"z", null, null, null, null, u"8", null, u"1", null, null, null, null, null, null, null},
      Row{u"z", u"x", null, null, null, null, null, u"1", null, null, null, null, null, null, null},
      Row{u"q", u"other", u"/o", null, null, null, null, null, null, null, null, null, null, null, null},
      Row{null, u"none", u"/n", null, null, null, null, null, null, null, null, null, null, null, null},
      Row{u"v", u"files", u"/srv/files", u"false", u"false", null, null, null, null, u"f", u"false", null, u"false",
          u"f", null},
  });
  ASSERT_TRUE(Load());
  // The result is fetched from a single call, though the load is given two connections.
  EXPECT_EQ(driver_.runs[kCall], 1U);
  // The first incomplete row is logged; the rest are skipped in silence.
  EXPECT_EQ(world_.log.Texts(kMsgVirtualEntryIncomplete), std::vector<std::string>{"sstprp_path"});
  // A load that skips rows still counts as a success, so the next one may log again.
  EXPECT_TRUE(table().log_problems);

  const auto& dirs = table().directories();
  ASSERT_EQ(dirs.size(), 3U) << "the file is not read";
  EXPECT_EQ(dirs[0].prefix, u"/Docs/Old") << "database texts keep their case and leading slash";
  EXPECT_EQ(dirs[0].path, u"/srv/old");
  EXPECT_EQ(dirs[0].home_page, u"index.htm");
  // The 0 for saving leaves that flag out. Of the two columns that restrict deleting, one is 0 and
  // the other NULL, and both leave the default flags on.
  EXPECT_EQ(dirs[0].flags, kVirtualDirUserMap | kVirtualDirDownload | kVirtualDirLoadFile | kVirtualDirDeleteAge |
                               kVirtualDirDeleteRecursive | kVirtualDirDeleteDirectories);
  EXPECT_EQ(dirs[0].delete_age, 300 & 0xFF);
  EXPECT_EQ(dirs[1].prefix, u"App");
  EXPECT_FALSE(dirs[1].path) << "an empty path of an item is none";
  EXPECT_FALSE(dirs[1].home_page);
  // Here both restricting columns are set, one as "1" and one as "true", so neither delete flag
  // remains.
  EXPECT_EQ(dirs[1].flags, kVirtualDirVarnikItem | kVirtualDirSaveFile);
  EXPECT_EQ(dirs[1].varnik_item_id, 42);
  EXPECT_EQ(dirs[2].prefix, u"files");
  // The texts "false" and "f" read as false just as "0" does, which leaves the two defaults.
  EXPECT_EQ(dirs[2].flags, kVirtualDirDeleteRecursive | kVirtualDirDeleteDirectories);

  const auto& zones = table().zones();
  ASSERT_EQ(zones.size(), 2U);
  // A zone prefix gets a closing slash, so that "Secret/Area/" does not match a path such as
  // "Secret/Areas".
  EXPECT_EQ(zones[0].prefix, u"Secret/Area/");
  EXPECT_EQ(zones[0].user_id, 7);
  EXPECT_EQ(zones[0].flags, 0);
  // A zone row without a prefix is kept and covers everything, while a directory row without one
  // is dropped. The row of zone x is dropped because it names no user, even though its sstprp_ath
  // is set.
  EXPECT_FALSE(zones[1].prefix);
  EXPECT_EQ(zones[1].user_id, 8);
  EXPECT_EQ(zones[1].flags, kSecurityZoneAnyUser);
}

TEST_F(VirtualDirectoryDatabase, NoRowsLetTheFileServe) {
  // Before the instance has started the file's entries only serve; once it
  // has, they are imported, which the three fields the read needs do not
  // allow: the load fails, the entries serve all the same.
  struct Case {
    const char* name;
    bool started;
    bool loaded;
    std::vector<std::string> missing_fields;
  };
  const Case cases[] = {
      {"starting", false, true, {}},
      {"started", true, false, {"gnrl_rttp"}},
  };
  DefineSharedItems({u"sstprp_mppt", u"sstprp_path", u"sstprp_hmpg"});
  (void)world_.directory.Write("T.vdd",
                               "<vdd><virtual-dir><mapped-to value=\"file\"/><path value=\"/f\"/></virtual-dir></vdd>");
  // Both cases run in one world. The first load succeeds, so the second is still free to log its
  // problem.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world_.host->started = c.started;
    // The procedure does answer a row, but a zone without a user is unusable. What sends the load
    // to the file is that no entry remains, not that the result is empty.
    Rows({Row{u"z", u"x", null, null, null, null, null, u"1", null, null, null, null, null, null, null}});
    EXPECT_EQ(Load(), c.loaded);
    // The expected list holds a single name because the import reports the first field it misses.
    EXPECT_EQ(world_.log.Texts(kMsgSharedItemFieldMissing), c.missing_fields);
    // A failed import asks for no new load, in contrast to missing definitions or a failing call.
    EXPECT_FALSE(world_.web->WantsVirtualDirectoryReload());
    ASSERT_EQ(table().DirectoryCount(), 1);
    EXPECT_EQ(table().directories()[0].prefix, u"file");
  }
}

TEST_F(VirtualDirectoryDatabase, AMissingDefinitionIsLoggedOnceUntilALoadSucceeds) {
  EXPECT_FALSE(Load());
  EXPECT_EQ(world_.log.Texts(kMsgSharedItemTypeMissing), std::vector<std::string>{""});
  // No load has succeeded yet, so logging is switched on by hand; otherwise the missing field
  // below would go unreported.
  table().log_problems = true;
  DefineSharedItems({u"sstprp_mppt", u"sstprp_path"});
  // The second failure adds no line, which the single entry expected below shows.
  for (int load = 0; load < 2; ++load) EXPECT_FALSE(Load());
  EXPECT_EQ(world_.log.Texts(kMsgSharedItemFieldMissing), std::vector<std::string>{"sstprp_hmpg"});
  EXPECT_TRUE(world_.web->WantsVirtualDirectoryReload()) << "the main loop tries again";
  EXPECT_TRUE(driver_.executed.empty()) << "nothing is called without the definitions";
  // A failing call fails the load too.
  {
    const std::lock_guard<std::mutex> lock(driver_.mutex);
    driver_.responses[kCall] = {.code = SQL_ERROR, .diagnostics = {{u"42000", 1, u"no such procedure"}}};
  }
  // A second world with all three fields gets past the check of the definitions, so that the
  // failure can come from the call itself.
  SiteWorld other;
  test_support::TestContext full;
  other.host->definitions = &full.context();
  test_support::ModelBuilder builder(full, u"x_item_shared");
  ArrayDefinition& root = builder.Root(600, u"xishd");
  uint32_t id = 610;
  for (const char16_t* name : {u"sstprp_mppt", u"sstprp_path", u"sstprp_hmpg"}) builder.Field(root, id++, name);
  builder.Register();
  EXPECT_FALSE(other.web->virtual_directories().Load(db_, db_));
  EXPECT_TRUE(other.web->WantsVirtualDirectoryReload());
}

// The look-ups over one table: directories and zones from a file, the
// site's web root, varnik page and home page.
class VirtualDirectoryLookups : public VirtualDirectoryFile {
 protected:
  // The settings come before the load because the zones are completed against the site's home page
  // while they are loaded. The order of the entries matters as well: Docs stands before docs/old
  // among both directories and zones, and the first match wins.
  void SetUp() override {
    world_.settings->webroot = u"/srv/www/";
    world_.settings->varnik_path = u"varnik/base.vnp";
    world_.settings->homepage = u"varnik/base.vnp";
    // The engine receives the item ids of mapped varnik directories, which the mapping test reads
    // back.
    world_.host->script_engine = &engine_;
    const auto dir = [](const std::string& mapped_to, const std::string& options) {
      return "<virtual-dir><mapped-to value=\"" + mapped_to + "\"/>" + options + "</virtual-dir>";
    };
    ASSERT_TRUE(LoadFile(
        Vdd(dir("Docs", "<path value=\"/srv/docs/\"/><homepage value=\"index.htm\"/>") +
            dir("docs/old", "<path value=\"/srv/old\"/>") +
            dir("dl", "<path value=\"/srv/dl\"/><download value=\"true\"/>") +
            dir("home", "<path value=\"/srv/home\"/><user-map value=\"true\"/>") +
            dir("app", "<varnik value=\"42\"/>") + dir("site", "<varnik value=\"43\"/><homepage value=\"site.vnp\"/>") +
            dir("mixed", "<varnik value=\"44\"/><path value=\"/srv/mixed\"/><homepage value=\"start.page\"/>") +
            Zone("Docs", "5") + Zone("docs/old", "6") + Zone("varnik", "auth") + Zone("open/", "auth"))));
  }

  RecordingEngine engine_;
};

// A path lies in a zone if it begins with the prefix including its closing slash. Hence "docs/" is
// covered, but "docs" and "docsx/a" are not.
TEST_F(VirtualDirectoryLookups, ZonesCoverTheirPrefixesWithoutRegardToCase) {
  struct Case {
    std::u16string path;
    bool found;
    bool user_zone;
    uint64_t id;
    uint8_t prefix_length;
  };
  // The lengths count the closing slash: 5 for "docs/" and "open/", 7 for "varnik/". The two auth
  // zones are found without naming a user, so they expect no user flag.
  const Case cases[] = {
      {u"DOCS/a.txt", true, true, 5, 5},
      {u"docs/old/x", true, true, 5, 5},  // the first zone wins, not the longest
      {u"docs/", true, true, 5, 5},
      {u"docs", false, false, 0, 0},  // the directory answers it with a redirect to docs/
      {u"docsx/a", false, false, 0, 0},
      {u"", true, false, 0, 7},  // the site's home page lies in varnik/
      {u"Varnik/base.vnp", true, false, 0, 7},
      {u"open/x", true, false, 0, 5},
      {u"other", false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(NSquemot::ToUtf8(c.path));
    HttpRequest request(false);
    request.path = c.path;
    // An arbitrary start value that shows whether the look-up wrote the id. It must survive both a
    // miss and a zone open to any user.
    request.zone_id = 99;
    EXPECT_EQ(world_.web->FindSecurityZone(request), c.found);
    EXPECT_EQ((request.target_flags & kTargetZoneUser) != 0, c.user_zone);
    EXPECT_EQ(request.zone_id, c.user_zone ? c.id : 99);
    EXPECT_EQ(request.zone_prefix_length, c.prefix_length);
  }
}

TEST_F(VirtualDirectoryLookups, ZoneCompletionFollowsTheHomePages) {
  // With the home page moved out of varnik/, the reload has to compute the exact flags anew.
  world_.settings->homepage = u"index.htm";
  world_.web->RequestVirtualDirReload();
  ASSERT_TRUE(Load());
  const auto& zones = table().zones();
  ASSERT_EQ(zones.size(), 4U);
  // docs/ lies in a directory with a home page: its own length.
  EXPECT_EQ(zones[0].flags & kSecurityZoneExact, kSecurityZoneExact);
  // The prefix "docs/" has 5 characters, and a request for exactly that much is answered with the
  // directory's home page.
  EXPECT_EQ(zones[0].exact_length, 5U);
  // The flag is also set for docs/old/, although the directory entry docs/old names no home page
  // itself.
  EXPECT_EQ(zones[1].flags & kSecurityZoneExact, kSecurityZoneExact);
  EXPECT_EQ(zones[2].flags & kSecurityZoneExact, 0) << "varnik/ no longer holds the home page";
  HttpRequest request(false);
  // The path is empty and now stands for index.htm, which no zone covers.
  EXPECT_FALSE(world_.web->FindSecurityZone(request));
}

// The long zone has to come first, because the zone for "/" matches each path and would win over
// whatever follows it.
TEST_F(VirtualDirectoryLookups, TheEverythingZoneAndLongPrefixes) {
  const std::string long_prefix(300, 'p');
  world_.web->RequestVirtualDirReload();
  ASSERT_TRUE(LoadFile(Vdd(Zone(long_prefix, "3") + Zone("/", "4"))));
  HttpRequest deep(false);
  deep.path = NSquemot::ToUtf16(long_prefix) + u"/f";
  ASSERT_TRUE(world_.web->FindSecurityZone(deep));
  EXPECT_EQ(deep.zone_id, 3U);
  // The prefix has 300 letters and a slash, and the request keeps its length in one byte: 301 -
  // 256 = 45.
  EXPECT_EQ(deep.zone_prefix_length, 301 & 0xFF);
  for (const char16_t* path : {u"", u"x", u"a/b/c"}) {
    HttpRequest request(false);
    request.path = path;
    ASSERT_TRUE(world_.web->FindSecurityZone(request));
    EXPECT_EQ(request.zone_id, 4U);
    // The zone for everything has no prefix, so its length is 0 for the empty path as well as for
    // deep ones.
    EXPECT_EQ(request.zone_prefix_length, 0);
  }
}

// Directories are tried in table order and decide between a file below their path, their home
// page, and a varnik page with an item set on the request. The cases also cover what must map to
// nothing.
TEST_F(VirtualDirectoryLookups, PathsMapThroughTheFirstDirectoryThatApplies) {
  // The folder name becomes part of the path in the user-mapped directory: "home/a" gives
  // "/srv/home/anna/a" for anna, while a folder that climbs out of the directory maps to nothing.
  const FolderUser anna(u"anna");
  const FolderUser climber(u"../etc");
  struct Case {
    std::u16string path;
    const UserEntry* user;
    bool with_request;
    std::u16string file;  // empty: no mapping
    bool is_file;
    bool download;
    // Length of the directory part at the start of the file name: 9 for "/srv/docs", and 14 for
    // "/srv/home/anna", where the user's folder counts too. It is 0 for pages that do not come
    // from the directory's own path.
    std::size_t root;
    std::u16string extension;
    std::optional<int64_t> item;
  };
  // A file below a directory sets is_file and no extension; a home page does the reverse. Without
  // a home page of its own, dl/ takes the site's. An item needs a request to be set on, so app/
  // without one maps to nothing. In mixed/ the item goes with the home page alone and other paths
  // are plain files. Steps upwards are counted by level: "docs/a/.." stays inside, while a "."
  // adds no level that a later ".." could use up.
  const Case cases[] = {
      {u"DOCS/A.txt", nullptr, true, u"/srv/docs/A.txt", true, false, 9, u"", {}},
      {u"docs", nullptr, true, u"/srv/docs", true, false, 9, u"", {}},
      {u"docs/", nullptr, true, u"/srv/docs/index.htm", false, false, 9, u"htm", {}},
      {u"docs/old/x", nullptr, true, u"/srv/docs/old/x", true, false, 9, u"", {}},
      {u"docs/Příloha 1.pdf", nullptr, true, u"/srv/docs/Příloha 1.pdf", true, false, 9, u"", {}},
      {u"docsx/a", nullptr, true, u"", false, false, 0, u"", {}},
      {u"dl/f.pdf", nullptr, true, u"/srv/dl/f.pdf", true, true, 7, u"", {}},
      {u"dl/", nullptr, true, u"/srv/dl/varnik/base.vnp", false, true, 7, u"vnp", {}},
      {u"home/a", anna.get(), true, u"/srv/home/anna/a", true, false, 14, u"", {}},
      {u"home/a", nullptr, true, u"", false, false, 0, u"", {}},
      {u"home/a", climber.get(), true, u"", false, false, 0, u"", {}},
      {u"app/", nullptr, true, u"/srv/www/varnik/base.vnp", false, false, 0, u"", 42},
      {u"app/x.js", nullptr, true, u"/srv/www/varnik/base.vnp", false, false, 0, u"", 42},
      {u"app/", nullptr, false, u"", false, false, 0, u"", {}},
      {u"site/", nullptr, true, u"site.vnp", false, false, 0, u"", 43},
      {u"site/x", nullptr, true, u"", false, false, 0, u"", {}},  // no place on disk
      {u"mixed/", nullptr, true, u"/srv/mixed/start.page", false, false, 10, u"page", 44},
      {u"mixed/a.css", nullptr, true, u"/srv/mixed/a.css", true, false, 10, u"", {}},
      // Paths that would leave their directory map to nothing.
      {u"docs/../etc/passwd", nullptr, true, u"", false, false, 0, u"", {}},
      {u"docs/a\\..\\..\\x", nullptr, true, u"", false, false, 0, u"", {}},
      {u"docs/./../x", nullptr, true, u"", false, false, 0, u"", {}},
      {u"docs/a/..", nullptr, true, u"/srv/docs/a/..", true, false, 9, u"", {}},
      {std::u16string(u"docs/a\0b", 8), nullptr, true, u"", false, false, 0, u"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(NSquemot::ToUtf8(c.path));
    // The engine is shared by the cases, so items of the previous one would be counted again.
    engine_.items.clear();
    HttpRequest request(false);
    // The old text must be gone even when nothing maps.
    std::u16string file = u"stale";
    // Starting from the opposite value proves that the mapping writes the result itself; 77 does
    // the same for the root length, since no case expects it.
    bool is_file = !c.is_file;
    bool download = false;
    std::size_t root = 77;
    const std::size_t length =
        world_.web->MapUrlToFile(c.path, file, c.user, &is_file, &download, c.with_request ? &request : nullptr, &root);
    EXPECT_EQ(length, c.file.size());
    EXPECT_EQ(file, c.file);
    // Without a mapping only the length and the emptied file name are checked; the remaining
    // results carry no expectation.
    if (c.file.empty()) continue;
    EXPECT_EQ(is_file, c.is_file);
    EXPECT_EQ(download, c.download);
    EXPECT_EQ(root, c.root);
    EXPECT_EQ(request.reply_extension, c.extension);
    if (c.item) {
      // Exactly one item per mapping, on the request passed in and not on a copy.
      ASSERT_EQ(engine_.items.size(), 1U);
      EXPECT_EQ(engine_.items[0].first, &request);
      EXPECT_EQ(engine_.items[0].second, *c.item);
    } else {
      EXPECT_TRUE(engine_.items.empty());
    }
  }
}

// The URL is compared in lower case while database prefixes keep theirs, so "Docs/a" passes over
// the first row although it is spelled the same and maps through the second.
TEST_F(VirtualDirectoryDatabase, ADatabasePrefixWithCapitalsNeverMaps) {
  DefineSharedItems({u"sstprp_mppt", u"sstprp_path", u"sstprp_hmpg"});
  Rows({Row{u"v", u"Docs", u"/srv/docs", null, null, null, null, null, null, null, null, null, null, null, null},
        Row{u"v", u"docs", u"/srv/lower", null, null, null, null, null, null, null, null, null, null, null, null}});
  ASSERT_TRUE(Load());
  std::u16string file;
  // The 12 is the length of "/srv/lower/a"; the first row would have given "/srv/docs/a" with 11.
  EXPECT_EQ(world_.web->MapUrlToFile(u"Docs/a", file, nullptr, nullptr, nullptr, nullptr), 12U);
  EXPECT_EQ(file, u"/srv/lower/a");
}

}  // namespace
}  // namespace vantorel
