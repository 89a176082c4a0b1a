// The import job on a prepared instance, on a copy of the canonical
// definitions whose invoice also has a deletion and an archive stamp and a
// second array of note lines, whose customer names a run-action node, and
// whose users carry an item kind: files of a temporary import folder (and
// data the job carries) become documents in the main and the archive
// database under the three transaction modes, and the effects of each
// commit reach the instance only after it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDomDocument>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "actions/request_state.h"
#include "instance_preparation_live.h"
#include "model/job_world.h"
#include "read_file.h"
#include "scheduler/import_files.h"
#include "scheduler/import_job.h"
#include "scheduler/import_job_host.h"
#include "server/app_context/app_context.h"
#include "server/instance/server_instance.h"
#include "server_core/settings/server_settings.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

using test_support::FakeJobHost;
using test_support::JobLoggedLine;
using test_support::RecordingJobLog;

// The system user the installation made: role 1, the administrator.
constexpr int64_t kImporter = 0;
// The run-action node new customers name.
constexpr int64_t kCustomerAction = 77;

// The canonical folder with, on the invoice, deletion and archive stamps
// and an array of note lines; on the customer, a run-action node; on the
// users, an item kind. Role 1 sees them all.
std::string WriteImportDefinitions(const test_support::TemporaryDirectory& directory) {
  namespace fs = std::filesystem;
  fs::copy(VANTOREL_SOURCE_DIR "/data/definitions", directory.path(),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const auto edit = [&](const char* file, const std::vector<std::pair<std::string, std::string>>& changes) {
    const fs::path path = fs::path(directory.path()) / file;
    std::stringstream read;
    read << std::ifstream(path).rdbuf();
    std::string text = read.str();
    for (const auto& [from, to] : changes) {
      const std::size_t at = text.find(from);
      EXPECT_NE(at, std::string::npos) << file << ": " << from;
      if (at != std::string::npos) text.replace(at, from.size(), from + to);
    }
    std::ofstream(path, std::ios::trunc) << text;
  };
  edit("R0000001/history.dad",
       {{"<field xds-id=\"821\" name=\"xc_arch\" x-source=\"/xc_arch\" d-type=\"bool\"/>",
         "\n  <field xds-id=\"828\" name=\"xc_deldate\" x-source=\"/deleted_on\" d-type=\"date\" nullable=\"true\"/>"
         "\n  <field xds-id=\"829\" name=\"xc_archdate\" x-source=\"/archived_on\" d-type=\"date\" "
         "nullable=\"true\"/>"},
        {"<field xds-id=\"862\" name=\"size\" x-source=\"/xc_add/item/size\" d-type=\"num-key\" nullable=\"true\"/>\n"
         "</array>",
         "\n<array id=\"805\" previous=\"800\" table=\"invoice_notes\" basic=\"true\">"
         "\n  <field name=\"psk\" x-source=\"/notes/line\" d-type=\"num-key\"/>"
         "\n  <field name=\"tak\" d-type=\"num-key\"/>"
         "\n  <field name=\"tdk\" d-type=\"num-key\"/>"
         "\n  <field xds-id=\"870\" name=\"line\" x-source=\"/notes/line/text\" d-type=\"varc(100)\" "
         "nullable=\"true\"/>"
         "\n</array>"},
        {"<field xds-id=\"722\" name=\"xc_lauth\" x-source=\"/changed/author\" d-type=\"num-key\"/>",
         "\n  <field xds-id=\"723\" name=\"xc_toprnd\" x-source=\"/toprnd\" d-type=\"num-key\" default=\"77\"/>"},
        {"<field xds-id=\"124\" name=\"p_live\" x-source=\"/rights/live\" d-type=\"bool\" default=\"false\" "
         "mapp-to-user=\"p_live\"/>",
         "\n  <field xds-id=\"125\" name=\"gnrl_itmtp\" x-source=\"/gnrl_itmtp\" d-type=\"varc(10)\" "
         "nullable=\"true\"/>"}});
  edit("R0000001/role.dad",
       {{"<field xds-id=\"821\" name=\"xc_arch\"/>",
         "\n  <field xds-id=\"828\" name=\"xc_deldate\"/>\n  <field xds-id=\"829\" name=\"xc_archdate\"/>"},
        {"<field xds-id=\"862\" name=\"size\"/>\n</array>",
         "\n<array id=\"805\" previous=\"800\" table=\"invoice_notes\">\n  <field name=\"psk\"/>\n  <field "
         "name=\"tak\"/>\n  <field name=\"tdk\"/>\n  <field xds-id=\"870\" name=\"line\"/>\n</array>"},
        {"<field xds-id=\"722\" name=\"xc_lauth\"/>", "\n  <field xds-id=\"723\" name=\"xc_toprnd\"/>"},
        {"<field xds-id=\"124\" name=\"p_live\"/>", "\n  <field xds-id=\"125\" name=\"gnrl_itmtp\"/>"}});
  return directory.path() + "/";
}

// What the run handed the instance after a commit.
struct ImportEffect {
  std::map<int64_t, std::size_t> messages;  // user key, messages
  RunActionDocuments run_actions;
  uint8_t flags = 0;
  // Every run-action document was in main, seen from another connection.
  bool committed = true;
};

// The instance's import side, recording what each commit hands on before
// passing it to the instance.
class RecordingImports final : public ImportJobHost {
 public:
  RecordingImports(ImportJobHost& instance, std::function<bool(const RunActionDocument&)> visible)
      : instance_(instance), visible_(std::move(visible)) {}

  std::shared_mutex* StartupLock() override { return instance_.StartupLock(); }
  DefinitionContext* Definitions() override { return instance_.Definitions(); }
  bool OpenArchiveDatabase(std::unique_ptr<ServerDatabase>& slot) override {
    return instance_.OpenArchiveDatabase(slot);
  }
  void ApplyImportEffects(RequestState& state, std::unique_ptr<ServerDatabase>& main, UserEntry* caller,
                          NSquemot::GeneralLog& log) override {
    ImportEffect effect;
    for (const auto& [user, messages] : state.user_messages) effect.messages[user] = messages.size();
    effect.run_actions = state.run_action_documents;
    effect.flags = state.flags;
    for (const auto& [node, documents] : state.run_action_documents) {
      for (const RunActionDocument& document : documents) effect.committed = effect.committed && visible_(document);
    }
    effects.push_back(std::move(effect));
    instance_.ApplyImportEffects(state, main, caller, log);
  }

  std::vector<ImportEffect> effects;

 private:
  ImportJobHost& instance_;
  std::function<bool(const RunActionDocument&)> visible_;
};

// The instance as the import job sees it, with the settings of the fake
// host (given the import folder and the code page of the instance's) and the job messages recorded.
class ImportLiveHost final : public JobHost {
 public:
  ImportLiveHost(ServerInstance& instance, FakeJobHost& fake, std::function<bool(const RunActionDocument&)> visible)
      : instance_(instance.job_host()), fake_(fake), imports(*instance.job_host().Imports(), std::move(visible)) {
    // What a run reads of the settings, which tests change.
    fake_.MutableSettings().import_dir = instance_.Settings().import_dir;
    fake_.MutableSettings().codepage = instance_.Settings().codepage;
  }

  int64_t Now() const override { return instance_.Now(); }
  int64_t NowMilliseconds() const override { return instance_.NowMilliseconds(); }
  const ServerSettings& Settings() const override { return fake_.Settings(); }
  NSquemot::GeneralLog& InstanceLog() override { return log; }
  std::shared_ptr<const NSquemot::LanguageTables> GetMessageTables() const override { return fake_.tables; }
  UserManager* Users() override { return instance_.Users(); }
  Database* MainDatabase() override { return instance_.MainDatabase(); }
  std::unique_lock<std::recursive_timed_mutex> LockMainDatabase() override { return instance_.LockMainDatabase(); }
  [[nodiscard]] bool OpenMainDatabase(std::unique_ptr<ServerDatabase>& slot) override {
    return instance_.OpenMainDatabase(slot);
  }
  void WakeMainLoop() override {}
  [[nodiscard]] bool StartJobThread(NSquemot::ThreadRoutineEx routine, void* argument) override {
    return instance_.StartJobThread(routine, argument);
  }
  ImportJobHost* Imports() override { return &imports; }

  RecordingJobLog log;

 private:
  JobHost& instance_;
  FakeJobHost& fake_;

 public:
  RecordingImports imports;
};

struct ImportRun {
  bool valid = false;
  bool ran = false;
  std::vector<uint32_t> ids;  // the messages of the run, in order
  std::vector<std::string> details;
  std::string text;  // every line, for failure output
};

class ImportJobLive : public InstancePreparationLive {
 protected:
  void SetUp() override {
    InstancePreparationLive::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    definitions_dir_ = WriteImportDefinitions(definitions_);
    // Notices for the system user are delivered.
    more_config_ = "import_dir = " + imports_.path() + "\nmsg_avoid_zero = false\n";
    std::map<uint32_t, std::string> texts;
    for (uint32_t id = kMsgImportStart; id <= kMsgImportFileDone; ++id) texts[id] = "m";
    for (uint32_t id = kMsgImportNoContext; id <= kMsgImportNoRight; ++id) texts[id] = "m";
    fake_.SetMessages(texts);
    std::filesystem::create_directories(imports_.path() + "/in");
  }

  // A loaded import job (id 1) of `element` named `mask`, stored by the
  // importer and run as `user` once when it is valid.
  ImportRun Import(ImportLiveHost& host, const std::string& element, const std::u16string& mask = u"orders_",
                   int64_t user = kImporter) {
    QDomDocument document;
    EXPECT_TRUE(document.setContent(QString::fromStdString(element))) << element;
    JobArguments arguments;
    arguments.host = &host;
    arguments.element = document.documentElement();
    arguments.user = kImporter;
    arguments.id = 1;
    arguments.name = mask;
    arguments.type = kJobTypeImport;
    ImportJob job(arguments);
    job.user = user;
    ImportRun run;
    run.valid = !job.IsInvalid();
    host.log.Clear();
    host.imports.effects.clear();
    if (run.valid) run.ran = job.Execute();
    for (const JobLoggedLine& line : host.log.Lines()) {
      run.ids.push_back(line.id);
      run.details.push_back(line.text);
      run.text += std::to_string(line.id) + ": " + line.text + "\n";
    }
    return run;
  }

  void WriteIn(const std::string& name, const std::string& bytes) {
    std::ofstream(imports_.path() + "/in/" + name, std::ios::binary | std::ios::trunc) << bytes;
  }
  // The names left in the job's folder, sorted.
  std::set<std::string> Left() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(imports_.path() + "/in")) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  void EmptyIn() {
    for (const std::string& name : Left()) std::filesystem::remove_all(imports_.path() + "/in/" + name);
  }

  // One text of a query's rows, "|" between rows.
  std::string Rows(Database& db, const std::u16string& select) {
    return QueryText(db, u"SELECT coalesce(string_agg(r, '|'), '') FROM (" + select + u") AS q(r)");
  }

  static std::function<bool(const RunActionDocument&)> CustomerVisible(Database& db) {
    return [&db](const RunActionDocument& document) {
      return document.type_name == u"customer" &&
             QueryInt(db, u"SELECT count(*) FROM rt_customer WHERE pdk = " +
                              NSquemot::ToUtf16(std::to_string(document.dkey))) == 1;
    };
  }
  // "1|2" as "1,2".
  static std::u16string Listed(std::string keys) {
    std::replace(keys.begin(), keys.end(), '|', ',');
    return NSquemot::ToUtf16(keys);
  }

  test_support::TemporaryDirectory definitions_;
  test_support::TemporaryDirectory imports_;
  FakeJobHost fake_;
};

