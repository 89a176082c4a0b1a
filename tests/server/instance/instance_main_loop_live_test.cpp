// The main loop's idle pass on the private PostgreSQL cluster: connections
// that the server ended are opened again, and logon rows whose removal had
// to wait are removed once the main connection is back.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>

#include "database/routines/routine_installer.h"
#include "definitions/system_procedures/job_procedures.h"
#include "foundation/text/utf.h"
#include "live_connection.h"
#include "logon_twins.h"
#include "main_loop_world.h"
#include "scheduler/job_host.h"
#include "scheduler/job_scheduler.h"
#include "server/instance/mime_routines.h"
#include "store_twins.h"

namespace vantorel {
namespace {

std::u16string Number(long long value) { return NSquemot::ToUtf16(std::to_string(value)); }

// The running test's name, lower case and cut to 16 letters: unique among
// this file's tests and short enough for a PostgreSQL identifier.
std::u16string LiveLoopNameSuffix() {
  std::u16string suffix;
  for (const char* name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
       *name != '\0' && suffix.size() < 16; ++name) {
    suffix.push_back(static_cast<char16_t>(std::tolower(static_cast<unsigned char>(*name))));
  }
  return suffix;
}

class InstanceMainLoopLive : public test_support::LiveConnection {
 protected:
  void SetUp() override {
    LiveConnection::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    admin_ = std::make_unique<Database>(params_, nullptr);
    ASSERT_TRUE(admin_->IsConnected());
    DropAll();
    Run(*admin_, (u"CREATE ROLE " + login_ + u" LOGIN PASSWORD 'Instance-1'").c_str());
    for (const std::u16string& name : {main_, archive_}) {
      Run(*admin_, (u"CREATE DATABASE " + name).c_str());
      auto owner = std::make_unique<Database>(params_, name.c_str());
      ASSERT_TRUE(owner->IsConnected());
      ASSERT_TRUE(test_support::InstallLogonTwins(*owner, &log_, login_));
      ASSERT_TRUE(test_support::InstallStoreTwins(*owner, &log_, login_));
      (name == main_ ? main_owner_ : archive_owner_) = std::move(owner);
    }
    // The job log and its writer.
    Run(*main_owner_,
        (u"CREATE TABLE tbljoblog (id bigserial PRIMARY KEY, jid bigint, ord bigint, dt timestamp, status bigint, "
         u"detail varchar(800), perf timestamp, \"out\" text); GRANT ALL ON tbljoblog, tbljoblog_id_seq TO " +
         login_)
            .c_str());
    ASSERT_TRUE(InstallRoutine(*main_owner_, &log_, AddJobLogRoutine(), u"",
                               u"  INSERT INTO tbljoblog (jid, ord, dt, status, detail, perf, \"out\") VALUES "
                               u"(praddjoblog.jid, praddjoblog.ord, praddjoblog.dt, praddjoblog.status, "
                               u"praddjoblog.detail, praddjoblog.perf, praddjoblog.output);\n",
                               login_));
    // One stored MIME type, so that the table is not seeded from a file.
    ASSERT_TRUE(InstallRoutine(*main_owner_, &log_, GetMimesRoutine(), u"",
                               u"  RETURN QUERY SELECT 'pdf'::text, 'application/pdf'::text;\n", login_));
  }

  void TearDown() override {
    main_owner_.reset();
    archive_owner_.reset();
    if (admin_) DropAll();
  }

  void DropAll() {
    for (const std::u16string& name : {main_, archive_}) {
      (void)admin_->ExecDirect(nullptr, (u"DROP DATABASE IF EXISTS " + name + u" WITH (FORCE)").c_str());
    }
    (void)admin_->ExecDirect(nullptr, (u"DROP ROLE IF EXISTS " + login_).c_str());
  }

  std::string Config() const {
    return "dsn = " + cluster_->dsn + "\ndbase = " + NSquemot::ToUtf8(main_) +
           "\narchivedbase = " + NSquemot::ToUtf8(archive_) + "\ndb_userid = " + NSquemot::ToUtf8(login_) +
           "\ndb_password = Instance-1\n";
  }

  // Ends the backend of `database` from the cluster's side, then runs a
  // statement on it that fails and so marks it unconnected.
  void Terminate(Database& database) {
    const long backend = QueryInt(database, u"SELECT pg_backend_pid()");
    ASSERT_GT(backend, 0);
    EXPECT_EQ(QueryInt(*admin_, (u"SELECT pg_terminate_backend(" + Number(backend) + u", 10000)::integer").c_str()), 1);
    // Only a logged failure reads the diagnostics that mark the connection.
    EXPECT_FALSE(database.ExecDirect(&log_, u"SELECT 1"));
    EXPECT_FALSE(database.IsConnected());
  }

  long Logons() { return QueryInt(*main_owner_, u"SELECT count(*)::integer FROM tbllogons"); }

