// An instance's construction and destruction in-process, with recording
// fakes for the parts of higher subsystems and a table of the test's own.
#include "server/instance/server_instance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "instance_fakes.h"
#include "server/instance/instance_reference.h"

namespace vantorel {
namespace {

using test_support::InstanceWorld;
using test_support::kQuietConfig;

// The started message and the unusable message both carry exactly this text, so the tests compare
// the whole entry and not just its presence.
constexpr const char* kVersionText = "2.08.01.27(1.04.01.04 amd64 Vista Core)";
// A configuration that opens no sink of the machine's own.
bool Logged(const InstanceWorld& world, uint32_t id) { return !world.log.captured.Texts(id).empty(); }

// Matches by prefix, so whatever follows the thread's name in the journal entry does not matter.
// Tests use it both ways: a claimed instance must have run the set-up, an unusable one must not.
bool ListenerSetupRan(const InstanceWorld& world) {
  const std::vector<std::string> calls = world.seams.recorder.Calls();
  return std::any_of(calls.begin(), calls.end(),
                     [](const std::string& call) { return call.rfind("ListenerSetupThread", 0) == 0; });
}

// Keeps the journal's order and drops what is recorded between the steps, such as
// "JobScheduler::Clear" or "log 1000002".
std::vector<std::string> Steps(const std::vector<std::string>& journal) {
  std::vector<std::string> steps;
  std::copy_if(journal.begin(), journal.end(), std::back_inserter(steps),
               [](const std::string& entry) { return entry.rfind("step ", 0) == 0; });
  return steps;
}

// "Nope" has a configuration, but the table was built for "Alpha" alone, so there is no slot to
// claim. The raw pointer stays without an owner while the state is checked; the inner block then
// destroys the instance, and the journal is read after that.
TEST(ServerInstanceTest, AnInstanceWithoutASlotIsUnusableAndStillTakenDown) {
  InstanceWorld world({"Alpha"});
  world.WriteConfig("Nope", kQuietConfig);
  ServerInstance* instance = ServerInstance::Create("vantorel_Nope", world.Environment());
  EXPECT_TRUE(instance->IsUnusable());
  // The mask leaves two bits: stopping must be set and the slot bit clear. The other bits are not
  // compared.
  EXPECT_EQ(instance->State() & (kInstanceHasSlot | kInstanceStopping), kInstanceStopping);
  EXPECT_EQ(world.log.captured.Texts(kMsgInstanceUnusable), std::vector<std::string>{kVersionText});
  EXPECT_FALSE(Logged(world, kMsgInstanceStarted));
  EXPECT_FALSE(ListenerSetupRan(world));
  EXPECT_EQ(instance->settings(), nullptr);  // no settings were read
  { InstanceOwner owner(instance); }
  const std::vector<std::string> journal = world.seams.recorder.Calls();
  // The full 13 steps run although nothing was started. Here they are just counted; their order is
  // compared in the destruction test below.
  EXPECT_EQ(Steps(journal).size(), 13U);
  for (const char* part : {"JobScheduler::Clear", "InstanceWebSite::Stop", "log 1000002", "~InstanceWebSite"}) {
    EXPECT_NE(std::find(journal.begin(), journal.end(), part), journal.end()) << part;
  }
}

// The names differ in case alone and mean the same slot. Create still returns an object for the
// loser, which the owner must destroy, and the failed claim leaves the slot pointing at the first
// instance.
TEST(ServerInstanceTest, ASecondInstanceCannotClaimAClaimedSlot) {
  InstanceWorld world({"Alpha"});
  world.WriteConfig("Alpha", kQuietConfig);
  InstanceOwner first(ServerInstance::Create("vantorel_Alpha", world.Environment()));
  InstanceOwner second(ServerInstance::Create("vantorel_ALPHA", world.Environment()));
  EXPECT_FALSE(first->IsUnusable());
  EXPECT_TRUE(second->IsUnusable());
  EXPECT_EQ(world.table.slot(0).instance.load(), first.get());
  EXPECT_EQ(world.log.captured.Texts(kMsgInstanceStarted).size(), 1U);
  EXPECT_EQ(world.log.captured.Texts(kMsgInstanceUnusable).size(), 1U);
}

// This instance has its slot; the setting alone stops it. The log names the refused value, and no
// database object is made in spite of the configured dsn.
TEST(ServerInstanceTest, AnUnknownPasswordDigestMakesTheInstanceUnusable) {
  InstanceWorld world({"T"});
  world.WriteConfig("T", std::string(kQuietConfig) + "password_hash = nosuch\ndsn = nowhere\n");
  InstanceOwner instance(ServerInstance::Create("vantorel_T", world.Environment()));
  EXPECT_TRUE(instance->IsUnusable());
  EXPECT_EQ(world.log.captured.Texts(1000142), std::vector<std::string>{"nosuch"});
  EXPECT_EQ(world.log.captured.Texts(kMsgInstanceUnusable), std::vector<std::string>{kVersionText});
  EXPECT_FALSE(Logged(world, kMsgInstanceStarted));
  EXPECT_FALSE(ListenerSetupRan(world));  // nothing started
  EXPECT_EQ(instance->main_database(), nullptr);
  EXPECT_EQ(instance->archive_database(), nullptr);
}

TEST(ServerInstanceTest, AClaimedInstanceStartsAndRuns) {
  InstanceWorld world({"Alpha"});
  world.scripted_databases = true;
  world.WriteConfig("Alpha", std::string(kQuietConfig) + "dbcheck = false\n");
  InstanceOwner instance(ServerInstance::Create("vantorel_Alpha", world.Environment()));
  EXPECT_EQ(world.log.captured.Texts(kMsgInstanceStarted), std::vector<std::string>{kVersionText});
  EXPECT_TRUE(ListenerSetupRan(world));
  EXPECT_TRUE(instance->IsRunning());
  // Running depends on the state bits, started also on the context, the loaded bits and the queued
  // jobs. Both loaded bits are set here, as the last check shows, so the missing context is enough
  // for a no.
  EXPECT_FALSE(instance->IsStarted());  // no application context yet
  EXPECT_STREQ(instance->GetName(), "Alpha");
  EXPECT_FALSE(instance->IsDefaultInstance());
  EXPECT_EQ(instance->State(), kInstanceHasSlot | kInstanceWakeHousekeeping);
  EXPECT_EQ(instance->StartupState(), kStartupRetryLogsAtOnce | kStartupStoresLoaded | kStartupStatisticsLoaded);
}

// The scheduler reports running jobs for two polls, which is set after Create so that it bears on
// the destruction. Each poll costs a wait of 300 ms, hence the lower bound of 600 ms; there is no
// upper bound, so a slow machine does not fail the test.
TEST(ServerInstanceTest, DestructionRunsItsStepsInOrderAndWaitsForRunningJobs) {
  InstanceWorld world({"Alpha"});
  world.WriteConfig("Alpha", kQuietConfig);
  ServerInstance* instance = ServerInstance::Create("vantorel_Alpha", world.Environment());
  world.seams.job_scheduler->running_for_polls = 2;
  // Cleared beforehand, so that the final Wait(0) can succeed only if something signalled the
  // event after this point.
  world.event.Reset();
  const auto start = std::chrono::steady_clock::now();
  { InstanceOwner owner(instance); }
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));  // two 300 ms waits
  std::vector<std::string> journal = world.seams.recorder.Calls();
  // Drops what the start-up recorded. Were "step 1" absent, the journal would end up empty and the
  // comparison below would fail.
  journal.erase(journal.begin(), std::find(journal.begin(), journal.end(), "step 1"));
  const std::vector<std::string> expected = {"step 1",        "step 2",
                                             "step 3",        "step 4",
                                             "step 5",        "JobScheduler::Clear",
                                             "step 6",        "InstanceWebSite::Stop",
                                             "step 7",        "step 8",
                                             "log 1000002",   "step 9",
                                             "step 10",       "step 11",
                                             "step 12",       "step 13",
                                             "~StoreManager", "~Statistics",
                                             "~JobScheduler", "~InstanceWebSite"};
  EXPECT_EQ(journal, expected);
  EXPECT_EQ(world.table.slot(0).instance.load(), nullptr);
  EXPECT_TRUE(world.event.Wait(0));  // the housekeeping loop was woken
}

