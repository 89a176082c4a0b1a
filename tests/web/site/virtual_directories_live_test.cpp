// The virtual directories on the live server: rows of "x_item_shared"
// written with SQL into the canonical schema, installed by the real
// installer, and loaded through prgetvirts in the order it answers them,
// their texts as stored.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "canonical_users.h"
#include "web_site_fixture.h"

namespace vantorel {
namespace {

// Builds a throwaway installation for the test, fills the shared item table with SQL, and checks
// what the site's table makes of the rows prgetvirts answers. SetUp installs the databases and
// then connects db_ to the main one; the helpers and the load all go through that connection, and
// TearDown closes it before the databases are dropped. The test first compares the loaded
// directories and zones field by field, then sends a URL and a request path through the same table
// to see them applied.
class VirtualDirectoriesLive : public test_support::LiveConnection {
 protected:
  void SetUp() override {
    LiveConnection::SetUp();
    // A skip or a fatal failure in the base SetUp returns from that function alone, so it has to
    // be asked for here before anything is installed.
    if (IsSkipped() || HasFatalFailure()) return;
    // The process id in the name keeps test processes that run side by side out of each other's
    // databases.
    installation_ = std::make_unique<test_support::UsersInstallation>(
        dsn_, user_, password_, u"vt_vdirs_" + NSquemot::ToUtf16(std::to_string(getpid())));
    test_support::CapturedLog install_log;
    ASSERT_TRUE(installation_->Install(install_log)) << test_support::Joined(install_log);
    database_params_.Set(dsn_.c_str(), nullptr, user_.c_str(), password_.c_str());
    ASSERT_TRUE(db_.Connect(database_params_, installation_->main_name().c_str()));
  }
  void TearDown() override {
    // PostgreSQL refuses to drop a database that still has sessions, so the connection goes first.
    // After a skipped SetUp there is no installation to drop.
    db_.Disconnect();
    if (installation_) {
      installation_.reset();  // drops the databases and the roles
    }
  }

  void Sql(const std::u16string& text) { Run(db_, text.c_str()); }

  // The first column of every row `sql` answers, as text.
  std::vector<std::u16string> QueryTexts(const std::u16string& sql) {
    std::vector<std::u16string> texts;
    char16_t text[256] = {};
    SQLLEN indicator = 0;
    // The buffer size is given in bytes, as ODBC counts it: 512 bytes hold 255 UTF-16 units and
    // the terminator, and longer texts arrive cut.
    if (db_.ExecDirect(nullptr, sql.c_str()) && db_.BindCol(nullptr, 1, SQL_C_WCHAR, text, sizeof text, &indicator)) {
      while (db_.Fetch(nullptr)) texts.emplace_back(indicator == SQL_NULL_DATA ? u"" : text);
    }
    // The column stays bound to the local buffer until the statement is reset, so this has to
    // happen before the function returns.
    EXPECT_TRUE(db_.ResetStatement(nullptr, false));
    return texts;
  }

  // INSERT INTO rt_xishd: `columns` with `values` (SQL), the columns the
  // table requires besides them filled with false, 0 or an empty text.
  void AddItem(const std::u16string& columns, const std::u16string& values) {
    std::u16string names = columns;
    std::u16string fillers = values;
    for (const std::u16string& line : QueryTexts(kRequiredColumns)) {
      // The first blank ends the column name; type names such as "character varying" hold blanks
      // of their own.
      const std::size_t blank = line.find(u' ');
      const std::u16string name = line.substr(0, blank);
      const std::u16string type = line.substr(blank + 1);
      // The added separators make whole names match: in ", pdk, xc_del," the column pdk is found,
      // but a column named pd would not be. The caller's list must therefore be separated by a
      // comma and one blank.
      if ((u", " + columns + u",").find(u", " + name + u",") != std::u16string::npos) continue;
      names += u", " + name;
      fillers += type == u"boolean"                                                                       ? u", false"
                 : (type == u"numeric" || type == u"bigint" || type == u"integer" || type == u"smallint") ? u", 0"
                                                                                                          : u", ''";
    }
    Sql(u"INSERT INTO rt_xishd (" + names + u") VALUES (" + fillers + u")");
  }

  // A NOT NULL column without a default would make the insert fail if it were left out. Name and
  // type travel in one text because QueryTexts reads a single column.
  static constexpr char16_t kRequiredColumns[] =
      u"SELECT column_name::text || ' ' || data_type::text FROM information_schema.columns WHERE table_schema = "
      u"'public' AND table_name = 'rt_xishd' AND is_nullable = 'NO' AND column_default IS NULL ORDER BY "
      u"ordinal_position";

