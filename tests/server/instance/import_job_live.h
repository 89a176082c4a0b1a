#pragma once
// The import job on a prepared instance, on a copy of the canonical
// definitions whose invoice also has a deletion and an archive stamp and a
// second array of note lines, whose customer names a run-action node, and
// whose users carry an item kind; a host that records what each commit
// hands on; runs of a job of a temporary import folder.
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

namespace vantorel::test_support {

// The system user the installation made: role 1, the administrator.
inline constexpr int64_t kImporter = 0;
// The run-action node new customers name.
inline constexpr int64_t kCustomerAction = 77;
// The customer a new delivery links to before any value is set (its link
// field is a plain number with a default: a foreign key takes none): one
// the test stores beforehand.
inline constexpr int64_t kDeliveryCustomer = 4242;

// The canonical folder with, on the invoice, deletion and archive stamps
// and an array of note lines; on the customer, a run-action node; on the
// users, an item kind; and a delivery type whose customer link starts at
// kDeliveryCustomer. Role 1 sees them all.
inline std::string WriteImportDefinitions(const test_support::TemporaryDirectory& directory) {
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
        {"<field xds-id=\"870\" name=\"line\" x-source=\"/notes/line/text\" d-type=\"varc(100)\" "
         "nullable=\"true\"/>\n</array>",
         "\n</document>\n<document name=\"delivery\" short=\"dlv\">"
         "\n<array id=\"900\" distance=\"0\" table=\"delivery\" basic=\"true\">"
         "\n  <field name=\"pdk\" d-type=\"num-key\"/>"
         "\n  <field xds-id=\"910\" name=\"note\" x-source=\"/note\" d-type=\"text\" nullable=\"true\"/>"
         "\n  <field xds-id=\"915\" name=\"cust_ref\" x-source=\"/customer\" d-type=\"num-key\" default=\"" +
             std::to_string(kDeliveryCustomer) +
             "\"/>"
             "\n  <field xds-id=\"920\" name=\"xc_del\" x-source=\"/xc_del\" d-type=\"bool\"/>"
             "\n  <field xds-id=\"921\" name=\"xc_arch\" x-source=\"/xc_arch\" d-type=\"bool\"/>"
             "\n  <field xds-id=\"922\" name=\"xc_chdt\" x-source=\"/changed/date\" d-type=\"date\"/>"
             "\n  <field xds-id=\"923\" name=\"xc_chtm\" x-source=\"/changed/time\" d-type=\"time\"/>"
             "\n  <field xds-id=\"924\" name=\"xc_lauth\" x-source=\"/changed/author\" d-type=\"num-key\"/>"
             "\n</array>"
             "\n<array id=\"901\" previous=\"900\" table=\"customer\" key-prev=\"900\" join-key=\"cust_ref\">"
             "\n  <field name=\"pdk\"/>"
             "\n  <field xds-id=\"930\" name=\"name\" x-source=\"/customer/name\"/>"
             "\n  <field xds-id=\"931\" name=\"company_no\" x-source=\"/customer/company_no\"/>"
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
        {"<field xds-id=\"870\" name=\"line\"/>\n</array>",
         "\n</document>\n<document name=\"delivery\">\n<array id=\"900\" distance=\"0\" table=\"delivery\">"
         "\n  <field name=\"pdk\"/>\n  <field xds-id=\"910\" name=\"note\"/>\n  <field xds-id=\"915\" "
         "name=\"cust_ref\"/>"
         "\n  <field xds-id=\"920\" name=\"xc_del\"/>\n  <field xds-id=\"921\" name=\"xc_arch\"/>"
         "\n  <field xds-id=\"922\" name=\"xc_chdt\"/>\n  <field xds-id=\"923\" name=\"xc_chtm\"/>"
         "\n  <field xds-id=\"924\" name=\"xc_lauth\"/>\n</array>"
         "\n<array id=\"901\" previous=\"900\" table=\"customer\">\n  <field name=\"pdk\"/>"
         "\n  <field xds-id=\"930\" name=\"name\"/>\n  <field xds-id=\"931\" name=\"company_no\"/>\n</array>"},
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
  // What the wake probe counted when the hand-over began.
  uint64_t wakes_before = 0;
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
    if (wakes) effect.wakes_before = wakes();
    for (const auto& [node, documents] : state.run_action_documents) {
      for (const RunActionDocument& document : documents) effect.committed = effect.committed && visible_(document);
    }
    effects.push_back(std::move(effect));
    instance_.ApplyImportEffects(state, main, caller, log);
  }
  void OAuthRegistrationsChanged() override { instance_.OAuthRegistrationsChanged(); }

  std::vector<ImportEffect> effects;
  // Counts wakes a test watches; read as each hand-over begins.
  std::function<uint64_t()> wakes;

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
  NSquemot::GeneralLog& InstanceLog() override { return job_log != nullptr ? *job_log : log; }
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
  // Takes the job's messages in place of `log` when set.
  NSquemot::GeneralLog* job_log = nullptr;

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

inline constexpr const char* kDatesAndNote = "<column xds-id=\"811\"/><column xds-id=\"812\"/><column xds-id=\"816\"/>";

// An import job of the invoices in folder "in" with the mask "orders_";
// `more` goes after the columns.
inline std::string ImportElement(int mode, const std::string& type = "csv", const std::string& columns = kDatesAndNote,
                                 const std::string& more = "", const std::string& doc_type = "Invoice") {
  return "<do-import doc-type=\"" + doc_type + "\" file-type=\"" + type +
         "\" rel-folder=\"in\" file-mask=\"orders_\" tran=\"" + std::to_string(mode) + "\"" +
         (more.empty() ? "" : " attached-data=\"true\"") + ">" + columns + more + "</do-import>";
}

}  // namespace vantorel::test_support
