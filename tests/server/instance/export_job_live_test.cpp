// The export job on a prepared instance with the canonical definitions: its
// selects run on the role logins of the test cluster, its files land
// beneath a temporary export folder, and what the job element may say
// never reaches outside that folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDomDocument>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "instance_preparation_live.h"
#include "model/job_world.h"
#include "query_stat_of.h"
#include "read_file.h"
#include "scheduler/export_job.h"
#include "scheduler/export_job_host.h"
#include "scripted_file_calls.h"
#include "server/app_context/app_context.h"
#include "server/instance/server_instance.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

using test_support::FakeJobHost;
using test_support::JobLoggedLine;
using test_support::RecordingJobLog;
using test_support::StatOf;

// These ids key the fake users that SetUp registers. Only 11 also gets a row in rt_users, through
// AddUserRows, because its jobs are the ones that reach a role connection. The other two are
// refused before any select runs. Each of them lacks exactly one right, so a refusal can be traced
// to that right.
constexpr int64_t kExporter = 11;  // role 3, also roles 2 and 0; export and repeat rights
constexpr int64_t kNoExport = 12;  // no export right
constexpr int64_t kNoRepeat = 13;  // export right, no repeat right

// The instance as the export job sees it, with the users, the message table
// and, when asked, the settings of a fake host (which has no export_dir).
class ExportLiveHost final : public JobHost {
 public:
  // Both references are kept, so the instance and the fake must outlive the host. The tests build
  // the host inside the callback given to Start, where both are alive.
  ExportLiveHost(ServerInstance& instance, FakeJobHost& fake) : instance_(instance.job_host()), fake_(fake) {}

  int64_t Now() const override { return instance_.Now(); }
  int64_t NowMilliseconds() const override { return instance_.NowMilliseconds(); }
  const ServerSettings& Settings() const override {
    // Read again on each call, so a test can flip the flag between two runs of the same host.
    return without_export_dir ? fake_.Settings() : instance_.Settings();
  }
  // The job logs into the recording log instead of the instance's own, which is how Run gets the
  // message ids back.
  NSquemot::GeneralLog& InstanceLog() override { return log; }
  std::shared_ptr<const NSquemot::LanguageTables> GetMessageTables() const override { return fake_.tables; }
  UserManager* Users() override { return fake_.users.get(); }
  Database* MainDatabase() override { return instance_.MainDatabase(); }
  std::unique_lock<std::recursive_timed_mutex> LockMainDatabase() override { return instance_.LockMainDatabase(); }
  // Forwarded to the real instance, so the selects run over real connections although the users
  // are fake.
  [[nodiscard]] bool OpenMainDatabase(std::unique_ptr<ServerDatabase>& slot) override {
    return instance_.OpenMainDatabase(slot);
  }
  // Run calls Execute directly on the test's own thread, so no main loop has to hear about the
  // job.
  void WakeMainLoop() override {}
  [[nodiscard]] bool StartJobThread(NSquemot::ThreadRoutineEx routine, void* argument) override {
    return instance_.StartJobThread(routine, argument);
  }
  ExportJobHost* Exports() override { return instance_.Exports(); }

  // Run clears this after constructing the job and before executing it, so it then holds the lines
  // of one execution at most.
  RecordingJobLog log;
  bool without_export_dir = false;

 private:
  JobHost& instance_;
  FakeJobHost& fake_;
};

// When valid is false the job was refused at construction and never executed, so ran stays false
// and ids and text stay empty.
struct ExportRun {
  bool valid = false;
  bool ran = false;
  std::vector<uint32_t> ids;  // the messages the run logged, in order
  std::string text;           // every line, for failure output
};

