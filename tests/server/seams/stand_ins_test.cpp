// The stand-ins the program runs with until the subsystems behind the
// instance's seams exist.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstddef>
#include <filesystem>

#include "captured_log.h"
#include "database/server_database.h"
#include "fake_odbc_driver.h"
#include "foundation/identity/request_context.h"
#include "foundation/thread/thread_start.h"
#include "instance/instance_fakes.h"
#include "server/seams/instance_seams.h"
#include "server/seams/stand_in_file_stores.h"
#include "server/seams/stand_in_job_scheduler.h"
#include "server/seams/stand_in_statistics.h"
#include "temporary_directory.h"
#include "test_instance_owner.h"
#include "web/site/web_server.h"

namespace vantorel {
namespace {

using test_support::CapturedLog;
using test_support::FakeOdbcDriver;
using test_support::TemporaryDirectory;
using test_support::TestInstanceOwner;

// Main and archive connections on the scripted driver, which captures any
// statement a stand-in would send.
struct ScriptedConnections {
  FakeOdbcDriver driver;
  DbConnectParams params{0, u"mssql"};
  TestInstanceOwner owner;
  ServerDatabase main{params, u"vantorel", &owner, nullptr, 0, nullptr, 0, driver.environment()};
  ServerDatabase archive{params, u"vantorel_ARCHIVE", &owner, nullptr, 0, nullptr, 0, driver.environment()};
  CapturedLog log;
};

uint64_t StatvfsFreeSpace(const std::string& path) {
  struct statvfs figures {};
  EXPECT_EQ(statvfs(path.c_str(), &figures), 0);
  return static_cast<uint64_t>(figures.f_bavail) * figures.f_frsize;
}

TEST(StandInFileStores, HaveNoStoreAndKeepACreatedStoreInMemoryOnly) {
  ScriptedConnections connections;
  ASSERT_TRUE(connections.main.IsConnected());
  connections.driver.executed.clear();
  const TemporaryDirectory root;
  StandInStoreManager manager;

  std::string path = root.path() + "/";
  ASSERT_TRUE(manager.LoadStores(connections.main, path, &connections.log));
  EXPECT_EQ(manager.StoreCount(), 0u);
  EXPECT_EQ(manager.FindStore(0), nullptr);

  std::unique_ptr<FileStore> store = manager.NewStore("Default", root.path(), 1700000000);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->Id(), 0);
  EXPECT_EQ(store->Name(), "Default");
  EXPECT_EQ(store->Path(), root.path());
  EXPECT_EQ(store->CreationTime(), 1700000000);
  FileStore* const kept = store.get();
  ASSERT_TRUE(manager.AddStore(connections.main, std::move(store), &connections.log));
  EXPECT_EQ(manager.StoreCount(), 1u);
  EXPECT_EQ(manager.FindStore(0), kept);

  // The upgrade steps the start-up runs on a new store all work and touch
  // neither the databases nor the disk.
  EXPECT_TRUE(kept->LockForWriting());
  EXPECT_TRUE(manager.UpgradeFileRecords(connections.main, connections.archive, &path, &connections.log, false));
  EXPECT_TRUE(manager.LoadCounters(connections.main, path, &connections.log));
  EXPECT_TRUE(manager.UpgradeFileRecords(connections.main, connections.archive, nullptr, &connections.log, true));
  const FileNameCounters counters = manager.Counters();
  EXPECT_TRUE(kept->CreateCounterDirectories(counters.top, counters.middle));
  kept->SetUpgradeTime(1700000100);
  EXPECT_EQ(kept->UpgradeTime(), 1700000100);
  EXPECT_TRUE(kept->Save(connections.main, &connections.log));
  kept->UnlockWriting();
  EXPECT_TRUE(manager.ApplyExtensionRemovals(connections.main, &connections.log));
  EXPECT_TRUE(connections.driver.executed.empty());
  EXPECT_TRUE(std::filesystem::is_empty(root.path()));
  EXPECT_TRUE(connections.log.lines().empty());