// The owner's block ends while the reader still holds its reference, so taking down does not wait
// for readers. The reader checks nothing until `destroyed` is set, and it gives the reference back
// itself before the join.
TEST(ServerInstanceTest, AReaderHoldingTheInstanceSeesItStopping) {
  InstanceWorld world({"Alpha"});
  world.WriteConfig("Alpha", kQuietConfig);
  ServerInstance* created = ServerInstance::Create("vantorel_Alpha", world.Environment());
  InstanceReference held = FindInstanceReference(world.table, "alpha");
  ASSERT_EQ(held.get(), created);
  std::atomic<bool> destroyed{false};
  std::thread reader([&] {
    while (!destroyed.load()) std::this_thread::yield();
    // Taken down under the reader: the state and the log are still there.
    EXPECT_TRUE(held->IsStopping());
    (void)held->log().LogText(1000191, "late");
    EXPECT_EQ(held->main_service(), nullptr);
    held.Reset();
  });
  { InstanceOwner owner(created); }
  // The name no longer leads to the instance although the reader's reference keeps the object
  // alive at this moment.
  EXPECT_FALSE(FindInstanceReference(world.table, "alpha"));
  destroyed.store(true);
  reader.join();
  EXPECT_EQ(world.log.captured.Texts(1000191), std::vector<std::string>{"late"});
}