class ExportJobLive : public InstancePreparationLive {
 protected:
  void SetUp() override {
    InstancePreparationLive::SetUp();
    // This assigns, while the tests append with +=, so a test must add its own settings after
    // SetUp and before Start. The closing newline keeps an appended setting on a line of its own.
    more_config_ = "export_dir = " + exports_.path() + "\n";
    fake_.SetUsers({{kExporter, u"exporter", {kRightExport, kRightRepeat}, {}, 3},
                    {kNoExport, u"noexport", {kRightRepeat}, {}, 3},
                    {kNoRepeat, u"norepeat", {kRightExport}, {}, 3}});
    // With these the exporter holds roles 3, 2 and 0. Role 2 serves the select that inherits its
    // role from sql-query. Role 0 must be held so that the role 0 case fails for want of a login
    // and not because the user lacks the role.
    fake_.users->FindUserByKey(kExporter)->additional_roles.insert({2, 0});
    std::map<uint32_t, std::string> texts;
    for (const uint32_t id : {kMsgExportStart, kMsgExportFinished, kMsgExportNoContext, kMsgExportSelectFailed,
                              kMsgExportFileFailed, kMsgExportTransformFailed, kMsgExportNoUser, kMsgExportNoRight,
                              kMsgExportNoRepeatRight, kMsgQueryRefused, kMsgRoleWithoutAccount}) {
      // One wording serves for all messages, since the tests tell them apart by id.
      texts[id] = "m";
    }
    fake_.SetMessages(texts);
  }

  // Makes a loaded export job (id 1) of `element` named `name` for the
  // exporter and, when it is valid, runs it once as `user` (whose rights
  // may have changed since the job was stored).
  ExportRun Run(ExportLiveHost& host, const std::string& element, int64_t user = kExporter,
                const std::u16string& name = u"Daily", int64_t run_number = 1,
                const NSquemot::FileMoveCalls* calls = nullptr) {
    QDomDocument document;
    // An EXPECT and not an ASSERT, because a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_TRUE(document.setContent(QString::fromStdString(element))) << element;
    JobArguments arguments;
    arguments.host = &host;
    arguments.element = document.documentElement();
    // The job is always constructed as the exporter, and the user under test is put in place only
    // afterwards. A missing right therefore shows up as a refusal in Execute, with a message, and
    // not as an invalid job.
    arguments.user = kExporter;
    arguments.id = 1;
    arguments.name = name;
    arguments.run_number = run_number;
    arguments.type = kJobTypeExport;
    ExportJob job(arguments);
    // Replaces the job's file calls, which has to happen before Execute for a scripted failure to
    // take effect. Without calls the job keeps its own.
    if (calls != nullptr) job.set_file_calls(*calls);
    job.user = user;
    ExportRun run;
    run.valid = !job.IsInvalid();
    // Drops whatever construction logged, so ids describes the execution alone. This is why the
    // cases refused at construction expect an empty list.
    host.log.Clear();
    if (run.valid) run.ran = job.Execute();
    for (const JobLoggedLine& line : host.log.Lines()) {
      run.ids.push_back(line.id);
      run.text += std::to_string(line.id) + ": " + line.text + "\n";
    }
    return run;
  }

  // Copies of the system user's row for the fake users, whose logons the
  // role connections register.
  void AddUserRows() {
    const std::unique_ptr<Database> main = Owner(kMain);
    RecordingJobLog sql_log;
    // The row goes through a temporary table so that the other columns are copied without being
    // named: the row with pdk 0 is taken, renumbered to 11, renamed and inserted. The three
    // statements share one connection, as a temporary table is visible only to its own session. A
    // failed ASSERT here leaves only this method, so the calling test carries on.
    ASSERT_TRUE(main->ExecDirect(
        &sql_log,
        u"CREATE TEMP TABLE export_users AS SELECT * FROM rt_users WHERE pdk = 0; "
        u"UPDATE export_users SET pdk = 11, userid = 'exporter'; INSERT INTO rt_users SELECT * FROM export_users"))
        << sql_log.Text();
  }

  // Every file below `folder`, as paths relative to it, with their bytes.
  static std::map<std::string, std::string> FilesBelow(const std::string& folder) {
    std::map<std::string, std::string> files;
    // The folder must exist, since this iterator throws when it cannot open it. Linked directories
    // are not entered by default.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      // is_regular_file follows links, so the link test has to be there as well to leave out a
      // link to a regular file. Directories are skipped too, so an empty map does not prove an
      // empty folder.
      if (!entry.is_symlink() && entry.is_regular_file()) {
        files[std::filesystem::relative(entry.path(), folder).string()] = test_support::ReadFile(entry.path());
      }
    }
    return files;
  }

  // googletest builds a new fixture for each test, so every test starts with an export folder of
  // its own.
  test_support::TemporaryDirectory exports_;
  FakeJobHost fake_;
};

