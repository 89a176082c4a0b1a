// The recording fakes note the calls of all parts of an instance in one
// order, including those of the listener set-up thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>

#include "database/server_database.h"
#include "fake_odbc_driver.h"
#include "foundation/thread/thread_start.h"
#include "instance/instance_fakes.h"
#include "seam_fakes.h"
#include "test_instance_owner.h"

namespace vantorel::test_support {
namespace {

// Builds four parts of an instance from one set of recording seams, takes them by hand through
// start-up, use and destruction, and compares the shared recorder's notes with one expected
// sequence. The test owns the parts through base pointers, while the fakes object keeps raw
// pointers to the same objects for presetting stores, jobs and counters. Because every part writes
// to the same recorder, one list proves the order across parts and across the set-up thread.
TEST(RecordingSeams, NoteTheCallsOfAllPartsInOrderAndAnswerFalseWhereTold) {
  UnusableInstance unusable;
  FakeOdbcDriver driver;
  DbConnectParams params{0, u"mssql"};
  TestInstanceOwner owner;
  ServerDatabase main{params, u"vantorel", &owner, nullptr, 0, nullptr, 0, driver.environment()};
  RecordingSeams fakes;
  // Fails the call by its bare name; the recorder still notes it, since it stores the note before
  // it looks up the failure.
  fakes.recorder.Fail("StoreManager::AddStore");
  const InstanceSeams seams = fakes.Seams();

  std::unique_ptr<InstanceWebSite> web_server = seams.web_server(unusable.get());
  std::unique_ptr<JobScheduler> jobs = seams.job_scheduler(unusable.get());
  std::unique_ptr<Statistics> statistics = seams.statistics(unusable.get());
  std::unique_ptr<StoreManager> stores = seams.store_manager(unusable.get());
  EXPECT_EQ(fakes.web_server, web_server.get());
  EXPECT_EQ(fakes.job_scheduler, jobs.get());
  EXPECT_EQ(fakes.statistics, statistics.get());
  EXPECT_EQ(fakes.store_manager, stores.get());

  ListenerSetupRecord record{web_server.get(), nullptr, "vantorel_T", false};
  NSquemot::ThreadHandle thread = NSquemot::StartThreadEx(std::size_t{32} * 1024, seams.listener_setup_thread, &record);
  ASSERT_TRUE(thread.IsValid());
  // Joining before the next call fixes the place of the thread's note in the sequence and keeps
  // the stack-held record alive while the thread reads it.
  thread.Join();

  EXPECT_TRUE(statistics->Load());
  fakes.store_manager->stored_stores = {{0, 200, 100}};
  std::string path = "/srv/files/";
  EXPECT_TRUE(stores->LoadStores(main, path, nullptr));
  ASSERT_NE(stores->FindStore(0), nullptr);
  EXPECT_LT(stores->FindStore(0)->UpgradeTime(), stores->FindStore(0)->CreationTime());
  // NewStore runs first, as an argument, so its note precedes that of the refused AddStore, which
  // returns before touching the stores.
  EXPECT_FALSE(stores->AddStore(main, stores->NewStore("Default", "/srv/files", 300), nullptr));
  EXPECT_EQ(stores->StoreCount(), 1u);
  fakes.job_scheduler->stored_jobs = 2;
  EXPECT_TRUE(jobs->LoadJobs());
  std::unique_ptr<Job> job = jobs->NewBuiltInJob(BuiltInJob::kDeleteFiles);
  job->id = jobs->NewJobId();
  jobs->Insert(std::move(job), 0);
  // Two stored jobs plus the built-in one. The stored jobs go straight to the base class's Insert,
  // so they leave no Insert note.
  EXPECT_EQ(jobs->JobCount(), 3u);
  fakes.job_scheduler->running = 1;
  EXPECT_EQ(jobs->RunningJobCount(), 1u);
  EXPECT_EQ(fakes.job_scheduler->running_polls.load(), 1);

  EXPECT_TRUE(statistics->FlushAndClear());
  jobs->Clear(false);
  EXPECT_EQ(jobs->JobCount(), 0u);
  web_server->Stop();
  // From here on the fakes' raw pointers dangle one by one; only the recorder may still be read.
  stores.reset();
  statistics.reset();
  jobs.reset();
  web_server.reset();

  EXPECT_THAT(fakes.recorder.Calls(),
              ::testing::ElementsAre(
                  "new InstanceWebSite", "new JobScheduler", "new Statistics", "new StoreManager",
                  "ListenerSetupThread vantorel_T", "Statistics::Load", "StoreManager::LoadStores /srv/files/",
                  "StoreManager::NewStore Default /srv/files", "StoreManager::AddStore", "JobScheduler::LoadJobs",
                  "JobScheduler::NewBuiltInJob Delete Files", "JobScheduler::NewJobId",
                  "JobScheduler::Insert Delete Files", "Statistics::FlushAndClear", "JobScheduler::Clear",
                  "InstanceWebSite::Stop", "~StoreManager", "~Statistics", "~JobScheduler", "~InstanceWebSite"));
}

}  // namespace
}  // namespace vantorel::test_support
