// Whole runs of the forced import job that write, on the scripted SQL Server
// driver over the canonical definitions: new keys and the references that
// follow them (in the same pass and in the next), the cell rules' values as
// they are bound, and the files a committed or a failed run leaves.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <QDomDocument>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "canonical_suite.h"
#include "database/server_database.h"
#include "definitions/definition_context.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "fake_odbc_driver.h"
#include "force_import_world.h"
#include "foundation/text/utf.h"
#include "model/job_world.h"
#include "scheduler/force_import_job.h"
#include "scheduler/force_import_job_host.h"
#include "scheduler/force_import_statements.h"
#include "scheduler/job_scheduler.h"
#include "temporary_directory.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

using test_support::FakeBoundParameter;
using test_support::FakeJobHost;
using test_support::FakeOdbcDriver;
using test_support::JobElement;
using test_support::TemporaryDirectory;

constexpr int64_t kDriverLoader = 5;

int64_t DriverBoundInt64(const FakeBoundParameter& parameter) {
  int64_t value = 0;
  if (parameter.bytes.size() == sizeof value) std::memcpy(&value, parameter.bytes.data(), sizeof value);
  return value;
}

std::u16string DriverBoundText(const FakeBoundParameter& parameter) {
  std::u16string text(parameter.bytes.size() / 2, u'\0');
  std::memcpy(text.data(), parameter.bytes.data(), text.size() * 2);
  return text;
}

// One routine call as the driver saw it: its text and its parameters.
struct SeenCall {
  std::u16string text;
  std::vector<FakeBoundParameter> parameters;
};

class ForceImportJobDriverTest : public test_support::CanonicalSuite {
 protected:
  void SetUp() override {
    host_.SetUsers({{kDriverLoader, u"loader", {kRightForcedImport}}});
    std::map<uint32_t, std::string> texts;
    for (uint32_t id = kMsgForceImportStart; id <= kMsgForceImportNoRepeatRight; ++id) texts[id] = "m";
    host_.SetMessages(texts);
    host_.open_slot = [this](std::unique_ptr<ServerDatabase>& slot) { return imports_.Open(slot, u"main"); };
    imports_.definitions = &load_->context();
    host_.force_imports = &imports_;
    host_.MutableSettings().force_import_dir = NSquemot::ToUtf16(root_.path());
    host_.MutableSettings().codepage = 65001;
    std::filesystem::create_directory(Folder());
    ASSERT_TRUE(RegisterForceImportJob(scheduler_.factory()));
  }

