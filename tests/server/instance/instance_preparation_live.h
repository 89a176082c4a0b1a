#pragma once
// An instance brought up on a PostgreSQL cluster of its own with the
// canonical definitions, and requests of document actions run through its
// context: shared by the preparation tests and the threaded list tests.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <QDomDocument>
#include <QString>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "actions/action_frame.h"
#include "app_context/user_request_run.h"
#include "cluster_roles_test.h"
#include "database/logon/logon_database.h"
#include "database/server_database.h"
#include "database/sync/role_account_lookup.h"
#include "definitions/installation/login_group.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/rights/rights_bitmap.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/field_value.h"
#include "documents/node_record.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "foundation/text/utf.h"
#include "instance_fakes.h"
#include "local_time_zone.h"
#include "server/app_context/app_context.h"
#include "server/instance/server_instance.h"
#include "server/seams/instance_preparation.h"
#include "server/seams/instance_seams.h"
#include "temporary_directory.h"
#include "user_fakes.h"
#include "users/password_conversion.h"
#include "web/instance_web_site.h"

namespace vantorel {

inline constexpr char16_t kMain[] = u"vt_instance";
inline constexpr char16_t kArchive[] = u"vt_instance_archive";
inline constexpr char16_t kInstanceLogin[] = u"vt_instance_login";
// The password HaveRoleAccounts gives every role account.
inline constexpr char16_t kRolePassword[] = u"Pw-123456";

// The log's lines, for failure messages.
inline std::string Lines(const test_support::CapturedLog& log) {
  std::string text;
  for (const test_support::LoggedLine& line : log.lines()) text += std::to_string(line.id) + " " + line.text + "\n";
  return text;
}

// One request of document actions run through the ready context as the
// system user (key 0, which the installation saved) with `role`, an
// administrator or not. The holders start empty: the context opens the
// databases itself. Answers the request's result; the reply goes to `text`,
// the request log's messages to `messages` when given (in the server they
// are flushed into the reply).
inline bool RunDocumentRequest(AppContext& context, uint16_t role, bool administrator, const std::string& request,
                               std::string& text, std::string* messages = nullptr) {
  const std::unique_ptr<UserTable> users = test_support::FillTable({test_support::HandRow(0, u"system", role)});
  users->columns().rights[kRightAdmin][0] = administrator ? 1 : 0;
  users->BuildEntries(3, {}, {});
  UserEntry* user = users->FindByKey(0);
  QDomDocument document;
  if (user == nullptr || !document.setContent(QString::fromStdString("<r>" + request + "</r>"))) {
    ADD_FAILURE() << "no user or the request does not parse: " << request;
    return false;
  }
  test_support::CapturedLog log;
  text.clear();  // the run appends
  const bool ran = test_support::RunFirstChildAs(context, *user, document, log, text);
  if (messages != nullptr) *messages = Lines(log);
  return ran;
}

class InstancePreparationLive : public test_support::ClusterRolesTest {
 protected:
  // Saves a new invoice whose note is `note` through the context; answers its
  // key as main holds it (the newest invoice), empty when the save failed.
  static std::string SaveNewInvoice(AppContext& context, Database& main, const std::string& note) {
    std::string reply;
    if (!RunDocumentRequest(
            context, 1, false,
            "<save-document><invoice dkey='#n'><note changed='true'>" + note + "</note></invoice></save-document>",
            reply)) {
      ADD_FAILURE() << reply;
      return {};
    }
    return QueryText(main, u"SELECT max(pdk)::text FROM rt_invoice");
  }

  void SetUp() override {
    databases_ = {kMain, kArchive};
    roles_ = {u"r00001", u"r00002", u"r00003", InstanceLoginGroup(kMain), kInstanceLogin};
    ClusterRolesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Run(u"CREATE ROLE " + std::u16string(kInstanceLogin) + u" LOGIN CREATEDB CREATEROLE PASSWORD 'Instance-1'");
    // The role views are granted to the logins of the process's accounts.
    InstallProcessRoleAccountLookup();
  }

