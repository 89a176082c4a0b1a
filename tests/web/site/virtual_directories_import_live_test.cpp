// The .vdd entries copied into the database on the live server: the
// canonical definitions installed by the real installer, an empty
// "x_item_shared" table, and a file using every option. The load serves the
// file's entries at once, leaves one document per entry in both databases,
// and a later load reads them back through prgetvirts; a refused save or
// trigger procedure leaves nothing stored.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "canonical_users.h"
#include "database/odbc/odbc_api.h"
#include "database/odbc/odbc_environment.h"
#include "documents/document_cache.h"
#include "scripted_file_calls.h"
#include "web_site_fixture.h"

namespace vantorel {
namespace {

// Every option of both kinds of entry: a directory with all its flags and a
// delete age beyond a byte, a varnik item without a path, a plain
// directory, a zone of one user and the zone over everything, which
// covers what the first does not.
constexpr char kEveryOption[] =
    "<?xml version=\"1.0\"?>\n<vdd>"
    "<virtual-dir><mapped-to value=\"/Docs/\"/><path value=\"/srv/docs/\"/><homepage value=\"index.htm\"/>"
    "<user-map value=\"true\"/><save-file value=\"TRUE\"/><load-file value=\"true\"/><download value=\"true\"/>"
    "<delete value=\"300\"/><no-recurse-del value=\"true\"/><no-del-dirs value=\"no\"/></virtual-dir>"
    "<virtual-dir><mapped-to value=\"app\"/><varnik value=\"42\"/><homepage value=\"app.vnp\"/></virtual-dir>"
    "<virtual-dir><mapped-to value=\"files/old\"/><path value=\"/srv/old\"/></virtual-dir>"
    "<security-zone><mapped-to value=\"Secret\"/><user value=\"7\"/></security-zone>"
    "<security-zone><mapped-to value=\"/\"/><user value=\"Auth\"/></security-zone>"
    "</vdd>\n";

// The main rows the file leaves, in the order of the entries: type, prefix
// (also the label and the site name), path, user map, save-file, zone
// user, item id, any user, home page, download, load-file, delete age, not
// recursive, no directory deletion, and the kind of item. Fields of the
// other kind of entry hold what a new record starts with: NULL where the
// column admits it, else false or an empty text.
const std::vector<std::u16string> kStoredEntries = {
    u"v|docs|docs|docs|/srv/docs|true|true|NULL|NULL|false|index.htm|true|true|44|true|false|shared|v",
    u"c|app|app|app||false|false|NULL|42|false|app.vnp|false|false|NULL|false|false|shared|v",
    u"v|files/old|files/old|files/old|/srv/old|false|false|NULL|NULL|false||false|false|NULL|false|false|shared|v",
    u"z|secret|secret|secret||false|false|7|NULL|false||false|false|NULL|NULL|NULL|shared|v",
    u"z|||||false|false|0|NULL|true||false|false|NULL|NULL|NULL|shared|v",
};

// The driver table of a child whose import dies at its n-th statement or
// transaction end, as kill -9 would end it. The table holds plain function
// pointers, so what they read lives in the class; only the child sets it.
class KillingDriver {
 public:
  static OdbcEnvironment Environment() {
    real_ = ProcessOdbcEnvironment().api;
    api_ = *real_;
    api_.Execute = [](SQLHSTMT statement) {
      Step();
      return real_->Execute(statement);
    };
    api_.ExecDirectW = [](SQLHSTMT statement, SQLWCHAR* text, SQLINTEGER length) {
      Step();
      return real_->ExecDirectW(statement, text, length);
    };
    api_.EndTran = [](SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion) {
      Step();
      return real_->EndTran(type, handle, completion);
    };
    return OdbcEnvironment{&api_, ProcessOdbcEnvironment().handle};
  }
  // From here on the `at`-th call kills the process before it is made.
  static void KillAt(long at) {
    calls_ = 0;
    at_ = at;
  }

 private:
  static void Step() {
    if (++calls_ == at_) (void)std::raise(SIGKILL);
  }

  static inline const OdbcApi* real_ = nullptr;
  static inline OdbcApi api_{};
  static inline long calls_ = 0;
  static inline long at_ = 0;
};

// The driver table of a connection whose first commit fails, as a server
// gone after the other database committed would fail it; everything else,
// the rollback after it included, goes to the driver.
class CommitRefusingDriver {
 public:
  static OdbcEnvironment Environment() {
    real_ = ProcessOdbcEnvironment().api;
    api_ = *real_;
    refused_ = false;
    api_.EndTran = [](SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion) {
      if (completion == SQL_COMMIT && !refused_) {
        refused_ = true;
        return static_cast<SQLRETURN>(SQL_ERROR);
      }
      return real_->EndTran(type, handle, completion);
    };
    return OdbcEnvironment{&api_, ProcessOdbcEnvironment().handle};
  }
  static bool refused() { return refused_; }

