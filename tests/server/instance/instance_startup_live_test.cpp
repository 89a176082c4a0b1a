// The start-up in-process against the private PostgreSQL cluster, with the
// recording fakes for the parts of higher subsystems and twins of the
// routines it calls: databases that exist are taken as they are, while a
// main database that does not exist yet is created by the preparation.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "database/routines/routine_installer.h"
#include "definitions/installation/installation_messages.h"
#include "foundation/text/utf.h"
#include "instance_fakes.h"
#include "instance_live_databases.h"
#include "server/instance/mime_routines.h"
#include "server/instance/server_instance.h"
#include "server/seams/instance_preparation.h"

namespace vantorel {
namespace {

constexpr uint32_t kMsgStoresLoaded = 1000011;
constexpr uint32_t kMsgDefinitionsLoaded = 1000018;
constexpr uint32_t kMsgPreparationFailed = 1000095;
constexpr uint32_t kMsgDatabaseCheckSkipped = 1000096;
constexpr uint32_t kMsgDatabaseFullyWorking = 1000097;
constexpr uint32_t kMsgStoredNamesWithoutExtension = 1000132;
constexpr uint32_t kMsgMimeTypesLoaded = 1000164;

class InstanceStartUpLive : public test_support::InstanceLiveDatabases {
 protected:
  // Each test has its own databases and login, so that tests running at the
  // same time never meet.
  void Prepare(int tag) { PrepareLogin(u"vantorel_startup_live", tag); }

  bool Logged(uint32_t id) const { return !world_.log.captured.Texts(id).empty(); }
};

TEST_F(InstanceStartUpLive, DatabasesPresentWithoutACheckAreTakenAsTheyAre) {
  Prepare(1);
  const std::unique_ptr<Database> main = CreateWithTwins(main_);
  const std::unique_ptr<Database> archive = CreateWithTwins(archive_);
  ASSERT_FALSE(HasFailure());
  // Logons of an earlier run, a virtual file reference in each database and
  // a filled scan table: the new default store is upgraded.
  Run(*main, u"INSERT INTO tbllogons (lid, uid, pwd) VALUES (101, 42, 7), (102, 43, 8)");
  for (Database* database : {main.get(), archive.get()}) {
    Run(*database, u"INSERT INTO rt_doc_xc_add (psk, ref, typ) VALUES (1, 'files/0001', 'virt')");
  }
  Run(*archive, u"INSERT INTO tblscanfile (name) VALUES ('files/0001'), (NULL)");
  // One stored MIME type, so that the table is not seeded from a file.
  ASSERT_TRUE(InstallRoutine(*main, &log_, GetMimesRoutine(), u"",
                             u"  RETURN QUERY SELECT 'pdf'::text, 'application/pdf'::text;\n", login_));
  WriteAlphaConfig("dbcheck = false\nfilesroot = /files\n");

  InstanceOwner instance(ServerInstance::Create("vantorel_Alpha", world_.Environment()));
  const test_support::CapturedLog& log = world_.log.captured;
  for (const uint32_t id :
       {kMsgDefinitionsLoaded, kMsgDatabaseCheckSkipped, kMsgStoresLoaded, kMsgStoredNamesWithoutExtension}) {
    EXPECT_TRUE(Logged(id)) << id;
  }
  EXPECT_EQ(log.Texts(kMsgMimeTypesLoaded), std::vector<std::string>{"1"});
  EXPECT_FALSE(Logged(kMsgDatabaseFullyWorking));
  EXPECT_EQ(QueryInt(*main, u"SELECT count(*)::integer FROM tbllogons"), 0);
  for (Database* database : {main.get(), archive.get()}) {
    EXPECT_EQ(QueryInt(*database, u"SELECT count(*)::integer FROM rt_doc_xc_add WHERE typ = 'virt'"), 0);
  }
  EXPECT_EQ(QueryInt(*archive, u"SELECT count(*)::integer FROM tblscanfile"), 0);
  ASSERT_NE(instance->app_context(), nullptr);
  EXPECT_TRUE(instance->app_context()->IsReady());
  EXPECT_EQ(world_.seams.job_scheduler->JobCount(), 4U);
  EXPECT_TRUE(instance->IsStarted());
  EXPECT_EQ(instance->StartupState() & kStartupRetry, 0);
  EXPECT_TRUE(log.Texts(1000017).empty());
}

TEST_F(InstanceStartUpLive, AMissingMainDatabaseIsCreatedByThePreparation) {
  Prepare(2);
  const std::unique_ptr<Database> archive = CreateWithTwins(archive_);
  ASSERT_FALSE(HasFailure());
  WriteAlphaConfig("");
  InstanceEnvironment environment = world_.Environment();
  environment.seams.initialize_users = PrepareInstanceDatabases;
  // The core database holds the accounts of the definitions' three roles.
  ProcessFlags().fetch_or(kProcessCoreDbReady);
  test_support::HaveRoleAccounts(3);

  InstanceOwner instance(ServerInstance::Create("vantorel_Alpha", std::move(environment)));
  const test_support::CapturedLog& log = world_.log.captured;
  // The main database is made; the instance's login may create databases
  // but no roles, so the preparation stops at the login group of the role
  // logins, and no role login is made.
  EXPECT_EQ(log.Texts(kMsgDatabaseCreated), std::vector<std::string>{NSquemot::ToUtf8(main_)});
  EXPECT_EQ(log.Texts(kMsgCoreDatabaseFailing), std::vector<std::string>{kCannotCreateUsers});
  EXPECT_TRUE(Logged(kMsgPreparationFailed));
  EXPECT_FALSE(Logged(kMsgDatabaseCheckSkipped));
  const std::vector<test_support::LoggedLine> lines = log.lines();
  const auto at = [&](uint32_t id) {
    return std::find_if(lines.begin(), lines.end(), [id](const auto& line) { return line.id == id; });
  };
  EXPECT_LT(at(kMsgDatabaseCreated), at(kMsgCoreDatabaseFailing));
  EXPECT_LT(at(kMsgCoreDatabaseFailing), at(kMsgPreparationFailed));
  EXPECT_EQ(QueryInt(*admin_, (u"SELECT count(*)::integer FROM pg_database WHERE datname = '" + main_ + u"'").c_str()),
            1);
  EXPECT_EQ(QueryInt(*admin_, u"SELECT count(*)::integer FROM pg_roles WHERE rolname = 'lg_vantorel_startup_live_2'"),
            0);
  // The failed preparation takes the context and both connections with it
  // and marks the instance for a retry.
  EXPECT_NE(instance->StartupState() & kStartupRetry, 0);
  EXPECT_EQ(instance->app_context(), nullptr);
  EXPECT_EQ(instance->main_database(), nullptr);
  EXPECT_EQ(instance->archive_database(), nullptr);
  EXPECT_FALSE(instance->IsStarted());
}

}  // namespace
}  // namespace vantorel
