// An instance with so many document types that reading the text of every
// view in one transaction overflows PostgreSQL's lock table (pg_get_viewdef
// locks each view and what it reads until the transaction ends). The test's
// own cluster keeps the default 64 locks per transaction but allows few
// connections and background processes, so that a set of moderate size
// overflows the table; the test
// first shows that it does. Such an instance installs, then starts again
// and again, and a start over the installed schema queues nothing.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include "canonical/canonical_folder.h"
#include "database/schema/existing_schema.h"
#include "database/server_database.h"
#include "database/sync/role_account_lookup.h"
#include "definition_set_generator.h"
#include "definitions/definition_context.h"
#include "definitions/installation/login_group.h"
#include "definitions/installation/preparation_host.h"
#include "definitions/nodes/document_type.h"
#include "definitions/nodes/node_definition.h"
#include "definitions/rights/role_catalog.h"
#include "installation/live_preparation_host.h"
#include "live_schema_steps.h"
#include "scratch_database.h"
#include "server_core/settings/settings_flags.h"
#include "support/listed_users_hooks.h"

namespace vantorel {
namespace {

constexpr uint32_t kRestartMsgStatementError = 1000080;
constexpr uint32_t kRestartMsgInstallStarts = 1000094;
// Generated types of 10 arrays of 8 fields, added to the canonical ones:
// enough views (about 60 per type) that their texts and the tables they read
// need more locks than the own cluster's table holds.
constexpr int kRestartGeneratedTypes = 20;
const bench_support::GeneratedTypeShape kRestartShape{10, 8};

std::string RestartLines(const test_support::CapturedLog& log) {
  std::string text;
  for (const test_support::LoggedLine& line : log.lines()) text += std::to_string(line.id) + " " + line.text + "\n";
  return text;
}

class SchemaRestartLive : public test_support::ScratchDatabase {
 protected:
  void SetUp() override {
    ScratchDatabase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    folder_ = bench_support::CopyDefinitionsWithGeneratedTypes(test_support::CanonicalFolder(), "vantorel-restart",
                                                               kRestartGeneratedTypes, kRestartShape);
    ASSERT_FALSE(folder_.empty());
    archive_name_ = name_.substr(0, 57) + u"_arch";
    Run(admin_, (u"DROP DATABASE IF EXISTS " + archive_name_ + u" WITH (FORCE)").c_str());
    LivePreparationLogins() = {Scoped(u"r1"), Scoped(u"r2"), Scoped(u"r3")};
    group_ = InstanceLoginGroup(name_);
    InstallRoleAccountLookup(&LivePreparationLoginOf);
    main_ = std::make_unique<ServerDatabase>(scratch_params_, name_.c_str(), nullptr);
    archive_connection_ = std::make_unique<ServerDatabase>(scratch_params_, u"postgres", nullptr);
    ASSERT_TRUE(main_->IsConnected());
    ASSERT_TRUE(archive_connection_->IsConnected());
    archive_connection_->MarkNoDatabaseSelected();
    host_ = std::make_unique<LivePreparationHost>(*main_, name_, *archive_connection_, archive_name_, scratch_params_);
  }

  void TearDown() override {
    main_.reset();
    archive_connection_.reset();
    ScratchDatabase::TearDown();
    InstallRoleAccountLookup(nullptr);
    if (admin_.IsConnected()) {
      for (const std::u16string& role :
           {LivePreparationLogins()[0], LivePreparationLogins()[1], LivePreparationLogins()[2], group_}) {
        (void)admin_.ResetStatement(nullptr, false);
        (void)admin_.ExecDirect(nullptr, (u"DROP ROLE IF EXISTS " + role).c_str());  // best effort
      }
    }
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  // One start with the generated definitions: load, validate, prepare.
  bool Start(test_support::CanonicalLoad& load, test_support::CapturedLog& log) {
    if (!load.Load(folder_.string() + "/") || !load.context().ValidateDocumentTypes(load.log())) return false;
    load.context().set_preparation_host(host_.get());
    load.context().set_user_bootstrap_hooks(
        test_support::ListedUsersHooks(load.context(), *host_->MainDatabase().connection));
    return load.context().PrepareDatabase(log, false);
  }

  std::filesystem::path folder_;
  std::u16string group_;
  std::unique_ptr<ServerDatabase> main_;
  std::unique_ptr<ServerDatabase> archive_connection_;
  std::unique_ptr<LivePreparationHost> host_;
};

TEST_F(SchemaRestartLive, AnInstanceBeyondTheLockTableStartsAgainAndQueuesNothing) {
  test_support::CanonicalLoad first;
  test_support::CapturedLog first_log;
  ASSERT_TRUE(Start(first, first_log)) << RestartLines(first_log);
  ASSERT_EQ(first_log.Texts(kRestartMsgInstallStarts).size(), 1u);

  // The set is large enough: every view's text in one statement overflows
  // the lock table ("53200 out of shared memory").
  test_support::CapturedLog probe_log;
  EXPECT_FALSE(main_->ExecDirect(&probe_log,
                                 u"SELECT sum(length(pg_get_viewdef(c.oid))) FROM pg_class AS c WHERE c.relnamespace = "
                                 u"'public'::regnamespace AND c.relkind = 'v'"));
  EXPECT_TRUE(probe_log.Contains("53200")) << RestartLines(probe_log);
  ASSERT_TRUE(main_->ResetStatement(nullptr, false));

  // The next start reads both snapshots whole, finds the schema up to date
  // and installs nothing.
  {
    test_support::CanonicalLoad again;
    test_support::CapturedLog log;
    ASSERT_TRUE(Start(again, log)) << RestartLines(log);
    EXPECT_TRUE(log.Texts(kRestartMsgInstallStarts).empty()) << RestartLines(log);
    EXPECT_TRUE(log.Texts(kRestartMsgStatementError).empty()) << RestartLines(log);
    EXPECT_NE(again.context().State() & kStateReady, 0);

    ExistingSchema main;
    ExistingSchema archive;
    ASSERT_TRUE(test_support::ReadSnapshot(*main_, log, main)) << RestartLines(log);
    ASSERT_TRUE(test_support::ReadSnapshot(*archive_connection_, log, archive)) << RestartLines(log);
    ASSERT_NE(main.views, nullptr);
    again.context().set_login_group(group_);
    bool changed = false;
    ASSERT_TRUE(again.context().GenerateSchema(log, main, archive, changed)) << RestartLines(log);
    EXPECT_FALSE(changed);
    EXPECT_EQ(QueuedSchemaCount(again.context()), 0u);
  }
}

}  // namespace
}  // namespace vantorel