// Expected files are compared byte for byte, and the job writes no line break between this
// declaration and the root element.
constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The collected rows as the file holds them; the roles taken from the
// select, the sql-query element and the user; the statistics keys.
TEST_F(ExportJobLive, WritesTheRowsOfEverySelectUnderItsRole) {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AddUserRows();
    ExportLiveHost host(instance, fake_);
    // In the first case the select lists roles 9 and 3. The exporter does not hold 9, so both
    // placeholders become 3. The inner select names no role and takes 2 from sql-query, giving two
    // rows with r="2". In the second case no role is named anywhere, so the user's own role 3 is
    // used, and the select without rows still yields an empty result element.
    const struct {
      const char* name;
      std::string element;
      std::string file;
    } kCases[] = {
        {"the role of each select, else of sql-query; the placeholder twice; a no-break space",
         "<do-export file-ext=\"xml\"><sql-query opt-roles=\"2\">"
         "<select type=\"own\" opt-roles=\"9, 3\" user=\"-5\" setting=\"x\">SELECT -!- AS a,\xC2\xA0-!- AS b</select>"
         "<group><select type=\"inner\" user=\"7\" setting=\"8\">SELECT -!- AS r FROM generate_series(1, 2)</select>"
         "</group></sql-query></do-export>",
         std::string(kDeclaration) +
             "<sql-query-result><result type=\"own\"><row a=\"3\" b=\"3\"/></result><result type=\"inner\">"
             "<row r=\"2\"/><row r=\"2\"/></result></sql-query-result>"},
        {"the user's own role, a Czech value, a select without rows",
         "<do-export file-ext=\"xml\"><sql-query><select>SELECT -!- AS r, '\xC4\x8D&amp;' AS t</select>"
         "<select type=\"none\">SELECT 1 AS x WHERE false</select></sql-query></do-export>",
         std::string(kDeclaration) +
             "<sql-query-result><result type=\"\"><row r=\"3\" t=\"\xC4\x8D&amp;\"/></result><result type=\"none\">"
             "</result></sql-query-result>"},
    };
    for (const auto& c : kCases) {
      const ExportRun run = Run(host, c.element);
      ASSERT_TRUE(run.valid) << c.name;
      EXPECT_TRUE(run.ran) << c.name << "\n" << run.text;
      EXPECT_EQ(run.ids, (std::vector<uint32_t>{kMsgExportStart, kMsgExportFinished})) << c.name << run.text;
      // The instance measures every query (query_duration), so the file
      // carries the durations of each result.
      std::map<std::string, std::string> files = FilesBelow(exports_.path());
      // The presence of the durations is checked before they are cut out, because their values
      // differ from run to run. If the file were absent, operator[] would add an empty entry and
      // the comparison below would fail.
      EXPECT_NE(files["Daily.xml"].find(" duration-query=\""), std::string::npos) << c.name;
      files["Daily.xml"] = std::regex_replace(files["Daily.xml"],
                                              std::regex(" duration-query=\"[0-9]+\" duration-fetch=\"[0-9]+\""), "");
      EXPECT_EQ(files, (std::map<std::string, std::string>{{"Daily.xml", c.file}})) << c.name;
    }
    AppContext& context = *instance.app_context();
    // The attributes user="-5" and setting="x" are counted under 0 and 0, while the valid 7 and 8
    // are kept as keys. A count of 1 also shows that each select was executed once.
    EXPECT_EQ(StatOf(context, 0, 0, u"own").count, 1U);
    EXPECT_EQ(StatOf(context, 7, 8, u"inner").count, 1U);
  }));
}