  std::filesystem::path Folder() const { return std::filesystem::path(root_.path()) / "load"; }
  std::string FilePath(const std::string& name) const { return (Folder() / name).string(); }
  void WriteFile(const std::string& name, const std::string& content) const {
    std::ofstream(Folder() / name, std::ios::binary) << content;
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Folder() / name); }

  const ArrayDefinition& Table(std::u16string_view stem) const {
    const ArrayDefinition* table = load_->context().FindArrayByTable(u"rt_" + std::u16string(stem));
    EXPECT_NE(table, nullptr);
    return *table;
  }
  std::vector<std::string> FieldNames(std::u16string_view stem) const {
    std::vector<std::string> names;
    for (const FieldDefinition* field : ForceImportFields(Table(stem)))
      names.push_back(NSquemot::ToUtf8(field->Name()));
    return names;
  }
  // Where the value of field `name` of `stem` is among a save call's
  // parameters (the status is the first).
  std::size_t At(std::u16string_view stem, const std::string& name) const {
    const std::vector<std::string> names = FieldNames(stem);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i + 1;
    }
    ADD_FAILURE() << name;
    return 0;
  }
  // A file of `stem`: its header, then rows of "<DEFAULT>" but where
  // `rows` name a cell.
  std::string File(std::u16string_view stem, const std::vector<std::map<std::string, std::string>>& rows) const {
    const std::vector<std::string> names = FieldNames(stem);
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "" : ";") + names[i];
    text += "\r\n";
    for (const auto& cells : rows) {
      for (std::size_t i = 0; i < names.size(); ++i) {
        const auto found = cells.find(names[i]);
        text += (i == 0 ? "" : ";") + (found != cells.end() ? found->second : std::string("<DEFAULT>"));
      }
      text += "\r\n";
    }
    return text;
  }

  // Runs a loaded job "load" of `attributes`; the lines it logged.
  std::vector<std::string> Run(const std::vector<std::pair<const char*, const char*>>& attributes, bool expected) {
    host_.instance_log.Clear();
    driver_.executed.clear();
    driver_.executed_on.clear();
    driver_.bound_parameters.clear();
    QDomDocument document;
    JobArguments arguments;
    arguments.host = &host_;
    arguments.scheduler = &scheduler_;
    arguments.element = JobElement(document, attributes);
    arguments.user = kDriverLoader;
    arguments.id = 31;
    arguments.name = u"load";
    const std::unique_ptr<Job> job = scheduler_.factory().Create(kJobTypeForceImport, arguments);
    EXPECT_EQ(job->Execute(), expected) << host_.instance_log.Text();
    std::vector<std::string> lines;
    for (const auto& line : host_.instance_log.Lines()) lines.push_back(std::to_string(line.id) + ":" + line.text);
    return lines;
  }

  // The routine calls of the last run in order, each with its parameters
  // (a call binds from parameter 1 afresh).
  // The calls of each statement in their order, merged one from each
  // statement in turn: a row's main call, then its archive call, as if the
  // two databases were called one after the other (the archive's calls
  // run beside the main database's).
  std::vector<SeenCall> SeenCalls() const {
    std::vector<SQLHSTMT> statements;
    std::map<SQLHSTMT, std::vector<SeenCall>> by_statement;
    for (size_t i = 0; i < driver_.executed.size(); ++i) {
      const std::u16string& text = driver_.executed[i];
      const SQLHSTMT statement = driver_.executed_on.at(i);
      if (text.empty() || text.front() != u'{') continue;
      if (!by_statement.contains(statement)) statements.push_back(statement);
      by_statement[statement].push_back({text, {}});
    }
    std::map<SQLHSTMT, size_t> call;
    std::map<SQLHSTMT, bool> started;
    for (const FakeBoundParameter& parameter : driver_.bound_parameters) {
      std::vector<SeenCall>& calls = by_statement[parameter.statement];
      if (parameter.number == 1 && started[parameter.statement]) ++call[parameter.statement];
      started[parameter.statement] = true;
      if (call[parameter.statement] < calls.size()) calls[call[parameter.statement]].parameters.push_back(parameter);
    }
    std::vector<SeenCall> calls;
    for (size_t turn = 0;; ++turn) {
      bool any = false;
      for (const SQLHSTMT statement : statements) {
        const std::vector<SeenCall>& own = by_statement[statement];
        if (turn < own.size()) {
          calls.push_back(own[turn]);
          any = true;
        }
      }
      if (!any) break;
    }
    return calls;
  }

  TemporaryDirectory root_;
  FakeOdbcDriver driver_;
  FakeJobHost host_;
  JobScheduler scheduler_{host_};
  test_support::ScriptedForceImports imports_{driver_};
};

