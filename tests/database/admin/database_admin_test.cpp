// Database administration on SQL Server, through the scripted driver: the
// statement texts the server receives and how their answers are read.
#include "database/admin/database_admin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "captured_log.h"
#include "database/database.h"
#include "fake_odbc_driver.h"
#include "foundation/text/utf.h"
#include "scripted_database_test.h"

namespace vantorel {
namespace {

using test_support::CapturedLog;
using test_support::FakeOdbcDriver;
using test_support::FakeResponse;
using test_support::FakeResultSet;
using test_support::ScriptedDatabaseTest;

// Kept as a constant because the driver looks answers up by statement text, which has to match
// exactly.
constexpr char16_t kHelpFile[] = u"EXEC sp_helpfile";

class DatabaseAdmin : public ScriptedDatabaseTest {
 protected:
  DatabaseAdmin() : ScriptedDatabaseTest(u"master") {}

  // A second call with the same text replaces the earlier answer. Statements without a script
  // succeed, which is why the tests below script only those whose rows or errors matter.
  void Script(const std::u16string& sql, FakeResponse response) { driver_.responses[sql] = std::move(response); }

  // sp_helpfile's answer: the current database's files, the physical name
  // in the third column.
  static FakeResponse HelpFile(const std::u16string& physical_name) {
    // The log file lies in a different folder on purpose: a reader that took the last row instead
    // of the first would place new files under D:\Logs. The missing value stands for a NULL
    // column.
    FakeResultSet files{5,
                        {{u"master", u"1", physical_name, u"PRIMARY", u"4096 KB"},
                         {u"mastlog", u"2", u"D:\\Logs\\mastlog.ldf", std::nullopt, u"1024 KB"}}};
    return FakeResponse{.sets = {files}};
  }