 private:
  static inline const OdbcApi* real_ = nullptr;
  static inline OdbcApi api_{};
  static inline bool refused_ = false;
};

class VirtualDirectoriesImportLive : public test_support::LiveConnection {
 protected:
  void SetUp() override {
    LiveConnection::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    installation_ = std::make_unique<test_support::UsersInstallation>(
        dsn_, user_, password_, u"vt_vimport_" + NSquemot::ToUtf16(std::to_string(getpid())));
    test_support::CapturedLog install_log;
    ASSERT_TRUE(installation_->Install(install_log)) << test_support::Joined(install_log);
    database_params_.Set(dsn_.c_str(), nullptr, user_.c_str(), password_.c_str());
    ASSERT_TRUE(db_.Connect(database_params_, installation_->main_name().c_str()));
    ASSERT_TRUE(archive_.Connect(database_params_, installation_->archive_name().c_str()));
    Sql(db_, u"DELETE FROM rt_xishd");

    // The document cache an instance's context gives every type.
    type_ = installation_->definitions().FindDocumentType(u"x_item_shared");
    ASSERT_NE(type_, nullptr);
    type_->documents = std::make_unique<DocumentCache>(*type_);
    // The users as the instance loads them: the system user, key 0.
    const DefinitionContext& definitions = installation_->definitions();
    users_context_.role_count = definitions.role_count();
    users_context_.digest_size = definitions.PasswordHashSize();
    users_context_.lengths = UserTextLengthsOf(definitions);
    users_context_.add_roles = HasAddRoleMapping(definitions);
    users_context_.web = &users_web_;
    users_context_.mail = &users_mail_;
    users_context_.log = &log_;
    users_context_.main = &db_;
    users_ = std::make_unique<UserManager>(users_context_);
    ASSERT_TRUE(users_->Load(log_, db_)) << test_support::Joined(log_);

    world_.host->definitions = &definitions;
    world_.host->users = users_.get();
    world_.host->user_manager = users_.get();
    world_.settings->SetFlag(flag::virtuals_in_db, true);
    (void)world_.directory.Write("T.vdd", kEveryOption);
  }
  void TearDown() override {
    users_.reset();
    db_.Disconnect();
    archive_.Disconnect();
    installation_.reset();  // drops the databases and the roles
  }

  void Sql(Database& database, const std::u16string& text) { Run(database, text.c_str()); }

  // The first column of every row `sql` answers, as text.
  static std::vector<std::u16string> QueryTexts(Database& database, const std::u16string& sql) {
    std::vector<std::u16string> texts;
    char16_t text[512] = {};
    SQLLEN indicator = 0;
    if (database.ExecDirect(nullptr, sql.c_str()) &&
        database.BindCol(nullptr, 1, SQL_C_WCHAR, text, sizeof text, &indicator)) {
      while (database.Fetch(nullptr)) texts.emplace_back(indicator == SQL_NULL_DATA ? u"NULL" : text);
    }
    EXPECT_TRUE(database.ResetStatement(nullptr, false));
    return texts;
  }

  // The rows of "x_item_shared" in `database`, as kStoredEntries writes
  // them, in the order they were saved.
  static std::vector<std::u16string> StoredEntries(Database& database) {
    std::u16string columns;
    for (const char16_t* column :
         {u"sstprp_type", u"sstprp_mppt", u"gnrl_dsplbl", u"gnrl_sstnm", u"sstprp_path", u"sstprp_usrmp",
          u"sstprp_svfl", u"sstprp_anznus", u"sstprp_rfrid", u"sstprp_ath", u"sstprp_hmpg", u"sstprp_dwnld",
          u"sstprp_ldfl", u"sstprp_rmafnds", u"sstprp_ntrcr", u"sstprp_ntdrc", u"gnrl_rttp", u"gnrl_itmtp"}) {
      columns += std::u16string(columns.empty() ? u"" : u", ") + u"coalesce(" + column + u"::text, 'NULL')";
    }
    return QueryTexts(database, u"SELECT concat_ws('|', " + columns + u") FROM rt_xishd ORDER BY pdk");
  }

  std::u16string Count(Database& database, const std::u16string& table) {
    const std::vector<std::u16string> counts = QueryTexts(database, u"SELECT count(*) FROM " + table);
    return counts.empty() ? u"" : counts.front();
  }

