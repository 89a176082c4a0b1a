// An instance brought up on a PostgreSQL cluster of its own, with
// the canonical definitions and a login that may create databases and
// roles but is no superuser: the first start creates both databases, the
// role logins and their group and installs the whole schema; the next start
// installs nothing. A role login then works as a request's connection.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cluster_roles_test.h"
#include "database/sync/role_account_lookup.h"
#include "definitions/installation/login_group.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/field_value.h"
#include "documents/node_record.h"
#include "foundation/text/utf.h"
#include "instance_fakes.h"
#include "server/app_context/app_context.h"
#include "server/instance/server_instance.h"
#include "server/seams/instance_preparation.h"
#include "server/seams/instance_seams.h"
#include "users/password_conversion.h"
#include "web/instance_web_site.h"

namespace vantorel {
namespace {

constexpr uint32_t kMsgDatabaseCreated = 1000070;
constexpr uint32_t kMsgInstallStarts = 1000094;
constexpr uint32_t kMsgDatabaseFullyWorking = 1000097;
constexpr char16_t kMain[] = u"vt_instance";
constexpr char16_t kArchive[] = u"vt_instance_archive";
constexpr char16_t kInstanceLogin[] = u"vt_instance_login";
// The password HaveRoleAccounts gives every role account.
constexpr char16_t kRolePassword[] = u"Pw-123456";

// The log's lines, for failure messages.
std::string Lines(const test_support::CapturedLog& log) {
  std::string text;
  for (const test_support::LoggedLine& line : log.lines()) text += std::to_string(line.id) + " " + line.text + "\n";
  return text;
}

class InstancePreparationLive : public test_support::ClusterRolesTest {
 protected:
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
    world.WriteConfig("Alpha", "con_log = false\nevent_log = false\nfile_log = false\ndsn = " + cluster_->dsn +
                                   "\ndbase = " + NSquemot::ToUtf8(kMain) + "\narchivedbase = " +
                                   NSquemot::ToUtf8(kArchive) + "\ndb_userid = " + NSquemot::ToUtf8(kInstanceLogin) +
                                   "\ndb_password = Instance-1\ndaddir = " VANTOREL_SOURCE_DIR "/data/definitions/\n");
    InstanceEnvironment environment = world.Environment();
    environment.seams.initialize_users = PrepareInstanceDatabases;
    // The program's web site, whose session table the user manager re-points
    // at every load.
    environment.seams.web_server = StandInSeams().web_server;
    // The world's making forgot the core database; it holds the accounts of
    // the definitions' three roles.
    ProcessFlags().fetch_or(kProcessCoreDbReady);
    test_support::HaveRoleAccounts(3);
    InstanceOwner instance(ServerInstance::Create("vantorel_Alpha", std::move(environment)));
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

  // A connection of a role login to the main database.
  std::unique_ptr<Database> RoleSession(const char16_t* login) {
    DbConnectParams params{DbConnectParams::kFallBackToSystemDatabase, u""};
    params.Set(dsn_.c_str(), nullptr, login, kRolePassword);
    auto session = std::make_unique<Database>();
    EXPECT_TRUE(session->Connect(params, kMain)) << NSquemot::ToUtf8(login);
    return session;
  }