// A stylesheet's output is the file, in UTF-8 whatever it declares; what
// the untrusted profile refuses fails the run with 2023253 and leaves no
// file, and a failing select leaves none either.
TEST_F(ExportJobLive, StylesheetsAndFailuresLeaveOnlyWhatSucceeded) {
  more_config_ += "query_duration = false\n";
  test_support::InstanceWorld world{{"Alpha"}};
  // The target of the exsl:document case, which must stay empty.
  const test_support::TemporaryDirectory outside;
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AddUserRows();
    ExportLiveHost host(instance, fake_);
    // Gives three rows, k from 1 to 3 with v from v1 to v3, which the first stylesheet turns into
    // lines such as "1;v1".
    const std::string rows =
        "<sql-query><select>SELECT g AS k, 'v' || g AS v FROM generate_series(1, 3) g</select>"
        "</sql-query>";
    // The start tag is left open on purpose, so that a case can add namespace declarations before
    // it closes the tag.
    const std::string xsl = "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"";
    const struct {
      const char* name;
      std::string element;
      // False means the stylesheet is already refused when the job is constructed. The document()
      // call is found out only when the transformation runs, so that job is valid and fails with a
      // message.
      bool valid;
      std::vector<uint32_t> ids;
      // Also decides the expected outcome of Execute: a case with content must succeed, and one
      // without must fail or never run.
      std::string file;  // empty: none
    } kCases[] = {
        {"CSV text",
         "<do-export file-ext=\"csv\">" + rows + xsl +
             "><xsl:output method=\"text\"/><xsl:template match=\"/\"><xsl:for-each select=\"//row\">"
             "<xsl:value-of select=\"concat(@k, ';', @v, '&#10;')\"/></xsl:for-each></xsl:template>"
             "</xsl:stylesheet></do-export>",
         true,
         {kMsgExportStart, kMsgExportFinished},
         "1;v1\n2;v2\n3;v3\n"},
        {"UTF-16 declared, UTF-8 written",
         "<do-export file-ext=\"csv\">" + rows + xsl +
             "><xsl:output method=\"text\" encoding=\"UTF-16\"/>"
             "<xsl:template match=\"/\">\xC4\x8D<xsl:value-of select=\"count(//row)\"/>"
             "</xsl:template></xsl:stylesheet></do-export>",
         true,
         {kMsgExportStart, kMsgExportFinished},
         "\xC4\x8D"
         "3"},
        {"document() of a system file",
         "<do-export file-ext=\"csv\">" + rows + xsl +
             "><xsl:template match=\"/\"><xsl:copy-of "
             "select=\"document('file:///etc/passwd')\"/></xsl:template>"
             "</xsl:stylesheet></do-export>",
         true,
         {kMsgExportStart, kMsgExportTransformFailed},
         ""},
        {"exsl:document",
         "<do-export file-ext=\"csv\">" + rows + xsl +
             " xmlns:exsl=\"http://exslt.org/common\" extension-element-prefixes=\"exsl\">"
             "<xsl:template match=\"/\"><exsl:document href=\"" +
             outside.path() +
             "/leak.txt\" method=\"text\">x</exsl:document></xsl:template></xsl:stylesheet>"
             "</do-export>",
         false,
         {},
         ""},
        {"msxsl:script",
         "<do-export file-ext=\"csv\">" + rows + xsl +
             " xmlns:msxsl=\"urn:schemas-microsoft-com:xslt\" xmlns:u=\"urn:u\">"
             "<msxsl:script language=\"JScript\" implements-prefix=\"u\">function f(){}</msxsl:script>"
             "<xsl:template match=\"/\">x</xsl:template></xsl:stylesheet></do-export>",
         false,
         {},
         ""},
        {"xsl:include of a system file",
         "<do-export file-ext=\"csv\">" + rows + xsl +
             "><xsl:include href=\"file:///etc/passwd\"/></xsl:stylesheet></do-export>",
         false,
         {},
         ""},
        {"a stylesheet that is no stylesheet",
         "<do-export file-ext=\"csv\">" + rows + xsl + "><xsl:nonsense/></xsl:stylesheet></do-export>",
         false,
         {},
         ""},
        {"a failing select",
         "<do-export file-ext=\"csv\"><sql-query><select>SELECT 1 AS a</select>"
         "<select>SELECT * FROM no_such_table</select></sql-query></do-export>",
         true,
         {kMsgExportStart, kMsgExportSelectFailed},
         ""},
        {"two statements in one select",
         "<do-export file-ext=\"csv\"><sql-query><select>SELECT 1; SELECT 2"
         "</select></sql-query></do-export>",
         true,
         {kMsgExportStart, kMsgQueryRefused, kMsgExportSelectFailed},
         ""},
    };
    for (const auto& c : kCases) {
      // The cases share the name Daily.csv, so a file left by an earlier success would hide
      // whether a failing case wrote one. The folder is made again because FilesBelow throws
      // without it.
      std::filesystem::remove_all(exports_.path() + "/");
      std::filesystem::create_directory(exports_.path());
      const ExportRun run = Run(host, c.element);
      EXPECT_EQ(run.valid, c.valid) << c.name;
      EXPECT_EQ(run.ids, c.ids) << c.name << "\n" << run.text;
      EXPECT_EQ(run.ran, !c.file.empty()) << c.name;
      const std::map<std::string, std::string> expected =
          c.file.empty() ? std::map<std::string, std::string>{}
                         : std::map<std::string, std::string>{{"Daily.csv", c.file}};
      EXPECT_EQ(FilesBelow(exports_.path()), expected) << c.name;
      EXPECT_TRUE(FilesBelow(outside.path()).empty()) << c.name;
    }
    // An external entity in the job's text never reaches the stylesheet:
    // the stylesheet is parsed again without a DTD to define it.
    const std::string entity =
        "<!DOCTYPE do-export [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><do-export file-ext=\"csv\">" + rows + xsl +
        "><xsl:template match=\"/\">&e;</xsl:template></xsl:stylesheet></do-export>";
    EXPECT_FALSE(Run(host, entity).valid);
  }));
}

