// The key-0 seeding on SQL Server through the scripted driver: the exact
// statements on the main and the archive connection for a users area that
// is a child array and for one that is the type's root, the rollback of both
// transactions when a statement fails, and the key-0 check text.
#include "definitions/installation/key_zero_rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "database/odbc/db_connect_params.h"
#include "foundation/crypto/digest.h"
#include "foundation/text/utf.h"
#include "installation/key_zero_model.h"
#include "scripted_database_test.h"

namespace vantorel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A fixed time makes the statements comparable as exact text. The last value is milliseconds and
// is padded to three digits, so 89 appears as .089 in both crtm and the archive's __HistDT__.
constexpr SeedTime kTime{2026, 3, 4, 5, 6, 7, 89};

// The rights columns and values of the key-0 user, guest withheld.
constexpr char kRightColumns[] =
    "__r_admin__, __r_power__, __r_db__, __r_stat__, __r_guest__, __r_import__, __r_export__, __r_unlock__, "
    "__r_live__, __r_manage__, __r_files__, __r_pubsaves__, __r_fimport__, __r_dorequest__, __r_doaction__, "
    "__r_repeat__, __r_publoads__, __r_impersonate__";
// Values stand in the order of kRightColumns; the single 0 is fifth and falls on __r_guest__. A
// right added to one list needs its entry at the same position in the other.
constexpr char kRightValues[] = "1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1";

// Adds a second scripted driver and connection for the archive to the main pair of the base class,
// so the statements of each database are recorded in their own list and can be checked in order.
class KeyZeroRowsTest : public test_support::ScriptedDatabaseTest {
 protected:
  void SetUp() override {
    ScriptedDatabaseTest::SetUp();
    ASSERT_TRUE(archive_.Connect(params_, u"archive"));
    // Empties the record after connecting, so that the compared list begins with the seeding's own
    // first statement.
    archive_driver_.executed.clear();
  }

  // The texts a driver ran, each digest of `digest_size` bytes replaced by
  // "<digest>"; `digests` collects them.
  static std::vector<std::string> Texts(const test_support::FakeOdbcDriver& driver, std::size_t digest_size,
                                        std::vector<std::string>* digests = nullptr) {
    // A byte is written as two upper-case hex digits, so a size of 8 looks for 16 digits between
    // quotes. A size of 0 matches the empty literal '' instead, which does no harm where a test
    // looks only at transaction statements.
    const std::regex digest("'[0-9A-F]{" + std::to_string(2 * digest_size) + "}'");
    std::vector<std::string> texts;
    for (const std::u16string& text : driver.executed) {
      const std::string utf8 = NSquemot::ToUtf8(text);
      if (digests != nullptr) {
        // Matches are appended, so a caller that passes the same vector again gathers the digests
        // of several runs in order.
        for (std::sregex_iterator it(utf8.begin(), utf8.end(), digest), end; it != end; ++it) {
          digests->push_back(it->str());
        }
      }
      texts.push_back(std::regex_replace(utf8, digest, "'<digest>'"));
    }
    return texts;
  }

  // The order of these three members matters: the API table is copied from the driver, and the
  // connection is built with the address of that copy and the driver's handle. Destruction runs in
  // reverse, so the connection goes first.
  test_support::FakeOdbcDriver archive_driver_;
  OdbcApi archive_api_ = *archive_driver_.environment().api;
  Database archive_{OdbcEnvironment{&archive_api_, archive_driver_.environment().handle}};
};