  // What the file's entries answer, whichever load gave them.
  void ExpectFileEntriesServe() {
    std::u16string file;
    EXPECT_GT(world_.web->MapUrlToFile(u"files/old/Report.pdf", file, nullptr, nullptr, nullptr, nullptr), 0U);
    EXPECT_EQ(file, u"/srv/old/Report.pdf");
    HttpRequest request(false);
    request.path = u"secret/plan.txt";
    EXPECT_TRUE(world_.web->FindSecurityZone(request));
    EXPECT_EQ(request.zone_id, 7U);
  }

  std::unique_ptr<test_support::UsersInstallation> installation_;
  DbConnectParams database_params_{DbConnectParams::kFallBackToSystemDatabase, u""};
  Database db_;
  Database archive_;
  DocumentType* type_ = nullptr;
  test_support::FakeUserContext users_context_;
  test_support::FakeWebServer users_web_;
  test_support::FakeMailSync users_mail_;
  std::unique_ptr<UserManager> users_;
  test_support::SiteWorld world_;
};

TEST_F(VirtualDirectoriesImportLive, FileEntriesServeAndComeBackFromTheDatabase) {
  VirtualDirectoryTable& table = world_.web->virtual_directories();
  ASSERT_TRUE(table.Load(db_, archive_)) << test_support::Joined(world_.log);
  EXPECT_TRUE(world_.log.lines().empty()) << test_support::Joined(world_.log);
  ASSERT_EQ(table.directories().size(), 3U);
  EXPECT_EQ(table.directories()[0].prefix, u"docs");
  EXPECT_EQ(table.zones().size(), 2U);
  ExpectFileEntriesServe();
  EXPECT_EQ(world_.host->trigger_runs.load(), 1);

  // One document per entry in both databases, each version noted as the
  // import's, saved by the system user.
  EXPECT_EQ(StoredEntries(db_), kStoredEntries);
  EXPECT_EQ(StoredEntries(archive_), kStoredEntries);
  EXPECT_EQ(QueryTexts(archive_, u"SELECT DISTINCT label || '|' || userid::text FROM ht_xishd"),
            std::vector<std::u16string>{u"Imported virtual directories and security zones|0"});
  EXPECT_EQ(Count(archive_, u"ht_xishd"), u"5");

  // The next load reads the database, longest prefix first, and no longer
  // the file, nor does it import anything again.
  (void)world_.directory.Write("T.vdd",
                               "<vdd><virtual-dir><mapped-to value=\"other\"/><path value=\"/srv/other\"/>"
                               "</virtual-dir></vdd>");
  ASSERT_TRUE(table.Load(db_, archive_)) << test_support::Joined(world_.log);
  std::vector<std::u16string> prefixes;
  for (const VirtualDirectory& directory : table.directories()) prefixes.push_back(directory.prefix);
  EXPECT_EQ(prefixes, (std::vector<std::u16string>{u"files/old", u"docs", u"app"}));
  const VirtualDirectory& docs = table.directories()[1];
  EXPECT_EQ(docs.flags, kVirtualDirUserMap | kVirtualDirSaveFile | kVirtualDirLoadFile | kVirtualDirDownload |
                            kVirtualDirDeleteAge | kVirtualDirDeleteDirectories);
  EXPECT_EQ(docs.delete_age, 44);
  EXPECT_EQ(docs.home_page, u"index.htm");
  const VirtualDirectory& app = table.directories()[2];
  EXPECT_EQ(app.flags, kVirtualDirVarnikItem | kVirtualDirDeleteRecursive | kVirtualDirDeleteDirectories);
  EXPECT_EQ(app.varnik_item_id, 42);
  EXPECT_FALSE(app.path);
  ASSERT_EQ(table.zones().size(), 2U);
  EXPECT_EQ(
      std::count_if(table.zones().begin(), table.zones().end(), [](const SecurityZone& zone) { return !zone.prefix; }),
      1)
      << "the zone over everything stays one";
  ExpectFileEntriesServe();
  EXPECT_EQ(Count(db_, u"rt_xishd"), u"5");
  EXPECT_EQ(world_.host->trigger_runs.load(), 1);
}

TEST_F(VirtualDirectoriesImportLive, RefusedImportStoresNothingAndTheFileServes) {
  struct Case {
    const char* name;
    const char16_t* main_sql;  // run before the load, undone after it
    const char16_t* undo_sql;
    bool triggers_agree;
  };
  // The zones are saved after the directories, so a refused zone leaves
  // saved directories for the rollback to undo.
  const Case cases[] = {
      {"the main database refuses a zone", u"ALTER TABLE rt_xishd ADD CONSTRAINT no_zones CHECK (sstprp_type <> 'z')",
       u"ALTER TABLE rt_xishd DROP CONSTRAINT no_zones", true},
      {"a trigger procedure refuses", nullptr, nullptr, false},
  };
  auto* cache = dynamic_cast<DocumentCache*>(type_->documents.get());
  ASSERT_NE(cache, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.main_sql != nullptr) Sql(db_, c.main_sql);
    world_.host->trigger_answer = c.triggers_agree;
    world_.web->RequestVirtualDirReload();
    VirtualDirectoryTable& table = world_.web->virtual_directories();
    EXPECT_FALSE(table.Load(db_, archive_));
    EXPECT_EQ(world_.web->Flags() & kSiteReloadVirtualDirs, 0) << "a failed import is not tried again by itself";
    if (c.undo_sql != nullptr) Sql(db_, c.undo_sql);

    EXPECT_EQ(table.directories().size(), 3U);
    EXPECT_EQ(table.zones().size(), 2U);
    ExpectFileEntriesServe();
    for (Database* database : {&db_, &archive_}) EXPECT_EQ(Count(*database, u"rt_xishd"), u"0");
    EXPECT_EQ(Count(archive_, u"ht_xishd"), u"0");
    EXPECT_EQ(cache->EntryCount(), 0U) << "the rolled-back documents left the cache";
  }
  // With nothing in the way the next load imports every entry.
  world_.host->trigger_answer = true;
  ASSERT_TRUE(world_.web->virtual_directories().Load(db_, archive_)) << test_support::Joined(world_.log);
  EXPECT_EQ(StoredEntries(db_), kStoredEntries);
}

TEST_F(VirtualDirectoriesImportLive, AKillDuringTheImportLeavesEveryEntryOrNone) {
  bool finished = false;
  for (long n = 1; n < 400 && !finished; ++n) {
    SCOPED_TRACE("killed at call " + std::to_string(n));
    const test_support::ChildEnd end = test_support::RunInChild([&] {
      const OdbcEnvironment environment = KillingDriver::Environment();
      Database main(environment);
      Database archive(environment);
      if (!main.Connect(database_params_, installation_->main_name().c_str()) ||
          !archive.Connect(database_params_, installation_->archive_name().c_str())) {
        return false;
      }
      KillingDriver::KillAt(n);
      return world_.web->virtual_directories().Load(main, archive);
    });
    ASSERT_NE(end, test_support::ChildEnd::kFailed);
    finished = end == test_support::ChildEnd::kFinished;
    // The main database decides: every entry or none; the archive holds
    // none of them unless the main database holds them all.
    const std::vector<std::u16string> stored = StoredEntries(db_);
    EXPECT_TRUE(stored.empty() || stored == kStoredEntries);
    if (stored.empty()) EXPECT_EQ(Count(archive_, u"rt_xishd"), u"0");
    if (finished) EXPECT_EQ(StoredEntries(archive_), kStoredEntries);

    // The next load serves them and imports them when they are missing.
    ASSERT_TRUE(world_.web->virtual_directories().Load(db_, archive_)) << test_support::Joined(world_.log);
    EXPECT_EQ(StoredEntries(db_), kStoredEntries);
    EXPECT_EQ(world_.web->virtual_directories().DirectoryCount(), 3);
    ExpectFileEntriesServe();
    Sql(db_, u"DELETE FROM rt_xishd");
    Sql(archive_, u"DELETE FROM rt_xishd");
    Sql(archive_, u"DELETE FROM ht_xishd");
  }
  EXPECT_TRUE(finished) << "the import ran to its end within the calls tried";
}

TEST_F(VirtualDirectoriesImportLive, AFailedArchiveCommitAfterTheMainOneIsLoggedNotImportedAgain) {
  const OdbcEnvironment environment = CommitRefusingDriver::Environment();
  Database archive(environment);
  ASSERT_TRUE(archive.Connect(database_params_, installation_->archive_name().c_str()));
  VirtualDirectoryTable& table = world_.web->virtual_directories();
  EXPECT_TRUE(table.Load(db_, archive)) << "the main database holds every entry";
  EXPECT_TRUE(CommitRefusingDriver::refused());
  EXPECT_EQ(world_.log.Texts(1000083), std::vector<std::string>{"archive"});
  EXPECT_EQ(StoredEntries(db_), kStoredEntries);
  EXPECT_EQ(Count(archive_, u"rt_xishd"), u"0");
  ExpectFileEntriesServe();

  ASSERT_TRUE(table.Load(db_, archive));
  EXPECT_EQ(Count(db_, u"rt_xishd"), u"5");
  EXPECT_EQ(Count(archive_, u"rt_xishd"), u"0");
  EXPECT_EQ(table.DirectoryCount(), 3);
  archive.Disconnect();
}

}  // namespace
}  // namespace vantorel