  // Converted to UTF-8 so that the statements compare with plain literals and print readably when
  // a test fails.
  std::vector<std::string> Executed() {
    std::vector<std::string> texts;
    for (const std::u16string& text : driver_.executed) texts.push_back(NSquemot::ToUtf8(text));
    return texts;
  }
};

TEST_F(DatabaseAdmin, CreateDatabaseWritesTheFileClauses) {
  struct Case {
    const char* name;
    std::u16string database;
    std::u16string data_folder;
    uint16_t data_size;
    uint16_t log_size;
    std::u16string log_folder;
    std::u16string help_file;  // empty: sp_helpfile must not be asked
    std::vector<std::string> executed;
  };
  // A size of 0 leaves SIZE out, so log size 50 alone adds SIZE=50 to the log clause and nothing
  // to the data clause. sp_helpfile is asked only when no data folder is given but a size is. Its
  // path is cut after the last backslash, so C:\Program Files\SQL\DATA\master.mdf yields the
  // folder and a bare master.mdf yields none. In the last case the bracketed name keeps its single
  // quote, while the quoted literals double theirs.
  const Case cases[] = {
      {"name alone: collation only", u"vtmain", u"", 0, 0, u"", u"", {"CREATE DATABASE vtmain COLLATE Czech_CI_AS"}},
      {"log size without folders: both files beside the current database's first file",
       u"vtmain",
       u"",
       0,
       50,
       u"",
       u"C:\\Program Files\\SQL\\DATA\\master.mdf",
       {"EXEC sp_helpfile",
        "CREATE DATABASE vtmain ON (NAME='vtmain_Data',FILENAME='C:\\Program Files\\SQL\\DATA\\vtmain_db.mdf') "
        "LOG ON (NAME='vtmain_Log',FILENAME='C:\\Program Files\\SQL\\DATA\\vtmain_log.ldf',SIZE=50) "
        "COLLATE Czech_CI_AS"}},
      {"both folders and sizes",
       u"vtarch",
       u"E:\\Data\\",
       200,
       30,
       u"F:\\Logs\\",
       u"",
       {"CREATE DATABASE vtarch ON (NAME='vtarch_Data',FILENAME='E:\\Data\\vtarch_db.mdf',SIZE=200) "
        "LOG ON (NAME='vtarch_Log',FILENAME='F:\\Logs\\vtarch_log.ldf',SIZE=30) COLLATE Czech_CI_AS"}},
      {"data folder only: the log beside the data",
       u"vtarch",
       u"E:\\Data\\",
       0,
       0,
       u"",
       u"",
       {"CREATE DATABASE vtarch ON (NAME='vtarch_Data',FILENAME='E:\\Data\\vtarch_db.mdf') "
        "LOG ON (NAME='vtarch_Log',FILENAME='E:\\Data\\vtarch_log.ldf') COLLATE Czech_CI_AS"}},
      {"a file name without a folder gives an empty folder",
       u"vtmain",
       u"",
       10,
       0,
       u"",
       u"master.mdf",
       {"EXEC sp_helpfile",
        "CREATE DATABASE vtmain ON (NAME='vtmain_Data',FILENAME='vtmain_db.mdf',SIZE=10) "
        "LOG ON (NAME='vtmain_Log',FILENAME='vtmain_log.ldf') COLLATE Czech_CI_AS"}},
      {"quotes in names and folders doubled",
       u"vt'db",
       u"E:\\O'Neil\\",
       0,
       0,
       u"F:\\It's\\",
       u"",
       {"CREATE DATABASE [vt'db] ON (NAME='vt''db_Data',FILENAME='E:\\O''Neil\\vt''db_db.mdf') "
        "LOG ON (NAME='vt''db_Log',FILENAME='F:\\It''s\\vt''db_log.ldf') COLLATE Czech_CI_AS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both are emptied so that an answer scripted for an earlier case cannot serve this one, and
    // so that the comparison sees this case's statements alone.
    driver_.executed.clear();
    driver_.responses.clear();
    if (!c.help_file.empty()) Script(kHelpFile, HelpFile(c.help_file));
    EXPECT_TRUE(CreateDatabase(db_, &log_, c.database, c.data_folder, c.data_size, c.log_size, c.log_folder));
    EXPECT_EQ(Executed(), c.executed);
  }
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(DatabaseAdmin, CreateDatabaseStopsWhenTheCurrentFilesCannotBeRead) {
  // No row from sp_helpfile: nothing to place the files beside.
  Script(kHelpFile, FakeResponse{.sets = {FakeResultSet{5, {}}}});
  // The query itself succeeds here but brings no row; the second attempt below fails in the
  // server. Both must end in false.
  EXPECT_FALSE(CreateDatabase(db_, &log_, u"vtmain", u"", 0, 50, u""));
  Script(kHelpFile, FakeResponse{.code = SQL_ERROR, .diagnostics = {{u"42000", 2812, u"no procedure"}}});
  EXPECT_FALSE(CreateDatabase(db_, &log_, u"vtmain", u"", 0, 50, u""));
  // One sp_helpfile for each attempt and no CREATE DATABASE after either: the statement is not
  // sent with a guessed folder.
  EXPECT_EQ(Executed(), (std::vector<std::string>{"EXEC sp_helpfile", "EXEC sp_helpfile"}));
  // The single message belongs to the failed query; the empty answer adds no statement error.
  ASSERT_EQ(log_.Texts(kMsgStatementError).size(), 1u);
  EXPECT_NE(log_.Texts(kMsgStatementError)[0].find("ADDMSG='EXEC sp_helpfile'"), std::string::npos);
}

// sp_helplogins answers the login in a first set and the databases it may use
// in a second set of four columns.
FakeResponse HelpLogins(const std::vector<std::optional<std::u16string>>& databases) {
  // Six columns against the four of the next set: the column count is what lets the reader pass
  // over this one.
  FakeResultSet login{6, {{u"vtlogin", u"0x01", u"master", u"us_english", u"yes", u"no"}}};
  FakeResultSet access{4, {}};
  // The database name sits in the second column, and an empty optional makes it NULL.
  for (const auto& name : databases) access.rows.push_back({u"vtlogin", name, u"vtlogin", u"User"});
  return FakeResponse{.sets = {login, access}};
}

TEST_F(DatabaseAdmin, GrantLoginAccessWalksTheLoginsDatabases) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::u16string>> listed;
    bool grants;
  };
  // The login asks for vtMAIN. VTMain matches without regard to case, and the NULL row before it
  // must not end the walk. The entry vtmain2 merely begins with the wanted name, so access is
  // still granted.
  const Case cases[] = {
      {"listed in another letter case", {u"master", std::nullopt, u"VTMain"}, false},
      {"not listed", {u"master", u"vtmain2", std::nullopt}, true},
      {"no database at all", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driver_.executed.clear();
    // The statement text is the same in each case, so this overwrites the previous answer and only
    // the executed list needs clearing.
    Script(u"EXEC sp_helplogins 'vtlogin'", HelpLogins(c.listed));
    EXPECT_TRUE(GrantLoginAccess(db_, &log_, u"vtlogin", u"vtMAIN"));
    std::vector<std::string> expected = {"EXEC sp_helplogins 'vtlogin'"};
    if (c.grants) expected.push_back("EXEC sp_grantdbaccess 'vtlogin'");
    EXPECT_EQ(Executed(), expected);
  }
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(DatabaseAdmin, GrantLoginAccessWithoutTheDatabaseSetAnswersFalse) {
  // Only the login's own set: the walk runs out of sets before finding four columns.
  Script(u"EXEC sp_helplogins 'vtlogin'", FakeResponse{.sets = {FakeResultSet{6, {}}}});
  // A missing set is not read as "not listed": the call fails and no sp_grantdbaccess follows.
  EXPECT_FALSE(GrantLoginAccess(db_, &log_, u"vtlogin", u"vtmain"));
  EXPECT_EQ(Executed(), std::vector<std::string>{"EXEC sp_helplogins 'vtlogin'"});
}

TEST_F(DatabaseAdmin, NamesAndValuesHaveTheirQuotesDoubled) {
  // Only sp_helplogins needs a script, because its second set must be found before the grant; the
  // driver's default answer is enough for the other three.
  Script(u"EXEC sp_helplogins 'o''brien'", HelpLogins({}));
  EXPECT_TRUE(GrantLoginAccess(db_, &log_, u"o'brien", u"vtmain"));
  EXPECT_TRUE(CreateLogin(db_, &log_, u"o'brien", u"pa'ss"));
  uint8_t exists = 1;
  EXPECT_TRUE(DatabaseExists(db_, &log_, u"o'db", &exists));
  EXPECT_EQ(Executed(), (std::vector<std::string>{"EXEC sp_helplogins 'o''brien'", "EXEC sp_grantdbaccess 'o''brien'",
                                                  "EXEC sp_addlogin 'o''brien','pa''ss'",
                                                  "SELECT CAST(1 AS Bit) FROM sys.sysdatabases WHERE name=N'o''db'"}));
}

TEST_F(DatabaseAdmin, DatabaseExistsTellsAMissingDatabaseFromAFailedQuery) {
  const std::u16string query = u"SELECT CAST(1 AS Bit) FROM sys.sysdatabases WHERE name=N'vtmain'";
  // Starting from 7, which is neither answer, proves that the call writes the flag itself.
  uint8_t exists = 7;
  Script(query, FakeResponse{.sets = {FakeResultSet{1, {{u"1"}}}}});
  EXPECT_TRUE(DatabaseExists(db_, &log_, u"vtmain", &exists));
  EXPECT_EQ(exists, 1);

  Script(query, FakeResponse{.sets = {FakeResultSet{1, {}}}});
  exists = 7;
  EXPECT_TRUE(DatabaseExists(db_, &log_, u"vtmain", &exists));
  EXPECT_EQ(exists, 0);
  EXPECT_TRUE(log_.lines().empty());

  Script(query, FakeResponse{.code = SQL_ERROR, .diagnostics = {{u"42S02", 208, u"Invalid object name"}}});
  EXPECT_FALSE(DatabaseExists(db_, &log_, u"vtmain", &exists));
  // The flag is 0 for a missing database and for a failed query alike, so callers have to look at
  // the return value to tell them apart.
  EXPECT_EQ(exists, 0);
  ASSERT_FALSE(log_.Texts(kMsgStatementError).empty());
}

TEST_F(DatabaseAdmin, AFailedCreateLoginShowsAsterisksInPlaceOfThePassword) {
  Script(u"EXEC sp_addlogin 'vtlogin','Secr3t!x'",
         FakeResponse{.code = SQL_ERROR, .diagnostics = {{u"42000", 15025, u"The server principal already exists."}}});
  EXPECT_FALSE(CreateLogin(db_, &log_, u"vtlogin", u"Secr3t!x"));
  ASSERT_EQ(log_.Texts(kMsgStatementError).size(), 1u);
  // One asterisk for each character: the eight of Secr3t!x give eight. Of the two closing quotes
  // the first ends the SQL literal and the second ends ADDMSG.
  EXPECT_NE(log_.Texts(kMsgStatementError)[0].find("ADDMSG='EXEC sp_addlogin 'vtlogin','********''"), std::string::npos)
      << log_.Texts(kMsgStatementError)[0];
  // Searching for the first six characters also catches a password that was masked only in part.
  EXPECT_FALSE(log_.Contains("Secr3t"));
}

TEST(DatabaseAdminAsync, ACreateLoginStillExecutingIsReportedWithAsterisks) {
  FakeOdbcDriver driver;
  // Set before Connect, so the connection is made with a driver that already offers
  // statement-level asynchronous execution. This is why the test builds its own driver instead of
  // using the fixture.
  driver.async_mode = SQL_AM_STATEMENT;
  DbConnectParams params{0, u"mssql"};
  Database db{driver.environment()};
  ASSERT_TRUE(db.Connect(params, u"master"));
  CapturedLog log;
  ASSERT_TRUE(db.SetTimeout(&log, 1));
  // With 1000 polls still pending and the cancel ignored, the statement neither finishes nor stops
  // within the timeout, which forces the still-executing report.
  driver.responses[u"EXEC sp_addlogin 'vtlogin','Secr3t'"] =
      FakeResponse{.still_executing_polls = 1000, .ignores_cancel = true};
  EXPECT_FALSE(CreateLogin(db, &log, u"vtlogin", u"Secr3t"));
  // This path logs the bare statement without ADDMSG, so its masking needs a check of its own: six
  // characters, six asterisks.
  EXPECT_EQ(log.Texts(kMsgStatementError),
            (std::vector<std::string>{"EXEC sp_addlogin 'vtlogin','******'", "Still Executing"}));
}

TEST_F(DatabaseAdmin, ANameTooLongIsRefusedUnsent) {
  const std::u16string long_name(300, u'a');
  uint8_t exists = 1;
  EXPECT_FALSE(DatabaseExists(db_, &log_, long_name, &exists));
  // 129 is one more than the 128 characters a SQL Server name may have. The login is short here,
  // so it is the database name alone that causes the refusal.
  EXPECT_FALSE(GrantLoginAccess(db_, &log_, u"vtlogin", std::u16string(129, u'b')));
  EXPECT_FALSE(CreateLogin(db_, &log_, long_name, u"Secr3t!x"));
  // Not even sp_helplogins went out, so the length of the database name is checked before the
  // first statement rather than just before the grant.
  EXPECT_TRUE(driver_.executed.empty());
  // One message for each of the three refused calls. The refused CreateLogin carried a password,
  // hence the search of the log that follows.
  EXPECT_EQ(log_.Texts(kMsgAdminStatementTooLong).size(), 3u);
  EXPECT_FALSE(log_.Contains("Secr3t"));
}

}  // namespace
}  // namespace vantorel