constexpr const char* kDatesAndNote = "<column xds-id=\"811\"/><column xds-id=\"812\"/><column xds-id=\"816\"/>";

// An import job of the invoices in folder "in" with the mask "orders_";
// `more` goes after the columns.
std::string Element(int mode, const std::string& type = "csv", const std::string& columns = kDatesAndNote,
                    const std::string& more = "", const std::string& doc_type = "Invoice") {
  return "<do-import doc-type=\"" + doc_type + "\" file-type=\"" + type +
         "\" rel-folder=\"in\" file-mask=\"orders_\" tran=\"" + std::to_string(mode) + "\"" +
         (more.empty() ? "" : " attached-data=\"true\"") + ">" + columns + more + "</do-import>";
}

// Each mode over a file of good rows and a file with a date cell that is
// no date: what is saved, what is logged and which files stay.
TEST_F(ImportJobLive, ModesCommitRowsFilesOrTheRun) {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    const std::unique_ptr<Database> main = Owner(kMain);
    const std::unique_ptr<Database> archive = Owner(kArchive);
    ImportLiveHost host(instance, fake_, CustomerVisible(*main));
    const std::string good = "2024-01-15;2024-02-15;g1\n2024-01-16;2024-02-16;g2\n";
    const std::string bad = "2024-03-01;2024-04-01;b0\nno date;2024-04-02;b1\n2024-03-03;2024-04-03;b2\n";
    const std::string short_row = "2024-05-01;2024-06-01\n";
    const struct {
      const char* name;
      int mode;
      std::vector<std::pair<std::string, std::string>> files;
      bool result;
      std::vector<uint32_t> ids;
      std::string saved;  // the notes main holds, in order
      std::set<std::string> left;
      std::vector<std::pair<std::size_t, std::string>> details;  // line index, text
    } kCases[] = {
        {"mode 1 saves the good rows and deletes both files",
         1,
         {{"orders_a.csv", bad}, {"orders_b.csv", good}},
         true,
         {kMsgImportStart, kMsgImportFile, kMsgImportBadValue, kMsgImportFileDone, kMsgImportFile, kMsgImportFileDone},
         "b0|b2|g1|g2",
         {},
         {{2, "1->issue_date"}, {3, "3"}, {5, "2"}}},
        {"mode 2 rolls the bad file back, keeps it and imports the next",
         2,
         {{"orders_a.csv", bad}, {"orders_b.csv", good}},
         true,
         {kMsgImportStart, kMsgImportFileTransaction, kMsgImportBadValue, kMsgImportTransactionFailed,
          kMsgImportFileDone, kMsgImportFileTransaction, kMsgImportFileDone},
         "g1|g2",
         {"orders_a.csv"},
         {{2, "1->issue_date"}, {3, "orders_"}, {4, "2"}, {6, "2"}}},
        {"mode 3 with an unreadable file keeps every file and commits nothing",
         3,
         {{"orders_a.csv", good}, {"orders_b.csv", short_row}},
         false,
         {kMsgImportStart, kMsgImportOneTransaction, kMsgImportFile, kMsgImportFileDone, kMsgImportFile,
          kMsgImportColumnCount, kMsgImportTransactionFailed},
         "",
         {"orders_a.csv", "orders_b.csv"},
         {{3, "2"}}},
        {"mode 3 commits every file at once, then deletes them",
         3,
         {{"orders_a.csv", good}, {"orders_b.csv", "2024-07-01;2024-08-01;g3\n"}},
         true,
         {kMsgImportStart, kMsgImportOneTransaction, kMsgImportFile, kMsgImportFileDone, kMsgImportFile,
          kMsgImportFileDone, kMsgImportFinished},
         "g1|g2|g3",
         {},
         {{6, "3"}}},
    };
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      EmptyIn();
      for (Database* db : {main.get(), archive.get()}) LiveConnection::Run(*db, u"DELETE FROM rt_invoice");
      for (const auto& [name, bytes] : c.files) WriteIn(name, bytes);
      const ImportRun run = Import(host, Element(c.mode));
      ASSERT_TRUE(run.valid);
      EXPECT_EQ(run.ran, c.result) << run.text;
      EXPECT_EQ(run.ids, c.ids) << run.text;
      for (const auto& [index, text] : c.details) {
        ASSERT_LT(index, run.details.size()) << run.text;
        EXPECT_EQ(run.details[index], text) << run.text;
      }
      EXPECT_EQ(Rows(*main, u"SELECT note FROM rt_invoice ORDER BY note"), c.saved);
      EXPECT_EQ(Left(), c.left);
      // Every saved invoice has its version in the archive, labelled with
      // the job's name and keyed by its id.
      const std::string saved_keys = Rows(*main, u"SELECT pdk::text FROM rt_invoice ORDER BY pdk");
      EXPECT_EQ(Rows(*archive, u"SELECT pdk::text FROM rt_invoice ORDER BY pdk"), saved_keys);
      if (!saved_keys.empty()) {
        EXPECT_EQ(Rows(*archive, u"SELECT DISTINCT label || '/' || numkey FROM ht_invoice WHERE dkey IN (" +
                                     Listed(saved_keys) + u")"),
                  "orders_/1");
      }
    }
  }));
}