// The file names of every caption extension, and the refusals of paths
// that would leave the export folder.
TEST_F(ExportJobLive, NamesFilesBeneathTheExportFolderOnly) {
  // With durations on, the result elements would carry measured times and the files could not be
  // compared with the fixed body below.
  more_config_ += "query_duration = false\n";
  test_support::InstanceWorld world{{"Alpha"}};
  const test_support::TemporaryDirectory outside;
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AddUserRows();
    ExportLiveHost host(instance, fake_);
    const std::string query = "<sql-query><select>SELECT 1 AS a</select></sql-query>";
    const std::string body =
        std::string(kDeclaration) + "<sql-query-result><result type=\"\"><row a=\"1\"/></result></sql-query-result>";
    const std::string folder = exports_.path() + "/out/deep";
    // "file": matching files, one past the padding, a folder that matches,
    // another extension and another case.
    std::filesystem::create_directories(folder + "/Daily000000099.xml");
    // Only 7 and 12 count, the latter although it has no padding. 500 has another extension, 700
    // another case and the last no number at all. The highest is 12, so the next file is number
    // 13.
    for (const char* name : {"Daily000000007.xml", "Daily12.xml", "Daily500.txt", "daily700.xml", "Dailyx.xml"}) {
      FILE* file = std::fopen((folder + "/" + name).c_str(), "w");
      ASSERT_NE(file, nullptr);
      std::fclose(file);
    }
    // Backslashes work as separators and the value FILE is accepted in capitals. The next run uses
    // slashes, a trailing one included, and finds the 13 just written, so it takes 14.
    ExportRun run = Run(
        host, "<do-export rel-folder=\"out\\deep\" file-ext=\"xml\" extend-caption=\"FILE\">" + query + "</do-export>");
    EXPECT_TRUE(run.ran) << run.text;
    EXPECT_EQ(test_support::ReadFile(folder + "/Daily000000013.xml"), body);
    run = Run(host,
              "<do-export rel-folder=\"out/deep/\" file-ext=\"xml\" extend-caption=\"file\">" + query + "</do-export>");
    EXPECT_TRUE(run.ran) << run.text;
    EXPECT_EQ(test_support::ReadFile(folder + "/Daily000000014.xml"), body);
    // This folder does not exist yet: the run creates it, and numbering starts at 1.
    run =
        Run(host, "<do-export rel-folder=\"empty\" file-ext=\"xml\" extend-caption=\"file\">" + query + "</do-export>");
    EXPECT_TRUE(run.ran) << run.text;
    EXPECT_EQ(test_support::ReadFile(exports_.path() + "/empty/Daily000000001.xml"), body);

    // "true": the run number, so successive runs write distinct files.
    for (const int64_t number : {4, 5}) {
      run =
          Run(host, "<do-export rel-folder=\"runs\" file-ext=\"xml\" extend-caption=\"true\">" + query + "</do-export>",
              kExporter, u"Daily", number);
      EXPECT_TRUE(run.ran) << run.text;
    }
    EXPECT_EQ(FilesBelow(exports_.path() + "/runs"),
              (std::map<std::string, std::string>{{"Daily000000004.xml", body}, {"Daily000000005.xml", body}}));

    // "date" and "time", a Czech name without an extension, a name with a
    // space and a dot inside.
    const struct {
      std::string attributes;
      std::u16string name;
      // Matched against the whole file name, so an unexpected suffix fails too. The value "other"
      // adds nothing to the name, and without file-ext no dot is added. The Czech literal is split
      // because the e after \x8C would otherwise be read as another hex digit.
      std::string pattern;
    } kNames[] = {
        {"extend-caption=\"date\" file-ext=\"txt\"", u"Daily", "Daily[0-9]{4}-[0-9]{2}-[0-9]{2}\\.txt"},
        {"extend-caption=\"time\" file-ext=\"txt\"", u"Daily",
         "Daily[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{2}-[0-9]{2}-[0-9]{2}\\.txt"},
        {"extend-caption=\"other\"", u"\u010Cerven",
         "\xC4\x8C"
         "erven"},
        {"file-ext=\"tar.gz\"", u"a b.c", "a b\\.c\\.tar\\.gz"},
    };
    for (const auto& c : kNames) {
      // Each case must leave exactly one file, so the folder is emptied first. Removing a folder
      // that does not exist is no error.
      std::filesystem::remove_all(exports_.path() + "/names");
      run = Run(host, "<do-export rel-folder=\"names\" " + c.attributes + ">" + query + "</do-export>", kExporter,
                c.name);
      EXPECT_TRUE(run.ran) << c.attributes << run.text;
      const std::map<std::string, std::string> files = FilesBelow(exports_.path() + "/names");
      ASSERT_EQ(files.size(), 1U) << c.attributes;
      EXPECT_TRUE(std::regex_match(files.begin()->first, std::regex(c.pattern))) << files.begin()->first;
    }

    // Refused at construction.
    const struct {
      // A folder is refused when it is absolute, has a drive letter or climbs out with "..",
      // whichever slash it uses. A name or extension is refused when it contains a separator or
      // begins with a dot. A dot further in is allowed, as "a b.c" and "tar.gz" show above.
      std::string attributes;
      std::u16string name;
    } kRefused[] = {
        {"rel-folder=\"../x\"", u"Daily"},
        {"rel-folder=\"/srv\"", u"Daily"},
        {"rel-folder=\"a/../../x\"", u"Daily"},
        {"rel-folder=\"C:\\x\"", u"Daily"},
        {"rel-folder=\"a\\..\\..\\x\"", u"Daily"},
        {"", u"a/b"},
        {"", u"a\\b"},
        {"", u".hidden"},
        {"", u".."},
        {"", u""},
        {"file-ext=\"x/y\"", u"Daily"},
        {"file-ext=\".x\"", u"Daily"},
        {"file-ext=\"x\\y\"", u"Daily"},
    };
    for (const auto& c : kRefused) {
      run = Run(host, "<do-export " + c.attributes + ">" + query + "</do-export>", kExporter, c.name);
      EXPECT_FALSE(run.valid) << c.attributes << " " << NSquemot::ToUtf8(c.name);
    }

    // Refused at run time: a folder that is a link leading out, and no
    // export folder at all.
    ASSERT_EQ(::symlink(outside.path().c_str(), (exports_.path() + "/link").c_str()), 0);
    for (const char* folder_name : {"link", "link/sub"}) {
      run = Run(host, "<do-export rel-folder=\"" + std::string(folder_name) + "\" file-ext=\"xml\">" + query +
                          "</do-export>");
      EXPECT_TRUE(run.valid) << folder_name;
      EXPECT_EQ(run.ids, (std::vector<uint32_t>{kMsgExportStart, kMsgExportFileFailed})) << run.text;
    }
    // Unlike FilesBelow, is_empty also notices directories, so a "sub" created through the link
    // would fail here.
    EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
    host.without_export_dir = true;
    run = Run(host, "<do-export file-ext=\"xml\">" + query + "</do-export>");
    EXPECT_EQ(run.ids, (std::vector<uint32_t>{kMsgExportStart, kMsgExportFileFailed})) << run.text;
    // The message wording is just "m" in this fixture, so the setting's name must come from the
    // details the job logs with it.
    EXPECT_NE(run.text.find("export_dir"), std::string::npos) << run.text;
  }));
}