  std::unique_ptr<test_support::UsersInstallation> installation_;
  DbConnectParams database_params_{DbConnectParams::kFallBackToSystemDatabase, u""};
  Database db_;
};

TEST_F(VirtualDirectoriesLive, RowsLoadThroughPrgetvirtsInItsOrder) {
  // The exact counts below hold only if the table starts empty.
  Sql(u"DELETE FROM rt_xishd");
  const std::u16string columns =
      u"pdk, gnrl_itmtp, sstprp_type, sstprp_mppt, sstprp_path, sstprp_usrmp, sstprp_anznus, sstprp_rfrid, "
      u"sstprp_ath, sstprp_hmpg, sstprp_dwnld, sstprp_rmafnds, sstprp_ntrcr, xc_del";
  AddItem(columns, u"1, 'v', 'v', 'Docs', '/srv/docs/', true, NULL, NULL, false, 'index.htm', false, 12, true, false");
  AddItem(columns, u"2, 'v', 'c', 'app', '', false, NULL, 42, false, '', true, NULL, NULL, false");
  AddItem(columns, u"3, 'v', 'z', 'Tajné', '', false, 7, NULL, false, '', false, NULL, NULL, false");
  AddItem(columns,
          u"4, 'v', 'v', 'docs/příloha', ' /srv/příloha ', false, NULL, NULL, false, '', false, NULL, "
          u"NULL, false");
  AddItem(columns,
          u"5, 'v', 'v', 'deleted/entry', '/srv/gone', false, NULL, NULL, false, '', false, NULL, NULL, "
          u"true");
  AddItem(columns,
          u"6, 'x', 'v', 'another/kind', '/srv/other', false, NULL, NULL, false, '', false, NULL, NULL, "
          u"false");

  test_support::SiteWorld world;
  world.host->definitions = &installation_->definitions();
  VirtualDirectoryTable& table = world.web->virtual_directories();
  ASSERT_TRUE(table.Load(db_, db_)) << test_support::Joined(world.log);
  EXPECT_TRUE(world.log.lines().empty()) << test_support::Joined(world.log);

  // The longest prefix first; deleted rows and other item kinds stay out.
  const auto& dirs = table.directories();
  ASSERT_EQ(dirs.size(), 3U);
  // The prefixes are 12, 4 and 3 characters long, which is the reverse of what the key order of
  // rows 1, 2 and 4 would give at the ends.
  EXPECT_EQ(dirs[0].prefix, u"docs/příloha");
  EXPECT_EQ(dirs[0].path, u"/srv/příloha");
  EXPECT_EQ(dirs[1].prefix, u"Docs");
  EXPECT_EQ(dirs[1].path, u"/srv/docs");
  EXPECT_EQ(dirs[1].home_page, u"index.htm");
  // The row sets sstprp_ntrcr, so the recursive delete flag is absent; the other rows leave it
  // NULL and keep the flag.
  EXPECT_EQ(dirs[1].flags, kVirtualDirUserMap | kVirtualDirDeleteAge | kVirtualDirDeleteDirectories);
  EXPECT_EQ(dirs[1].delete_age, 12);
  EXPECT_EQ(dirs[2].prefix, u"app");
  EXPECT_EQ(dirs[2].flags,
            kVirtualDirVarnikItem | kVirtualDirDownload | kVirtualDirDeleteRecursive | kVirtualDirDeleteDirectories);
  EXPECT_EQ(dirs[2].varnik_item_id, 42);
  EXPECT_FALSE(dirs[2].path);
  const auto& zones = table.zones();
  ASSERT_EQ(zones.size(), 1U);
  // The load closes a zone prefix with a slash but keeps its capital; the request below still
  // matches in lower case.
  EXPECT_EQ(zones[0].prefix, u"Tajné/");
  EXPECT_EQ(zones[0].user_id, 7);

  std::u16string file;
  const std::size_t length =
      world.web->MapUrlToFile(u"docs/příloha/Příloha 1.pdf", file, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(length, file.size());
  EXPECT_EQ(file, u"/srv/příloha/Příloha 1.pdf");
  HttpRequest request(false);
  request.path = u"tajné/x";
  EXPECT_TRUE(world.web->FindSecurityZone(request));
  EXPECT_EQ(request.zone_id, 7U);
}

}  // namespace
}  // namespace vantorel