  // A second store under the same id is refused and the first one stays.
  EXPECT_FALSE(manager.AddStore(connections.main, manager.NewStore("Other", root.path(), 1), &connections.log));
  EXPECT_EQ(manager.StoreCount(), 1u);
  EXPECT_EQ(manager.FindStore(0), kept);
}

TEST(StandInFileStores, ReadTheFreeSpaceOfTheirPathWithStatvfs) {
  const TemporaryDirectory root;
  StandInFileStore present(0, "Default", root.path(), 0);
  ASSERT_TRUE(present.ReadFreeSpace());
  // Other processes write meanwhile: the figure agrees within 256 MiB.
  const double expected = static_cast<double>(StatvfsFreeSpace(root.path()));
  EXPECT_GT(present.FreeSpace(), 0u);
  EXPECT_NEAR(static_cast<double>(present.FreeSpace()), expected, 256.0 * 1024 * 1024);

  StandInFileStore missing(0, "Default", root / "not/there", 0);
  EXPECT_FALSE(missing.ReadFreeSpace());
  EXPECT_EQ(missing.FreeSpace(), 0u);
}

TEST(Job, NextRunIsTheFirstPointOfThePlanAfterNow) {
  struct Case {
    const char* what;
    int64_t period;
    int64_t base;
    int64_t now;
    int64_t next_run;
  };
  const Case cases[] = {
      {"base still to come", 3600, 10000, 9000, 10000},
      {"now on the base", 3600, 10000, 10000, 13600},
      {"now between two points", 3600, 10000, 17199, 17200},
      {"now on a later point", 3600, 10000, 17200, 20800},
      {"no period", 0, 10000, 9000, kNoJobTime},
      {"no base", 3600, kNoJobTime, 9000, kNoJobTime},
  };
  for (const Case& c : cases) {
    Job job("Plan");
    job.period_seconds = c.period;
    job.first_run_base = c.base;
    job.ComputeNextRun(c.now);
    EXPECT_EQ(job.next_run, c.next_run) << c.what;
  }
}

TEST(StandInJobScheduler, FindsNoStoredJobAndKeepsTheBuiltInJobsInDueOrder) {
  StandInJobScheduler scheduler;
  ASSERT_TRUE(scheduler.LoadJobs());
  EXPECT_EQ(scheduler.JobCount(), 0u);

  // 23:16:40 of a day (UTC figures; the stand-in only keeps what it is given).
  const int64_t day = 1699920000;
  const int64_t now = day + 83800;
  const int64_t hour = day + 82800;
  struct Queued {
    BuiltInJob job;
    const char* name;
    int64_t period;
    int64_t base;
    uint32_t id;
    int64_t next_run;
  };
  const Queued queued[] = {
      {BuiltInJob::kCollectStatistics, "Collect Statistics", 3600, hour, 1, hour + 3600},
      {BuiltInJob::kResyncIdentities, "Resync Identities", 86400, day + 7200, 2, day + 86400 + 7200},
      {BuiltInJob::kDeleteRegistrations, "Delete Registrations", 604800, day + 84600, 3, day + 84600},
      {BuiltInJob::kDeleteFiles, "Delete Files", 86400, day, 4, day + 86400},
  };
  auto unplanned = std::make_unique<Job>("Unplanned");
  scheduler.Insert(std::move(unplanned), 0);
  for (const Queued& q : queued) {
    std::unique_ptr<Job> job = scheduler.NewBuiltInJob(q.job);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->name, q.name);
    EXPECT_EQ(job->id, 0u);
    job->id = scheduler.NewJobId();
    job->enabled = 1;
    job->period_seconds = q.period;
    job->first_run_base = q.base;
    job->ComputeNextRun(now);
    scheduler.Insert(std::move(job), 0);
  }
  EXPECT_EQ(scheduler.JobCount(), 5u);
  EXPECT_EQ(scheduler.RunningJobCount(), 0u);

  // Due order; "Delete Files" is due with "Collect Statistics" and queued
  // after it; a job without a due time goes last.
  const std::vector<const Job*> jobs = scheduler.QueuedJobs();
  ASSERT_EQ(jobs.size(), 5u);
  const int order[] = {2, 0, 3, 1};
  for (size_t i = 0; i < 4; ++i) {
    const Queued& q = queued[order[i]];
    EXPECT_EQ(jobs[i]->name, q.name);
    EXPECT_EQ(jobs[i]->id, q.id) << q.name;
    EXPECT_EQ(jobs[i]->enabled, 1) << q.name;
    EXPECT_EQ(jobs[i]->period_seconds, q.period) << q.name;
    EXPECT_EQ(jobs[i]->first_run_base, q.base) << q.name;
    EXPECT_EQ(jobs[i]->next_run, q.next_run) << q.name;
  }
  EXPECT_EQ(jobs[4]->name, "Unplanned");

  scheduler.Clear(false);
  EXPECT_EQ(scheduler.JobCount(), 0u);
  EXPECT_TRUE(scheduler.QueuedJobs().empty());
  EXPECT_EQ(scheduler.NewJobId(), 5u);
}

TEST(StandInStatistics, LoadAndFlushAnswerTrueAndLoadNothing) {
  StandInStatistics statistics;
  EXPECT_TRUE(statistics.Load());
  EXPECT_EQ(statistics.CurrentSlotIndex(), kNoStatisticsLoaded);
  EXPECT_FALSE(statistics.IsSlotInUse(0));
  EXPECT_TRUE(statistics.FlushAndClear());
  EXPECT_EQ(statistics.CurrentSlotIndex(), kNoStatisticsLoaded);
}

TEST(StandInSeams, BuildTheStandIns) {
  test_support::UnusableInstance unusable;
  const InstanceSeams seams = StandInSeams();
  EXPECT_NE(dynamic_cast<WebServer*>(seams.web_server(unusable.get()).get()), nullptr);
  EXPECT_NE(dynamic_cast<StandInJobScheduler*>(seams.job_scheduler(unusable.get()).get()), nullptr);
  EXPECT_NE(dynamic_cast<StandInStatistics*>(seams.statistics(unusable.get()).get()), nullptr);
  EXPECT_NE(dynamic_cast<StandInStoreManager*>(seams.store_manager(unusable.get()).get()), nullptr);
  EXPECT_EQ(seams.listener_setup_thread, &ListenerSetupThread);
}

}  // namespace
}  // namespace vantorel