// The root's xc_auth points to user 0, which does not exist yet when the root is inserted. The
// main database therefore switches off the constraints of each table before its insert and
// switches them on again, in reverse order, before the commit. The archive does no such switching;
// it deletes the key-0 row before each insert and also writes a history row.
TEST_F(KeyZeroRowsTest, AChildUsersAreaIsSeededAfterItsRootInBothDatabases) {
  test_support::StaffModel model;
  model.test.settings().password_hash = NSquemot::kDigestCrc64;
  model.test.settings().folderversion = u"1.0'b";
  ASSERT_TRUE(SeedKeyZeroRowsAt(model.test.context(), log_, db_, archive_, kTime));

  // The nullable title has no default and is left out. The label is the default Lead'er plus " 0"
  // with its apostrophe doubled, and crdt and crtm take the date and the time part of kTime.
  const std::string root_columns = "pdk, xc_lbl, crdt, crtm, xc_auth";
  const std::string root_values = "0, N'Lead''er 0', '2026-03-04', '05:06:07.089', 0";
  // No e-mail field is mapped: __email__ is written NULL. The meta field and
  // the nullable fields without default are not written.
  const std::string user_columns =
      std::string("psk, __deleted__, login, dname, __email__, __passwd__, __division__, ") +
      "__intid__, __mail_profile__, __role__, " + kRightColumns + ", tdk, tak, badge, hired, lang, active";
  // tdk and tak are 0 and so point to the root row written before. The required badge and hired
  // have no default and get '' and 1900-01-01, lang gets its default c'z with the apostrophe
  // doubled, and active gets 0 because it may not be NULL.
  const std::string user_values = std::string("0, 0, 'system', 'System', NULL, '<digest>', 1, 0, NULL, 1, ") +
                                  kRightValues + ", 0, 0, '', '1900-01-01 00:00:00', N'c''z', 0";
  EXPECT_THAT(Texts(driver_, 8),
              ElementsAre("BEGIN TRAN ", "ALTER TABLE dbo.rt_staff NOCHECK CONSTRAINT ALL",
                          "INSERT INTO dbo.rt_staff (" + root_columns + ") VALUES (" + root_values + ")",
                          "ALTER TABLE dbo.rt_staff_users NOCHECK CONSTRAINT ALL",
                          "INSERT INTO dbo.rt_staff_users (" + user_columns + ") VALUES (" + user_values + ")",
                          "ALTER TABLE dbo.rt_staff_users CHECK CONSTRAINT ALL",
                          "ALTER TABLE dbo.rt_staff CHECK CONSTRAINT ALL", "COMMIT TRAN"));
  // The same moment goes into all three archive inserts, which ties the root, history and user
  // rows together.
  const std::string histdt = "'2026-03-04 05:06:07.089'";
  EXPECT_THAT(Texts(archive_driver_, 8),
              ElementsAre("BEGIN TRAN ", "DELETE FROM dbo.rt_staff WHERE pdk = 0",
                          "INSERT INTO dbo.rt_staff (__HistDT__, " + root_columns + ") VALUES (" + histdt + ", " +
                              root_values + ")",
                          "DELETE FROM dbo.ht_staff WHERE dkey = 0",
                          "INSERT INTO dbo.ht_staff (dkey, userid, impersonate, __histdt__, version, label, date, "
                          "optiona, optionb, numkey) VALUES (0, 0, NULL, " +
                              histdt + ", '1.0''b', NULL, NULL, NULL, NULL, NULL)",
                          "DELETE FROM dbo.rt_staff_users WHERE psk = 0",
                          "INSERT INTO dbo.rt_staff_users (__HistDT__, " + user_columns + ") VALUES (" + histdt + ", " +
                              user_values + ")",
                          "COMMIT TRAN"));
}

// Here one row is both the document root and the user, so there is a single insert per database,
// without owner keys, and the label follows the user columns. No display-name field is mapped, so
// the name goes to __dname__, while the mapped e-mail field is written under its own name.
TEST_F(KeyZeroRowsTest, ARootUsersAreaIsOneNodeKeyedByPdkWithARandomDigest) {
  test_support::PeopleModel model;
  // This digest has 4 bytes, or eight hex digits, hence the 4 passed to Texts below.
  model.test.settings().password_hash = NSquemot::kDigestCrc32;
  // The required e-mail field gets ''; the label without default is the
  // type's name, capitalised, its apostrophe doubled.
  const std::string columns = std::string("pdk, login, __dname__, email, __passwd__, __division__, __intid__, ") +
                              "__mail_profile__, __role__, " + kRightColumns + ", xc_lbl";
  const std::string values =
      std::string("0, 'system', 'System', '', '<digest>', 1, 0, NULL, 1, ") + kRightValues + ", 'O''neil 0'";
  const std::string main_insert = "INSERT INTO dbo.rt_people (" + columns + ") VALUES (" + values + ")";
  const std::string archive_insert =
      "INSERT INTO dbo.rt_people (__HistDT__, " + columns + ") VALUES ('2026-03-04 05:06:07.089', " + values + ")";
  std::vector<std::string> digests;
  // The second pass uses the same model and time, so its statements must be the same apart from
  // the digest.
  for (int pass = 0; pass < 2; ++pass) {
    driver_.executed.clear();
    archive_driver_.executed.clear();
    ASSERT_TRUE(SeedKeyZeroRowsAt(model.test.context(), log_, db_, archive_, kTime));
    EXPECT_THAT(Texts(driver_, 4, &digests),
                ElementsAre("BEGIN TRAN ", "ALTER TABLE dbo.rt_people NOCHECK CONSTRAINT ALL", main_insert,
                            "ALTER TABLE dbo.rt_people CHECK CONSTRAINT ALL", "COMMIT TRAN"));
    // Without a stored folder version the history row carries 00-00-00.
    EXPECT_THAT(Texts(archive_driver_, 4),
                ElementsAre("BEGIN TRAN ", "DELETE FROM dbo.rt_people WHERE pdk = 0", archive_insert,
                            "DELETE FROM dbo.ht_people WHERE dkey = 0",
                            "INSERT INTO dbo.ht_people (dkey, userid, impersonate, __histdt__, version, label, date, "
                            "optiona, optionb, numkey) VALUES (0, 0, NULL, '2026-03-04 05:06:07.089', '00-00-00', "
                            "NULL, NULL, NULL, NULL, NULL)",
                            "COMMIT TRAN"));
  }
  // Only the main driver's texts are collected, giving one digest per pass. As the settings and
  // the time are equal in both passes, a difference shows that the digest does not depend on them
  // alone.
  ASSERT_EQ(digests.size(), 2U);
  EXPECT_NE(digests[0], digests[1]);
}