// Columns of the root, of two arrays and of the attached customer: one
// record of each per row, the conditional identity numbered only for
// credits, the deletion stamp set, kept or emptied by xc_del, and the
// notices and run-action entries of the file handed on after its commit.
TEST_F(ImportJobLive, ColumnsFillTheRecordsOfTheirNodes) {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    const std::unique_ptr<Database> main = Owner(kMain);
    const std::unique_ptr<Database> archive = Owner(kArchive);
    ImportLiveHost host(instance, fake_, CustomerVisible(*main));
    WriteIn("orders_1.csv",
            "2024-01-01;2024-02-01;r0;credit;0;true;;first item;2;line a;Alfa;C1\n"
            "2024-01-02;2024-02-02;r1;invoice;;true;2020-01-02;second item;3;line b;Beta;C2\n"
            "2024-01-03;2024-02-03;r2;credit;;false;2020-01-03;third item;1;line c;Gama;C3\n");
    std::string columns;
    for (const int id : {811, 812, 816, 817, 819, 820, 828, 840, 841, 870, 830, 831}) {
      columns += "<column xds-id=\"" + std::to_string(id) + "\"/>";
    }
    const ImportRun run = Import(host, Element(2, "csv", columns));
    ASSERT_TRUE(run.valid);
    EXPECT_TRUE(run.ran) << run.text;
    EXPECT_EQ(run.ids, (std::vector<uint32_t>{kMsgImportStart, kMsgImportFileTransaction, kMsgImportFileDone}))
        << run.text;
    EXPECT_TRUE(Left().empty());

    // Numbered credits follow each other; the invoice keeps the value a new
    // record has.
    const long first = QueryInt(*main, u"SELECT credit_number FROM rt_invoice WHERE note = 'r0'");
    EXPECT_GT(first, 0);
    EXPECT_EQ(QueryInt(*main, u"SELECT credit_number FROM rt_invoice WHERE note = 'r2'"), first + 1);
    EXPECT_EQ(QueryInt(*main, u"SELECT credit_number FROM rt_invoice WHERE note = 'r1'"), 0);
    EXPECT_EQ(
        Rows(*main,
             u"SELECT note || ':' || xc_del || ':' || coalesce(CASE WHEN xc_deldate = current_date THEN 'today' "
             u"ELSE xc_deldate::date::text END, 'none') || ':' || coalesce(assignee::text, 'none') FROM rt_invoice "
             u"ORDER BY note"),
        "r0:true:today:0|r1:true:2020-01-02:none|r2:false:none:none");
    for (Database* db : {main.get(), archive.get()}) {
      EXPECT_EQ(Rows(*db,
                     u"SELECT i.note || ':' || t.description || ':' || t.quantity FROM rt_invoice i "
                     u"JOIN rt_invoice_items t ON t.tdk = i.pdk AND t.tak = i.pdk ORDER BY i.note"),
                "r0:first item:2.000|r1:second item:3.000|r2:third item:1.000");
      EXPECT_EQ(Rows(*db,
                     u"SELECT i.note || ':' || n.line FROM rt_invoice i JOIN rt_invoice_notes n ON n.tdk = i.pdk "
                     u"ORDER BY i.note"),
                "r0:line a|r1:line b|r2:line c");
    }
    EXPECT_EQ(Rows(*main,
                   u"SELECT i.note || ':' || c.name || ':' || c.company_no || ':' || c.xc_toprnd FROM rt_invoice i "
                   u"JOIN rt_customer c ON c.pdk = i.fdk1 ORDER BY i.note"),
              "r0:Alfa:C1:77|r1:Beta:C2:77|r2:Gama:C3:77");

    // One hand-over, after the commit: the assignee's notice and the three
    // new customers for their node.
    ASSERT_EQ(host.imports.effects.size(), 1U);
    const ImportEffect& effect = host.imports.effects[0];
    EXPECT_EQ(effect.messages, (std::map<int64_t, std::size_t>{{kImporter, 1}}));
    ASSERT_EQ(effect.run_actions.size(), 1U);
    ASSERT_EQ(effect.run_actions.count(kCustomerAction), 1U);
    EXPECT_EQ(effect.run_actions.at(kCustomerAction).size(), 3U);
    EXPECT_TRUE(effect.committed);
    EXPECT_EQ(effect.flags, 0);

    // A failed file hands nothing on and leaves no customer behind.
    const long customers = QueryInt(*main, u"SELECT count(*) FROM rt_customer");
    WriteIn("orders_2.csv",
            "2024-01-04;2024-02-04;r3;credit;0;true;;item;2;line d;Delta;C4\n"
            "2024-01-05;2024-02-05;r4;invoice;0;true;;item;x;line e;Epsilon;C5\n");
    const ImportRun failed = Import(host, Element(2, "csv", columns));
    EXPECT_TRUE(failed.ran) << failed.text;
    EXPECT_EQ(failed.details.size(), 5U) << failed.text;
    EXPECT_TRUE(host.imports.effects.empty());
    EXPECT_EQ(QueryInt(*main, u"SELECT count(*) FROM rt_customer"), customers);
    EXPECT_EQ(Left(), (std::set<std::string>{"orders_2.csv"}));
  }));
}