// Documents come before their arrays: the roles' owner and top keys are the
// keys the users' rows were given, crossed over as the file crosses them.
// Cells take their text or the field's default; the run commits and, with
// the delete option, leaves no file.
TEST_F(ForceImportJobDriverTest, NewKeysAndTheReferencesThatFollowThem) {
  WriteFile("users.csv", File(u"users", {{{"pdk", "10"}, {"userid", "anna"}}, {{"pdk", "11"}, {"userid", "berta"}}}));
  WriteFile("users_roles.csv", File(u"users_roles", {{{"psk", "1"}, {"tak", "11"}, {"tdk", "11"}},
                                                     {{"psk", "2"}, {"tak", "10"}, {"tdk", "<10"}}}));
  EXPECT_EQ(Run({{"delete", "true"}}, true),
            (std::vector<std::string>{"2033300:load", "2033302:" + FilePath("users.csv"),
                                      "2033302:" + FilePath("users_roles.csv"), "2033301:(null)"}));
  EXPECT_FALSE(Exists("users.csv"));
  EXPECT_FALSE(Exists("users_roles.csv"));
  EXPECT_FALSE(Exists("_users.csv"));
  EXPECT_FALSE(Exists("_users_roles.csv"));
  EXPECT_EQ(imports_.clearings, 1);

  const std::vector<SeenCall> calls = SeenCalls();
  // The document "<10" named is touched: its stamps follow the rows.
  ASSERT_EQ(calls.size(), 10U);
  for (const std::size_t i : {8, 9}) {
    EXPECT_TRUE(calls[i].text.starts_with(u"{? = call pt_users(")) << i;
    EXPECT_EQ(DriverBoundInt64(calls[i].parameters.at(1)), 10);
  }
  for (const std::size_t i : {0, 2}) EXPECT_TRUE(calls[i].text.starts_with(u"{? = call pn_users(")) << i;
  for (const std::size_t i : {4, 6}) EXPECT_TRUE(calls[i].text.starts_with(u"{? = call pn_users_roles(")) << i;
  const std::size_t pdk = At(u"users", "pdk");
  const std::size_t userid = At(u"users", "userid");
  const int64_t anna = DriverBoundInt64(calls[0].parameters.at(pdk));
  const int64_t berta = DriverBoundInt64(calls[2].parameters.at(pdk));
  EXPECT_NE(anna, 10);
  EXPECT_NE(anna, berta);
  EXPECT_EQ(DriverBoundText(calls[0].parameters.at(userid)), u"anna");
  EXPECT_EQ(DriverBoundText(calls[2].parameters.at(userid)), u"berta");
  // The archive gets the same values.
  EXPECT_EQ(DriverBoundInt64(calls[1].parameters.at(pdk)), anna);

  const std::size_t psk = At(u"users_roles", "psk");
  const std::size_t tak = At(u"users_roles", "tak");
  const std::size_t tdk = At(u"users_roles", "tdk");
  EXPECT_EQ(DriverBoundInt64(calls[4].parameters.at(tak)), berta);
  EXPECT_EQ(DriverBoundInt64(calls[4].parameters.at(tdk)), berta);
  EXPECT_EQ(DriverBoundInt64(calls[6].parameters.at(tak)), anna);
  // "<10" names an existing document as it stands.
  EXPECT_EQ(DriverBoundInt64(calls[6].parameters.at(tdk)), 10);
  EXPECT_NE(DriverBoundInt64(calls[4].parameters.at(psk)), DriverBoundInt64(calls[6].parameters.at(psk)));
}

// A mail profile names a web authentication profile, a type the passes
// reach later at the same level: its row waits for the second pass, which
// reads it back from the working file.
TEST_F(ForceImportJobDriverTest, AReferenceToALaterTypeResolvesInTheNextPass) {
  WriteFile("xmlpr.csv", File(u"xmlpr", {{{"pdk", "1"}, {"fdk1", "7"}, {"fdk2", ""}, {"hdr_prfnm", "žluťoučký"}}}));
  WriteFile("xprfl.csv", File(u"xprfl", {{{"pdk", "7"}}}));
  EXPECT_EQ(Run({}, true), (std::vector<std::string>{"2033300:load", "2033302:" + FilePath("xmlpr.csv"),
                                                     "2033302:" + FilePath("xprfl.csv"),
                                                     "2033302:" + FilePath("_xmlpr.csv"), "2033301:(null)"}));
  EXPECT_TRUE(Exists("xmlpr.csv"));
  EXPECT_TRUE(Exists("xprfl.csv"));
  EXPECT_FALSE(Exists("_xmlpr.csv"));
  EXPECT_FALSE(Exists("_xprfl.csv"));

  const std::vector<SeenCall> calls = SeenCalls();
  ASSERT_EQ(calls.size(), 4U);
  EXPECT_TRUE(calls[0].text.starts_with(u"{? = call pn_xprfl(")) << NSquemot::ToUtf8(calls[0].text);
  EXPECT_TRUE(calls[2].text.starts_with(u"{? = call pn_xmlpr(")) << NSquemot::ToUtf8(calls[2].text);
  const int64_t profile = DriverBoundInt64(calls[0].parameters.at(At(u"xprfl", "pdk")));
  EXPECT_EQ(DriverBoundInt64(calls[2].parameters.at(At(u"xmlpr", "fdk1"))), profile);
  EXPECT_EQ(calls[2].parameters.at(At(u"xmlpr", "fdk2")).indicator, SQL_NULL_DATA);
  EXPECT_EQ(DriverBoundText(calls[2].parameters.at(At(u"xmlpr", "hdr_prfnm"))), u"žluťoučký");
}