  std::unique_ptr<Database> Owner(const char16_t* database) {
    auto connection = std::make_unique<Database>();
    EXPECT_TRUE(connection->Connect(admin_params_, database));
    return connection;
  }
};

TEST_F(InstancePreparationLive, TheFirstStartMakesEverythingAndTheSecondNothing) {
  {
    test_support::InstanceWorld world{{"Alpha"}};
    bool postponed = false;
    ASSERT_TRUE(Start(world, &postponed)) << Lines(world.log.captured);
    EXPECT_TRUE(postponed);
    const test_support::CapturedLog& log = world.log.captured;
    EXPECT_EQ(log.Texts(kMsgDatabaseCreated), (std::vector<std::string>{"vt_instance", "vt_instance_archive"}));
    EXPECT_EQ(log.Texts(kMsgInstallStarts).size(), 1u);
    EXPECT_EQ(log.Texts(kMsgDatabaseFullyWorking).size(), 1u);
  }
  const std::u16string group = InstanceLoginGroup(kMain);
  EXPECT_EQ(
      QueryInt(admin_, u"SELECT count(*)::integer FROM pg_roles WHERE rolname = '" + group + u"' AND NOT rolcanlogin"),
      1);
  for (const char16_t* login : {u"r00001", u"r00002", u"r00003"}) {
    const std::u16string name(login);
    std::u16string member = u"SELECT pg_has_role('";
    member.append(name).append(u"', '").append(group).append(u"', 'MEMBER')::integer");
    EXPECT_EQ(QueryInt(admin_, member), 1);
    EXPECT_EQ(QueryInt(admin_, u"SELECT has_database_privilege('" + name + u"', 'vt_instance', 'connect')::integer"),
              1);
  }
  const std::unique_ptr<Database> main = Owner(kMain);
  const std::unique_ptr<Database> archive = Owner(kArchive);
  EXPECT_EQ(QueryInt(*main,
                     u"SELECT count(*)::integer FROM pg_tables WHERE schemaname = 'public' AND tablename IN "
                     u"('rt_users', 'rt_customer', 'rt_invoice', 'rt_invoice_items', 'tbllogons', 'tbllocks')"),
            6);
  EXPECT_EQ(QueryInt(*archive,
                     u"SELECT count(*)::integer FROM pg_tables WHERE tablename IN ('rt_users', "
                     u"'rt_customer', 'ht_customer', 'tblscanfile')"),
            4);
  EXPECT_GT(QueryInt(*main, u"SELECT count(*)::integer FROM pg_constraint WHERE conname LIKE 'fk_%'"), 0);
  // The key-0 rows: the system user in both databases, its history row.
  EXPECT_EQ(QueryInt(*main, u"SELECT count(*)::integer FROM rt_users WHERE pdk = 0"), 1);
  EXPECT_EQ(QueryInt(*archive, u"SELECT count(*)::integer FROM rt_users WHERE pdk = 0"), 1);
  EXPECT_EQ(QueryInt(*archive, u"SELECT count(*)::integer FROM ht_users WHERE dkey = 0"), 1);
  EXPECT_EQ(QueryInt(*main, u"SELECT count(*)::integer FROM tbllogons"), 0);
  EXPECT_GT(QueryInt(*main, u"SELECT count(*)::integer FROM pg_indexes WHERE tablename = 'rt_customer'"), 1);
  for (const char16_t* routine : {u"prgetusers", u"prdellogons", u"userid"}) {
    EXPECT_EQ(
        QueryInt(*main, u"SELECT count(*)::integer FROM pg_proc WHERE proname = '" + std::u16string(routine) + u"'"), 1)
        << NSquemot::ToUtf8(routine);
  }

  // The seeded system user has a digest nobody knows the password of. An
  // older database's plain passwords instead: none for the system user in
  // main, "abc" in archive. The next start converts them.
  const auto execute = [](Database& database, const char16_t* sql) {
    ASSERT_TRUE(database.ExecDirect(nullptr, sql)) << NSquemot::ToUtf8(sql);
    ASSERT_TRUE(database.ResetStatement(nullptr, false));
  };
  EXPECT_EQ(QueryInt(*main, u"SELECT length(password) FROM rt_users WHERE pdk = 0"), 128);
  execute(*main, u"UPDATE rt_users SET password = '' WHERE pdk = 0");
  execute(*archive, u"UPDATE rt_users SET password = 'abc' WHERE pdk = 0");

  test_support::InstanceWorld again{{"Alpha"}};
  bool postponed = true;
  ASSERT_TRUE(Start(again, &postponed)) << Lines(again.log.captured);
  EXPECT_FALSE(postponed);
  const test_support::CapturedLog& log = again.log.captured;
  EXPECT_TRUE(log.Texts(kMsgDatabaseCreated).empty());
  EXPECT_TRUE(log.Texts(kMsgInstallStarts).empty());
  EXPECT_EQ(log.Texts(kMsgDatabaseFullyWorking).size(), 1u);
  EXPECT_EQ(log.Texts(kMsgPasswordConversion).size(), 1u);
  // Random digest bytes for the system user in main, the default digest of
  // "abc" (over 61 00 62 00 63 00) in archive.
  EXPECT_EQ(QueryInt(*main,
                     u"SELECT (password ~ '^[0-9A-F]{128}$' AND password <> repeat('0', 128))::integer "
                     u"FROM rt_users WHERE pdk = 0"),
            1);
  const unsigned char abc[] = {0x61, 0, 0x62, 0, 0x63, 0};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  ASSERT_EQ(EVP_Digest(abc, sizeof abc, digest, &size, EVP_sha512(), nullptr), 1);
  std::u16string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(u"0123456789ABCDEF"[digest[i] >> 4]);
    hex.push_back(u"0123456789ABCDEF"[digest[i] & 15]);
  }
  EXPECT_EQ(QueryInt(*archive, u"SELECT (password = '" + hex + u"')::integer FROM rt_users WHERE pdk = 0"), 1);
}

// A role login connects, the instance's connection registers it for a user,
// and it reads its role's view, in which userid() answers that user.
TEST_F(InstancePreparationLive, ARoleLoginReadsItsViewAsItsUser) {
  {
    test_support::InstanceWorld world{{"Alpha"}};
    ASSERT_TRUE(Start(world)) << Lines(world.log.captured);
  }
  const std::unique_ptr<Database> main = Owner(kMain);
  const std::unique_ptr<Database> session = RoleSession(u"r00001");
  ASSERT_TRUE(session->IsConnected());
  const long backend = QueryInt(*session, u"SELECT pg_backend_pid()");
  ASSERT_GT(backend, 0);
  // No user is seeded here: the logon row's key to the users table is not
  // checked for this insert.
  ASSERT_TRUE(main->ExecDirect(nullptr, u"SET session_replication_role = replica"));
  ASSERT_TRUE(main->ResetStatement(nullptr, false));
  ASSERT_TRUE(main->ExecDirect(nullptr, (u"INSERT INTO tbllogons (lid, uid, pwd) VALUES (" +
                                         NSquemot::ToUtf16(std::to_string(backend)) + u", 4711, 1)")
                                            .c_str()));
  ASSERT_TRUE(main->ResetStatement(nullptr, false));
  EXPECT_EQ(QueryInt(*session, u"SELECT userid()::integer"), 4711);
  // Its role's views of the customers are open to it, the table is not.
  const long views = QueryInt(*main,
                              u"SELECT count(*)::integer FROM pg_views WHERE viewname LIKE '%customer%' AND "
                              u"has_table_privilege('r00001', viewname, 'SELECT')");
  EXPECT_GT(views, 0);
  EXPECT_EQ(QueryInt(*main, u"SELECT has_table_privilege('r00001', 'rt_customer', 'SELECT')::integer"), 0);
  // Read as the role login: the first of those views, which holds no row.
  EXPECT_EQ(QueryInt(*session,
                     u"SELECT (xpath('/row/c/text()', query_to_xml('SELECT count(*) AS c FROM ' || "
                     u"(SELECT viewname FROM pg_views WHERE viewname LIKE '%customer%' AND "
                     u"has_table_privilege(viewname, 'SELECT') ORDER BY 1 LIMIT 1), false, true, '')))[1]"
                     u"::text::integer"),
            0);
}

// The system user the installation saved is read through the users type's
// cache on the instance's own connection: its root row with its values,
// held once and let go to idle lock words; a key with no row leaves nothing.
// The role settings are gone by then, so the read routines must take their
// columns from the rights the settings left behind.
TEST_F(InstancePreparationLive, ASavedDocumentIsAcquiredThroughTheContext) {
  test_support::InstanceWorld world{{"Alpha"}};
  bool acquired = false;
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    DocumentType* users = instance.app_context()->FindDocumentType(u"users");
    ASSERT_NE(users, nullptr);
    auto* cache = dynamic_cast<DocumentCache*>(users->documents.get());
    ASSERT_NE(cache, nullptr);
    test_support::CapturedLog sink;
    DocumentItem* item = nullptr;
    ASSERT_TRUE(cache->Acquire(nullptr, 0, item, &sink)) << Lines(sink) << Lines(world.log.captured);
    ASSERT_NE(item, nullptr);
    ItemRecord& root = item->root_record();
    EXPECT_EQ(root.Key(), 0);
    const FieldDefinition* userid = users->root_array->FieldByName(u"userid");
    ASSERT_NE(userid, nullptr);
    ASSERT_NE(root.Value(*userid), nullptr);
    EXPECT_FALSE(root.Value(*userid)->IsNull());
    EXPECT_FALSE(item->IsWriteLockedByMe());
    item->ReleaseReadLockTree();
    EXPECT_EQ(item->ReaderCounter(), 0);
    EXPECT_EQ(item->Owner(), 0U);

    DocumentItem* missing = nullptr;
    EXPECT_TRUE(cache->Acquire(nullptr, 987654, missing, &sink)) << Lines(sink);
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(cache->Find(987654), nullptr);
    acquired = true;
  })) << Lines(world.log.captured);
  EXPECT_TRUE(acquired);
}

}  // namespace
}  // namespace vantorel