// The inputs a run reads: code pages, line ends, XML rows, and the files it
// refuses and keeps; the runs that touch nothing.
TEST_F(ImportJobLive, InputsAreReadOrRefusedAndKept) {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    const std::unique_ptr<Database> main = Owner(kMain);
    ImportLiveHost host(instance, fake_, CustomerVisible(*main));
    const std::string bad_first =
        "<rows><row e811=\"no date\" e812=\"2024-02-01\" e816=\"x0\"/>"
        "<row e811=\"2024-01-02\" e812=\"2024-02-02\" e816=\"x1\"/>"
        "<row e811=\"2024-01-03\" e812=\"2024-02-03\" other=\"ignored\"/></rows>";
    const struct {
      const char* name;
      std::string type;
      int32_t codepage;
      std::vector<std::pair<std::string, std::string>> files;
      std::vector<uint32_t> ids;
      std::vector<std::pair<std::size_t, std::string>> details;
      std::string saved;  // the notes main holds, in order
      std::set<std::string> left;
    } kCases[] = {
        {"UTF-8 with a byte-order mark, Czech text, every line end and empty lines",
         "csv",
         65001,
         {{"orders_1.csv",
           "\xEF\xBB\xBF\r\n2024-01-01;2024-02-01;P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD\r"
           "2024-01-02;2024-02-02;b\n\n2024-01-03;2024-02-03;c\r\n\r\n"}},
         {kMsgImportStart, kMsgImportFile, kMsgImportFileDone},
         {{2, "3"}},
         "P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD|b|c",
         {}},
        {"windows-1250",
         "csv",
         1250,
         {{"orders_1.csv", "2024-01-01;2024-02-01;P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD\n"}},
         {kMsgImportStart, kMsgImportFile, kMsgImportFileDone},
         {},
         "P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD",
         {}},
        {"an empty file stays",
         "csv",
         65001,
         {{"orders_1.csv", ""}},
         {kMsgImportStart, kMsgImportFile, kMsgImportCodePage, kMsgImportFileDone},
         {},
         "",
         {"orders_1.csv"}},
        {"XML rows count from 1; a missing attribute leaves the new record's value",
         "xml",
         65001,
         {{"orders_1.xml", bad_first}},
         {kMsgImportStart, kMsgImportFile, kMsgImportBadValue, kMsgImportFileDone},
         {{2, "1->issue_date"}, {3, "3"}},
         "x1|null",
         {}},
        {"a document type with an entity is refused and stays",
         "xml",
         65001,
         {{"orders_1.xml",
           "<!DOCTYPE rows [<!ENTITY e \"x\">]><rows><row e811=\"2024-01-01\" e812=\"2024-02-01\" "
           "e816=\"&e;\"/></rows>"}},
         {kMsgImportStart, kMsgImportFile, kMsgImportNotParsed, kMsgImportFileDone},
         {},
         "",
         {"orders_1.xml"}},
        {"only the mask and the extension match; links and folders are passed over",
         "csv",
         65001,
         {{"other.csv", "2024-01-01;2024-02-01;o\n"}, {"orders_1.txt", "2024-01-01;2024-02-01;t\n"}},
         {},
         {},
         "",
         {"orders_1.txt", "orders_dir.csv", "orders_link.csv", "other.csv"}},
    };
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      EmptyIn();
      LiveConnection::Run(*main, u"DELETE FROM rt_invoice");
      fake_.MutableSettings().codepage = c.codepage;
      for (const auto& [name, bytes] : c.files) WriteIn(name, bytes);
      std::filesystem::create_directory(imports_.path() + "/in/orders_dir.csv");
      WriteIn("../outside.csv", "2024-01-01;2024-02-01;outside\n");
      std::filesystem::create_symlink(imports_.path() + "/outside.csv", imports_.path() + "/in/orders_link.csv");
      const ImportRun run = Import(host, Element(1, c.type));
      ASSERT_TRUE(run.valid);
      EXPECT_TRUE(run.ran) << run.text;
      EXPECT_EQ(run.ids, c.ids) << run.text;
      for (const auto& [index, text] : c.details) {
        ASSERT_LT(index, run.details.size()) << run.text;
        EXPECT_EQ(run.details[index], text) << run.text;
      }
      EXPECT_EQ(Rows(*main, u"SELECT coalesce(note, 'null') FROM rt_invoice ORDER BY note"), c.saved);
      std::set<std::string> left = c.left;
      left.insert({"orders_dir.csv", "orders_link.csv"});
      EXPECT_EQ(Left(), left);
    }

    // A file over the size cap, sparse, is refused and stays.
    EmptyIn();
    fake_.MutableSettings().codepage = 65001;
    WriteIn("orders_big.csv", "");
    ASSERT_EQ(truncate((imports_.path() + "/in/orders_big.csv").c_str(), kImportFileLimit + 1), 0);
    const ImportRun big = Import(host, Element(1));
    EXPECT_EQ(big.ids,
              (std::vector<uint32_t>{kMsgImportStart, kMsgImportFile, kMsgImportUnreadable, kMsgImportFileDone}))
        << big.text;
    EXPECT_EQ(Left(), (std::set<std::string>{"orders_big.csv"}));

    // Without an import folder, or for a user that is gone, nothing is
    // touched.
    fake_.MutableSettings().import_dir.reset();
    const ImportRun no_folder = Import(host, Element(1));
    EXPECT_FALSE(no_folder.ran);
    EXPECT_EQ(no_folder.ids, (std::vector<uint32_t>{kMsgImportNoContext})) << no_folder.text;
    fake_.MutableSettings().import_dir = NSquemot::ToUtf16(imports_.path());
    const ImportRun no_user = Import(host, Element(1), u"orders_", 99);
    EXPECT_FALSE(no_user.ran);
    EXPECT_EQ(no_user.ids, (std::vector<uint32_t>{kMsgImportNoUser})) << no_user.text;
    EXPECT_EQ(Left(), (std::set<std::string>{"orders_big.csv"}));
  }));
}