// A second removal for the same id replaces the first, so three calls leave two entries, and
// taking one removes it. The last check uses 70000 & 0xFFFF = 4464, an id nobody deferred.
TEST(ServerInstanceTest, DeferredLogonRemovalsKeepTheLastKeyOfAnId) {
  InstanceWorld world({"Alpha"});
  InstanceOwner instance(ServerInstance::Create("vantorel_Alpha", world.Environment()));
  instance->DeferLogonRemoval(70000, 11);  // backend ids exceed 16 bits
  instance->DeferLogonRemoval(70000, 12);
  instance->DeferLogonRemoval(4, 40);
  EXPECT_EQ(instance->DeferredLogonCount(), 2U);
  int64_t key = 0;
  ASSERT_TRUE(instance->TakeDeferredLogonRemoval(70000, &key));
  EXPECT_EQ(key, 12);
  EXPECT_FALSE(instance->TakeDeferredLogonRemoval(70000, &key));
  EXPECT_FALSE(instance->TakeDeferredLogonRemoval(70000 & 0xFFFF, &key));
}

TEST(ServerInstanceTest, RunningAndStartedAreTablesOfStateBits) {
  struct Case {
    uint8_t state;
    bool running;
  };
  // The slot, wake and two "PausedWith" bits do not stop an instance from running; starting,
  // stopping or paused does, alone or beside others.
  const Case running_cases[] = {
      {0, true},
      {kInstanceHasSlot | kInstanceWakeHousekeeping | kInstanceSmsPausedWith | kInstanceMailSyncPausedWith, true},
      {kInstanceStarting, false},
      {kInstanceStopping, false},
      {kInstancePaused, false},
      {kInstanceHasSlot | kInstancePaused | kInstanceStopping, false},
  };
  for (const Case& c : running_cases) EXPECT_EQ(IsRunningState(c.state), c.running) << int{c.state};

  struct StartedCase {
    bool context_ready;
    uint8_t startup_state;
    bool jobs_queued;
    bool started;
  };
  // Each condition is taken away in turn from a case that passes. 0xFF shows that further start-up
  // bits do no harm.
  const StartedCase started_cases[] = {
      {true, kStartupStoresLoaded | kStartupStatisticsLoaded, true, true},
      {true, 0xFF, true, true},
      {false, kStartupStoresLoaded | kStartupStatisticsLoaded, true, false},
      {true, kStartupStoresLoaded, true, false},
      {true, kStartupStatisticsLoaded, true, false},
      {true, kStartupStoresLoaded | kStartupStatisticsLoaded, false, false},
  };
  for (const StartedCase& c : started_cases) {
    // The state is widened to int because a uint8_t would be printed as a character.
    EXPECT_EQ(IsStartedState(c.context_ready, c.startup_state, c.jobs_queued), c.started) << int{c.startup_state};
  }
}

}  // namespace
}  // namespace vantorel