// A row naming a key no file gives waits through a pass that saved other
// rows, then through one that saves nothing, which ends the run; its
// working file stays with the row.
TEST_F(ForceImportJobDriverTest, APassWithoutProgressEndsTheRun) {
  WriteFile("xmlpr.csv", File(u"xmlpr", {{{"pdk", "1"}, {"fdk1", "99"}, {"fdk2", ""}}}));
  WriteFile("xprfl.csv", File(u"xprfl", {{{"pdk", "7"}}}));
  EXPECT_EQ(Run({}, false), (std::vector<std::string>{"2033300:load", "2033302:" + FilePath("xmlpr.csv"),
                                                      "2033302:" + FilePath("xprfl.csv"),
                                                      "2033302:" + FilePath("_xmlpr.csv"), "2033368:(null)"}));
  EXPECT_EQ(SeenCalls().size(), 2U);
  EXPECT_TRUE(Exists("_xmlpr.csv"));
  EXPECT_FALSE(Exists("_xprfl.csv"));
  EXPECT_EQ(imports_.clearings, 0);
}

// The cell rules of a new row: the author fields take the job's user and
// the stamp fields the run's date and time whatever the cell says, and
// "<ORIGINAL>" acts as "<DEFAULT>".
TEST_F(ForceImportJobDriverTest, CellRulesOfNewRows) {
  WriteFile("customer.csv", File(u"customer", {{{"pdk", "1"},
                                                {"name", "Nováková"},
                                                {"company_no", "<ORIGINAL>"},
                                                {"email", ""},
                                                {"xc_crdt", "2001-02-03"},
                                                {"xc_crtm", "<ORIGINAL>"},
                                                {"xc_chdt", "<ORIGINAL>"},
                                                {"xc_chtm", "01:02:03"},
                                                {"xc_auth", "77"},
                                                {"xc_lauth", "<ORIGINAL>"}}}));
  EXPECT_EQ(Run({}, true).back(), "2033301:(null)");
  const std::vector<SeenCall> calls = SeenCalls();
  ASSERT_EQ(calls.size(), 2U);
  const std::vector<FakeBoundParameter>& row = calls[0].parameters;
  const auto bound = [&](const char* name) -> const FakeBoundParameter& { return row.at(At(u"customer", name)); };
  EXPECT_EQ(DriverBoundText(bound("name")), u"Nováková");
  EXPECT_EQ(DriverBoundInt64(bound("xc_auth")), kDriverLoader);
  EXPECT_EQ(DriverBoundInt64(bound("xc_lauth")), kDriverLoader);
  // Dates and times start with the year: the run's, not the cells'.
  const time_t now = time(nullptr);
  std::tm local{};
  (void)localtime_r(&now, &local);
  for (const char* name : {"xc_crdt", "xc_chdt"}) {
    SCOPED_TRACE(name);
    int16_t year = 0;
    ASSERT_GE(bound(name).bytes.size(), sizeof year);
    std::memcpy(&year, bound(name).bytes.data(), sizeof year);
    EXPECT_EQ(year, local.tm_year + 1900);
  }
  EXPECT_EQ(bound("xc_crdt").bytes, bound("xc_chdt").bytes);
  EXPECT_EQ(bound("xc_crtm").bytes, bound("xc_chtm").bytes);
}

// A refused row ends the run with its detail; the table files stay, and so
// does the working file in use unless keep-temp takes it.
TEST_F(ForceImportJobDriverTest, ARefusedRowKeepsTheTableFiles) {
  for (const bool keep_temp : {false, true}) {
    SCOPED_TRACE(keep_temp);
    WriteFile("users.csv", File(u"users", {{{"pdk", "10"}}}));
    WriteFile("users_roles.csv", File(u"users_roles", {{{"psk", "1"}, {"tak", "10"}, {"tdk", "10"}},
                                                       {{"psk", "2"}, {"tak", "10"}, {"tdk", "10"}}}));
    std::u16string text = u"{? = call pn_users_roles(?";
    for (std::size_t i = 1; i < FieldNames(u"users_roles").size() + 2; ++i) text += u",?";
    text += u")}";
    driver_.responses[text] = test_support::FakeResponse{.outputs = {{0}, {4}}};
    driver_.runs.clear();
    std::vector<std::pair<const char*, const char*>> attributes = {{"delete", "true"}};
    if (keep_temp) attributes.emplace_back("keep-temp", "true");
    const std::vector<std::string> lines = Run(attributes, false);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "2033363:DB:4, rt_users_roles[2]");
    EXPECT_TRUE(Exists("users.csv"));
    EXPECT_TRUE(Exists("users_roles.csv"));
    EXPECT_FALSE(Exists("_users.csv"));
    EXPECT_EQ(Exists("_users_roles.csv"), !keep_temp);
    EXPECT_EQ(imports_.clearings, 0);
    std::filesystem::remove(Folder() / "_users_roles.csv");
  }
}

}  // namespace
}  // namespace vantorel