// Data the job carries is imported at every run; a users import with an
// item kind "v" asks once for the users' and once for the virtual
// directories' reload.
TEST_F(ImportJobLive, AttachedDataAndUsersImports) {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    const std::unique_ptr<Database> main = Owner(kMain);
    ImportLiveHost host(instance, fake_, CustomerVisible(*main));
    const std::string attached = "<data>2024-01-01;2024-02-01;a&amp;1\n2024-01-02;2024-02-02;a2\n</data>";
    for (int pass = 0; pass < 2; ++pass) {
      const ImportRun run = Import(host, Element(3, "csv", kDatesAndNote, attached));
      ASSERT_TRUE(run.valid);
      EXPECT_TRUE(run.ran) << run.text;
      EXPECT_EQ(run.ids, (std::vector<uint32_t>{kMsgImportStart, kMsgImportFinished})) << run.text;
      EXPECT_EQ(run.details.back(), "2");
    }
    EXPECT_EQ(Rows(*main, u"SELECT note FROM rt_invoice ORDER BY note"), "a&1|a&1|a2|a2");

    const std::string users = "<column xds-id=\"110\"/><column xds-id=\"112\"/><column xds-id=\"125\"/>";
    WriteIn("orders_1.csv", "imported1;1;v\nimported2;1;x\n");
    const ImportRun run = Import(host, Element(2, "csv", users, "", "users"));
    ASSERT_TRUE(run.valid);
    EXPECT_TRUE(run.ran) << run.text;
    EXPECT_EQ(Rows(*main,
                   u"SELECT userid || ':' || gnrl_itmtp FROM rt_users WHERE userid LIKE 'imported%' "
                   u"ORDER BY userid"),
              "imported1:v|imported2:x");
    ASSERT_EQ(host.imports.effects.size(), 1U);
    EXPECT_EQ(host.imports.effects[0].flags, kStateReloadUsers | kStateReloadVirtualDirs);
  }));
}

}  // namespace
}  // namespace vantorel
