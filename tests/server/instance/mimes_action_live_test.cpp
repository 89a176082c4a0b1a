// The mimes action on a real MIME table over the live test cluster: an
// administrator's changes reach the database and the table, anybody else
// only gets the list, and lists run while the table changes.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "actions/action_dispatcher.h"
#include "actions/action_host.h"
#include "actions/action_registry.h"
#include "actions/utility/utility_actions.h"
#include "database/ddl/sql_statement_list.h"
#include "database/logon/logon_database.h"
#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_fill.h"
#include "definitions/definition_context.h"
#include "definitions/system_procedures/mime_procedures.h"
#include "definitions/system_tables/system_table_set.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "foundation/text/utf.h"
#include "instance/stored_mimes.h"
#include "scratch_database.h"
#include "server/instance/mime_table.h"
#include "server_core/settings/server_settings.h"
#include "support/quiet_action_host.h"
#include "user_fakes.h"

namespace vantorel {
namespace {

// The host of the requests: the real table, changed on the test's database.
class LiveMimesHost final : public test_support::QuietActionHost {
 public:
  LiveMimesHost(Database& database, DefinitionContext& definitions) : database_(database), definitions_(definitions) {
    (void)RegisterUtilityActions(registry_);
  }
  const ActionRegistry& Actions() const override { return registry_; }
  DefinitionContext& ActionDefinitions() override { return definitions_; }
  bool AddMimeType(std::unique_ptr<ServerDatabase>& /*main*/, NSquemot::GeneralLog& log, std::string_view type,
                   std::u16string_view extension, bool replace) override {
    return table.AddMimeType(database_, &log, type, extension, replace);
  }
  bool DeleteMimeType(std::unique_ptr<ServerDatabase>& /*main*/, NSquemot::GeneralLog& log,
                      std::u16string_view extension) override {
    return table.DeleteMimeType(database_, &log, extension);
  }
  std::vector<MimeEntry> MimeEntries() const override { return table.Entries(); }

  MimeTable table;

 private:
  Database& database_;
  DefinitionContext& definitions_;
  ActionRegistry registry_;
};

// Runs one request for `user` (bound with its read hold); answers the reply.
std::string LiveMimesRun(ActionHost& host, UserEntry* user, const char* request) {
  QDomDocument document;
  EXPECT_TRUE(document.setContent(QString::fromUtf8(request)));
  NSquemot::Buffer reply;
  NSquemot::RequestContext caller(nullptr);
  user->LockRead();
  caller.user_entry = user;
  caller.flags |= NSquemot::kContextHoldsUser;
  std::unique_ptr<ServerDatabase> main;
  std::unique_ptr<LogonDatabase> query;
  std::unique_ptr<ServerDatabase> archive;
  test_support::CapturedLog log;
  RequestFrame frame(host, document.documentElement(), reply, caller, &main, &query, &archive, log);
  EXPECT_TRUE(ExecuteActions(frame));
  std::string text;
  reply.MoveToStdString(text);
  return text;
}

using MimePairs = std::map<std::string, std::string>;

class LiveMimesAction : public test_support::ScratchDatabase {
 protected:
  void SetUp() override {
    ScratchDatabase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Run(db_,
        u"CREATE TABLE public.tblmimes (ext character varying(128) NOT NULL PRIMARY KEY, ct character varying(512) "
        u"NULL)");
    Run(db_, u"CREATE UNIQUE INDEX ci_tblmimes_ext ON public.tblmimes (lower(ext))");
    ExistingSchema snapshot;
    ASSERT_TRUE(ExistingSchemaFill().Fill(snapshot, kDialectPostgreSql));
    const std::unique_ptr<SystemTableSet> tables = BuildSystemTableSet(snapshot, snapshot, {}, UsersTableName{});
    SqlStatementList procedures;
    ProcedureWriter writer(definitions_, *tables, snapshot, procedures);
    ASSERT_TRUE(GenerateMimeProcedures(writer));
    for (const std::u16string& text : procedures) Run(db_, text.c_str());
    Run(db_, u"INSERT INTO tblmimes (ext, ct) VALUES ('pdf', 'application/pdf')");
    host_ = std::make_unique<LiveMimesHost>(db_, definitions_);
    ASSERT_TRUE(host_->table.LoadMimeTypesFromDb(log_, &db_));
    users_ = test_support::FillTable({test_support::HandRow(1, u"admin"), test_support::HandRow(2, u"anna")});
    users_->columns().rights[kRightAdmin][0] = 1;
    users_->BuildEntries(4, {}, {});
  }