  // CTest runs the tests of this file side by side: each test owns its
  // databases and login, named after the test.
  const std::u16string suffix_ = LiveLoopNameSuffix();
  const std::u16string main_ = u"vantorel_main_loop_live_" + suffix_;
  const std::u16string archive_ = u"vantorel_main_loop_live_archive_" + suffix_;
  const std::u16string login_ = u"vantorel_main_loop_live_login_" + suffix_;
  std::unique_ptr<Database> admin_;
  std::unique_ptr<Database> main_owner_;
  std::unique_ptr<Database> archive_owner_;
};

TEST_F(InstanceMainLoopLive, AnIdlePassReconnectsAndRemovesTheLogonsThatWaited) {
  test_support::MainLoopWorld loop(Config(), false);
  loop.Start();
  ASSERT_TRUE(loop.instance);
  ServerInstance& instance = *loop.instance.get();
  ASSERT_TRUE(instance.IsStarted()) << loop.world.log.captured.lines().size();
  // Only the test's wakes run passes from here on.
  instance.set_base_loop_timeout(600000);
  const auto service = loop.Service();
  service->WakeAndWait();
  ASSERT_TRUE(instance.main_database() && instance.main_database()->IsConnected());
  ASSERT_TRUE(instance.archive_database() && instance.archive_database()->IsConnected());

  // Rows of connections whose removal failed; one is kept for an id that
  // has no row any more.
  Run(*main_owner_, u"INSERT INTO tbllogons (lid, uid, pwd) VALUES (101, 42, 7), (102, 43, 8)");
  instance.DeferLogonRemoval(101, 7);
  instance.DeferLogonRemoval(102, 8);
  instance.DeferLogonRemoval(103, 9);
  {
    const auto main_lock = instance.LockMainDatabaseForever();
    const auto archive_lock = instance.LockArchiveDatabaseForever();
    Terminate(*instance.main_database());
    Terminate(*instance.archive_database());
  }
  ASSERT_FALSE(HasFailure());

  // A job thread that queues its job again wakes the loop too, so the pass a
  // wake waits for may have begun before the connections were ended: wake
  // until a pass has seen them.
  const auto reconnected = [&] {
    const auto main_lock = instance.LockMainDatabaseForever();
    const auto archive_lock = instance.LockArchiveDatabaseForever();
    return instance.main_database() && instance.main_database()->IsConnected() && instance.archive_database() &&
           instance.archive_database()->IsConnected() && instance.DeferredLogonCount() == 0;
  };
  ASSERT_TRUE(test_support::Eventually([&] {
    service->WakeAndWait();
    return reconnected();
  }));
  {
    const auto main_lock = instance.LockMainDatabaseForever();
    const auto archive_lock = instance.LockArchiveDatabaseForever();
    ASSERT_TRUE(instance.main_database() && instance.main_database()->IsConnected());
    ASSERT_TRUE(instance.archive_database() && instance.archive_database()->IsConnected());
    EXPECT_EQ(QueryInt(*instance.main_database(), u"SELECT 1"), 1);
    EXPECT_EQ(QueryInt(*instance.archive_database(), u"SELECT 1"), 1);
  }
  EXPECT_EQ(instance.DeferredLogonCount(), 0U);
  EXPECT_EQ(Logons(), 0);
}

// A built-in job of the test, in the job table, that succeeds.
class LiveLoopJob final : public Job {
 public:
  explicit LiveLoopJob(JobHost& job_host) : Job(&job_host, nullptr, u"Loop") {}
  [[nodiscard]] bool Execute() override { return true; }
};

// A job due now runs in the next pass of the main loop and leaves its
// status-0 row; on a paused instance the same job leaves a status-2 row.
TEST_F(InstanceMainLoopLive, ADueJobRunsInTheNextPassAndIsSkippedWhilePaused) {
  test_support::MainLoopWorld loop(Config(), false);
  loop.Start();
  ASSERT_TRUE(loop.instance);
  ServerInstance& instance = *loop.instance.get();
  ASSERT_TRUE(instance.IsStarted());
  instance.set_base_loop_timeout(600000);
  const auto service = loop.Service();
  service->WakeAndWait();
  JobScheduler* jobs = instance.job_scheduler();
  ASSERT_NE(jobs, nullptr);

  struct Case {
    int64_t id;
    bool paused;
    long status;
  };
  for (const Case c : {Case{501, false, 0}, Case{502, true, 2}}) {
    if (c.paused) service->PauseAndWait();
    auto job = std::make_unique<LiveLoopJob>(instance.job_host());
    job->id = c.id;
    job->next_run = instance.job_host().Now();
    job->SetOptions(kJobInDb);
    jobs->Insert(std::move(job), false);
    service->WakeAndWait();
    EXPECT_EQ(QueryInt(*main_owner_, (u"SELECT count(*)::integer FROM tbljoblog WHERE jid = " + Number(c.id) +
                                      u" AND status = " + Number(c.status))
                                         .c_str()),
              1)
        << c.id;
  }
}

}  // namespace
}  // namespace vantorel