// Whichever connection refuses a statement, both must end with a rollback and the archive must not
// have committed. The main commit case also fixes the order of the commits: if the archive
// committed first, its COMMIT TRAN would already be in the record when the main one fails.
TEST_F(KeyZeroRowsTest, AFailedStatementRollsBackBothTransactions) {
  struct Case {
    const char* name;
    bool archive;
    // Has to equal the executed statement character for character, because the scripted responses
    // are looked up by text. With a text that is never run, the seeding would succeed and the
    // EXPECT_FALSE below would report it.
    std::u16string text;
  };
  const std::vector<Case> cases = {
      {"main statement of the users area", false, u"ALTER TABLE dbo.rt_staff_users NOCHECK CONSTRAINT ALL"},
      {"archive history row", true, u"DELETE FROM dbo.ht_staff WHERE dkey = 0"},
      {"main commit", false, u"COMMIT TRAN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::StaffModel model;
    test_support::FakeOdbcDriver& failing = c.archive ? archive_driver_ : driver_;
    failing.responses.clear();
    failing.responses[c.text] = {SQL_ERROR, {{u"42000", 1, u"refused"}}};
    driver_.executed.clear();
    archive_driver_.executed.clear();
    EXPECT_FALSE(SeedKeyZeroRowsAt(model.test.context(), log_, db_, archive_, kTime));
    const std::vector<std::string> main = Texts(driver_, 0);
    const std::vector<std::string> archive = Texts(archive_driver_, 0);
    EXPECT_EQ(main.back(), "ROLLBACK TRAN");
    EXPECT_EQ(archive.back(), "ROLLBACK TRAN");
    EXPECT_EQ(std::count(archive.begin(), archive.end(), "COMMIT TRAN"), 0);
    // The next case may use the other driver, and the clearing at the top of the loop reaches only
    // that one. Without this line the archive would still refuse its history delete in the third
    // case, and the main commit would never be tried.
    failing.responses.clear();
  }
}

// The check needs only the definitions, not a connection. It follows the users area: the child
// array is counted by psk, the root by pdk, and the dbo. prefix appears for SQL Server only.
TEST(KeyZeroCheckText, NamesTheUsersTableAndItsKeyInEachDialect) {
  test_support::StaffModel child;
  test_support::PeopleModel root;
  EXPECT_EQ(NSquemot::ToUtf8(KeyZeroCheckText(child.test.context(), kDialectSqlServer)),
            "SELECT Count(*) FROM dbo.rt_staff_users WHERE psk = 0");
  EXPECT_EQ(NSquemot::ToUtf8(KeyZeroCheckText(child.test.context(), kDialectPostgreSql)),
            "SELECT Count(*) FROM rt_staff_users WHERE psk = 0");
  EXPECT_EQ(NSquemot::ToUtf8(KeyZeroCheckText(root.test.context(), kDialectSqlServer)),
            "SELECT Count(*) FROM dbo.rt_people WHERE pdk = 0");
  // Without a users area there is no table to count in, and the text is empty instead of a partial
  // statement. This changes the child model, so it comes after the other checks on it.
  child.references().Array(ReferencedArray::kUsersArea) = nullptr;
  EXPECT_THAT(KeyZeroCheckText(child.test.context(), kDialectSqlServer), IsEmpty());
}

}  // namespace
}  // namespace vantorel