  MimePairs Stored() { return StoredMimes(db_, &log_); }
  MimePairs InTable() {
    MimePairs pairs;
    for (const auto& [extension, type] : host_->table.Entries()) pairs.emplace(NSquemot::ToUtf8(extension), *type);
    return pairs;
  }

  test_support::CapturedLog settings_log_;
  ServerSettings settings_{SettingsSource{&settings_log_, "/nonexistent-vantorel-test/", "absent", false}};
  DefinitionContext definitions_{settings_, log_};
  std::unique_ptr<LiveMimesHost> host_;
  std::unique_ptr<UserTable> users_;
};

TEST_F(LiveMimesAction, AdministratorsChangeTableAndDatabaseOthersOnlyList) {
  const MimePairs pdf{{"pdf", "application/pdf"}};
  const struct {
    const char* name;
    int64_t user;
    const char* request;
    MimePairs pairs;  // in the table and in the database afterwards
  } kCases[] = {
      {"a non-administrator's addition", 2, "<r><mimes ext=\"txt\" mime=\"text/plain\"/></r>", pdf},
      {"a non-administrator's deletion", 2, "<r><mimes delete=\"true\" ext=\"pdf\"/></r>", pdf},
      {"an addition",
       1,
       "<r><mimes ext=\" TXT\" mime=\"Text/Plain \"/></r>",
       {{"pdf", "application/pdf"}, {"txt", "text/plain"}}},
      {"no replacement without replace",
       1,
       "<r><mimes ext=\"txt\" mime=\"text/x-other\"/></r>",
       {{"pdf", "application/pdf"}, {"txt", "text/plain"}}},
      {"a replacement",
       1,
       "<r><mimes ext=\"txt\" mime=\"text/x-other\" replace=\"true\"/></r>",
       {{"pdf", "application/pdf"}, {"txt", "text/x-other"}}},
      {"a deletion", 1, "<r><mimes delete=\"true\" ext=\"PDF\"/></r>", {{"txt", "text/x-other"}}},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.name);
    const std::string reply = LiveMimesRun(*host_, users_->FindByKey(test.user), test.request);
    EXPECT_EQ(InTable(), test.pairs);
    EXPECT_EQ(Stored(), test.pairs);
    std::string list = "<mimes type=\"ok\">";
    for (const auto& [extension, type] : host_->table.Entries()) {
      list += "<mime ext=\"" + NSquemot::ToUtf8(extension) + "\" mime=\"" + *type + "\"/>";
    }
    EXPECT_EQ(reply, list + "</mimes>");
  }
}

TEST_F(LiveMimesAction, ListsRunWhileTheTableChanges) {
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  readers.reserve(8);
  std::atomic<int> malformed{0};
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const std::string reply = LiveMimesRun(*host_, users_->FindByKey(2), "<r><mimes/></r>");
        QDomDocument document;
        if (!document.setContent(QString::fromStdString(reply)) ||
            document.documentElement().firstChildElement("mime").isNull()) {
          malformed.fetch_add(1);
        }
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    (void)LiveMimesRun(*host_, users_->FindByKey(1), "<r><mimes ext=\"txt\" mime=\"text/plain\"/></r>");
    (void)LiveMimesRun(*host_, users_->FindByKey(1), "<r><mimes delete=\"true\" ext=\"txt\"/></r>");
  }
  done.store(true);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(malformed.load(), 0);
  EXPECT_EQ(Stored(), (MimePairs{{"pdf", "application/pdf"}}));
}

}  // namespace
}  // namespace vantorel