  void TearDown() override {
    InstallRoleAccountLookup(nullptr);
    ClusterRolesTest::TearDown();
  }

  // One start of the instance and, when its preparation postponed the
  // installation (asyncupdate, on by default), the re-run of the start-up
  // that the main loop makes; answers whether it came up ready with the
  // system user (key 0) loaded, and tells whether the first start-up was
  // postponed.
  // `while_up` runs on the instance once it is ready, before it goes.
  bool Start(test_support::InstanceWorld& world, bool* postponed = nullptr,
             const std::function<void(ServerInstance&)>& while_up = {}) {
    InstanceOwner instance(ServerInstance::Create("vantorel_Alpha", PreparedEnvironment(world)));
    const bool retry = (instance->StartupState() & kStartupRetry) != 0;
    if (postponed != nullptr) *postponed = retry;
    if (retry && !instance->StartUp("vantorel_Alpha", world.log, false, false)) return false;
    if (instance->app_context() != nullptr) {
      EXPECT_NE(instance->app_context()->UsersWebServer(), nullptr);
      EXPECT_EQ(instance->app_context()->UsersWebServer(), instance->web_server()->UsersSeam());
    }
    const bool ready = instance->app_context() != nullptr && instance->app_context()->IsReady() &&
                       instance->app_context()->user_manager().FindUserByKey(0) != nullptr;
    if (ready && while_up) while_up(*instance);
    return ready;
  }

  // The settings and seams of a start of instance "Alpha" of `world`, for
  // Start and for a test that serves the instance by its main loop.
  InstanceEnvironment PreparedEnvironment(test_support::InstanceWorld& world) {
    world.WriteConfig("Alpha", "con_log = false\nevent_log = false\nfile_log = false\ndsn = " + cluster_->dsn +
                                   "\ndbase = " + NSquemot::ToUtf8(kMain) + "\narchivedbase = " +
                                   NSquemot::ToUtf8(kArchive) + "\ndb_userid = " + NSquemot::ToUtf8(kInstanceLogin) +
                                   "\ndb_password = Instance-1\ndaddir = " + definitions_dir_ + "\n" + more_config_);
    InstanceEnvironment environment = world.Environment();
    environment.seams.initialize_users = PrepareInstanceDatabases;
    // The program's web site, whose session table the user manager re-points
    // at every load.
    environment.seams.web_server = StandInSeams().web_server;
    if (store_manager_) environment.seams.store_manager = store_manager_;
    if (app_context_seams_) environment.seams.app_context = app_context_seams_;
    // The world's making forgot the core database; it holds the accounts of
    // the definitions' three roles.
    ProcessFlags().fetch_or(kProcessCoreDbReady);
    test_support::HaveRoleAccounts(3);
    return environment;
  }

  // A connection of a role login to the main database.
  std::unique_ptr<Database> RoleSession(const char16_t* login) {
    DbConnectParams params{DbConnectParams::kFallBackToSystemDatabase, u""};
    params.Set(dsn_.c_str(), nullptr, login, kRolePassword);
    auto session = std::make_unique<Database>();
    EXPECT_TRUE(session->Connect(params, kMain)) << NSquemot::ToUtf8(login);
    return session;
  }

  // Setting lines the next start adds to the instance's settings.
  std::string more_config_;
  // The seams of the next start's application context; the stand-ins when
  // empty.
  std::function<AppContextSeams()> app_context_seams_;
  // The definition directory of the next start.
  std::string definitions_dir_ = VANTOREL_SOURCE_DIR "/data/definitions/";
  // The file stores the next start makes; the world's stand-in when empty.
  std::function<std::unique_ptr<StoreManager>(ServerInstance&)> store_manager_;

  std::unique_ptr<Database> Owner(const char16_t* database) {
    auto connection = std::make_unique<Database>();
    EXPECT_TRUE(connection->Connect(admin_params_, database));
    return connection;
  }
};

}  // namespace vantorel