// Each rights refusal, and a write that fails after its first block: the
// earlier file of that name stays whole and no temporary is left.
TEST_F(ExportJobLive, RefusalsAndFailedWritesKeepThePreviousFile) {
  more_config_ += "query_duration = false\n";
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AddUserRows();
    ExportLiveHost host(instance, fake_);
    const std::string once =
        "<do-export file-ext=\"xml\"><sql-query><select>SELECT 1 AS a</select></sql-query>"
        "</do-export>";
    const std::string role_zero =
        "<do-export file-ext=\"xml\"><sql-query><select opt-roles=\"0\">SELECT 1 AS a"
        "</select></sql-query></do-export>";
    const std::string repeated =
        "<do-export file-ext=\"xml\" repeat=\"daily\"><sql-query><select>"
        "SELECT 1 AS a</select></sql-query></do-export>";
    // User 99 is not among the fake users. The users 12 and 13 each hold the other right, so each
    // is refused for the one it lacks. The repeat right matters only for an element with a repeat
    // attribute, which is why user 13 gets the repeated job.
    const struct {
      const char* name;
      int64_t user;
      const std::string& element;
      std::vector<uint32_t> ids;
    } kCases[] = {
        {"no such user", 99, once, {kMsgExportStart, kMsgExportNoUser}},
        {"no export right", kNoExport, once, {kMsgExportStart, kMsgExportNoRight}},
        {"a repeated job without the repeat right", kNoRepeat, repeated, {kMsgExportStart, kMsgExportNoRepeatRight}},
        {"role 0 has no login",
         kExporter,
         role_zero,
         {kMsgExportStart, kMsgRoleWithoutAccount, kMsgExportSelectFailed}},
    };
    for (const auto& c : kCases) {
      const ExportRun run = Run(host, c.element, c.user);
      EXPECT_TRUE(run.valid) << c.name;
      EXPECT_FALSE(run.ran) << c.name;
      EXPECT_EQ(run.ids, c.ids) << c.name << "\n" << run.text;
    }
    // Has to come before the large export, which leaves a Daily.xml of its own.
    EXPECT_TRUE(FilesBelow(exports_.path()).empty());

    // Rows enough for several blocks.
    const std::string large =
        "<do-export file-ext=\"xml\"><sql-query><select>SELECT g AS k, repeat('x', 100) AS v "
        "FROM generate_series(1, 2000) g</select></sql-query></do-export>";
    ExportRun run = Run(host, large);
    ASSERT_TRUE(run.ran) << run.text;
    const std::string previous = test_support::ReadFile(exports_.path() + "/Daily.xml");
    // Makes sure that a file of this shape needs more than one write. The export that is made to
    // fail has the same 2000 rows plus one more column, so it is larger still and is certain to
    // reach a second block.
    ASSERT_GT(previous.size(), 2 * kExportWriteBlock);
    // Lets the first write pass and fails the second as if the disk were full, so the failure
    // strikes when part of the new content is already written.
    const test_support::ScriptedFileCalls second_write_fails(2, ENOSPC, test_support::FileCallKind::kWrite);
    run = Run(host,
              "<do-export file-ext=\"xml\"><sql-query><select>SELECT 2 AS k, g AS j, repeat('y', 100) AS v "
              "FROM generate_series(1, 2000) g</select></sql-query></do-export>",
              kExporter, u"Daily", 1, &second_write_fails);
    EXPECT_FALSE(run.ran);
    EXPECT_EQ(run.ids, (std::vector<uint32_t>{kMsgExportStart, kMsgExportFileFailed})) << run.text;
    // Shows that the run got as far as the scripted failure and did not stop earlier for another
    // reason, in which case the old file would prove nothing.
    EXPECT_GE(second_write_fails.calls(), 2);
    EXPECT_EQ(FilesBelow(exports_.path()), (std::map<std::string, std::string>{{"Daily.xml", previous}}));
    // Hidden names too: no temporary stays.
    std::vector<std::string> names;
    // Lists entries of any kind, including links and directories that FilesBelow leaves out.
    for (const auto& entry : std::filesystem::directory_iterator(exports_.path())) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Daily.xml"}));
  }));
}

}  // namespace
}  // namespace vantorel
