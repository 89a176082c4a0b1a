// The instance's thread, its databases and the readers that find it in the
// table: the stop request, the connection slots, the signal path and the
// housekeeping loop's view of its statistics.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "instance_fakes.h"
#include "server/instance/instance_hooks.h"
#include "server/instance/instance_reference.h"
#include "server/instance/instance_service_main.h"
#include "server/instance/server_instance.h"

namespace vantorel {
namespace {

using test_support::InstanceWorld;
using test_support::kQuietConfig;

// Waits until the instance of `name` reports its main service running.
InstanceReference WaitUntilRunning(const InstanceTable& table, const char* name) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    InstanceReference instance = FindInstanceReference(table, name);
    if (instance) {
      const std::shared_ptr<MainInstanceService> service = instance->main_service();
      // An instance that did not start pauses itself in its first pass.
      if (service && service->status().current_state.load() == NSquemot::kServicePaused) return instance;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return {};
}

TEST(InstanceLifetimeTest, StopAndWaitReturnsOnceTheMainServiceStopped) {
  InstanceWorld world({"Alpha"});
  world.WriteConfig("Alpha", kQuietConfig);
  std::thread service([&] { RunInstanceService("vantorel_Alpha", world.Environment()); });
  InstanceReference instance = WaitUntilRunning(world.table, "Alpha");
  ASSERT_TRUE(instance);
  // Requests other than stop are acknowledged and leave the service paused.
  instance->main_service()->SaveAndWait();
  instance->main_service()->WakeAndWait();
  EXPECT_EQ(instance->main_service()->status().current_state.load(), NSquemot::kServicePaused);
  instance->StopAndWait();
  EXPECT_EQ(instance->main_service(), nullptr);
  EXPECT_TRUE(instance->IsStopping());
  EXPECT_EQ(world.table.slot(0).instance.load(), nullptr);
  instance.Reset();
  service.join();
  EXPECT_EQ(world.log.captured.Texts(kMsgInstanceEnded).size(), 1U);
}

TEST(InstanceLifetimeTest, AnUnusableInstanceEndsItsServiceAtOnce) {
  InstanceWorld world({"Alpha"});
  RunInstanceService("vantorel_Nope", world.Environment());
  EXPECT_EQ(world.log.captured.Texts(kMsgInstanceUnusable).size(), 1U);
  EXPECT_EQ(world.log.captured.Texts(kMsgInstanceEnded).size(), 1U);
}

TEST(InstanceLifetimeTest, ASignalStopsEveryLiveInstanceThroughItsLog) {
  InstanceWorld world({"Alpha", "Beta"});
  world.WriteConfig("Alpha", kQuietConfig);
  world.WriteConfig("Beta", kQuietConfig);
  std::thread alpha([&] { RunInstanceService("vantorel_Alpha", world.Environment()); });
  std::thread beta([&] { RunInstanceService("vantorel_Beta", world.Environment()); });
  ASSERT_TRUE(WaitUntilRunning(world.table, "Alpha"));
  ASSERT_TRUE(WaitUntilRunning(world.table, "Beta"));
  ListedInstanceSignals signals(world.table);
  std::vector<NSquemot::EventPtr> stopped = signals.StopLiveInstances("SIG: 15", "stack");
  EXPECT_EQ(stopped.size(), 2U);
  for (const NSquemot::EventPtr& event : stopped) EXPECT_TRUE(event->Wait(20000));
  alpha.join();
  beta.join();
  EXPECT_EQ(world.log.captured.Texts(kMsgSignalReceived), (std::vector<std::string>{"SIG: 15", "SIG: 15"}));
  EXPECT_EQ(world.log.captured.Texts(9999999), (std::vector<std::string>{"stack", "stack"}));
  // Nobody is left to stop.
  EXPECT_TRUE(signals.StopLiveInstances("SIG: 2", nullptr).empty());
}

TEST(InstanceLifetimeTest, TheHousekeepingPassReadsOnlyListedInstancesThatRun) {
  InstanceWorld world({"Alpha", "Beta"});
  world.WriteConfig("Alpha", kQuietConfig);
  InstanceOwner alpha(ServerInstance::Create("vantorel_Alpha", world.Environment()));
  InstanceOwner beta(ServerInstance::Create("vantorel_Beta", world.Environment()));
  ListedInstanceStatistics source(world.table);
  EXPECT_EQ(source.StatisticsOf(alpha.get()), alpha->statistics());
  source.ReleaseStatisticsOf(alpha.get());
  beta->SetStateBits(kInstanceStopping);
  EXPECT_EQ(source.StatisticsOf(beta.get()), nullptr);
  char stranger = 0;
  EXPECT_EQ(source.StatisticsOf(reinterpret_cast<ServerInstance*>(&stranger)), nullptr);
}

TEST(InstanceLifetimeTest, OpeningADatabaseKeepsAnOpenSlotAndReportsAFailedConnection) {
  InstanceWorld world({"Alpha"});
  world.WriteConfig("Alpha",
                    std::string(kQuietConfig) + "dsn = vantorel_no_such_dsn\narchivedsn = vantorel_no_such_dsn\n");
  InstanceOwner instance(ServerInstance::Create("vantorel_Alpha", world.Environment()));
  test_support::CapturedLog log;

  std::unique_ptr<ServerDatabase> kept;
  ASSERT_FALSE(instance->OpenMainDatabase(kept, &log, false));
  EXPECT_NE(kept, nullptr);  // not asked to delete it
  EXPECT_FALSE(log.lines().empty());
  ServerDatabase* before = kept.get();
  EXPECT_TRUE(instance->OpenMainDatabase(kept, nullptr, true));  // already there: no new connection
  EXPECT_EQ(kept.get(), before);

  test_support::CapturedLog archive_log;
  std::unique_ptr<ServerDatabase> cleared;
  EXPECT_FALSE(instance->OpenArchiveDatabase(cleared, &archive_log, true));
  EXPECT_EQ(cleared, nullptr);
  EXPECT_FALSE(archive_log.lines().empty());
  // Without a usable connection of its own, the instance runs no work on it.
  EXPECT_FALSE(instance->RunOnInstanceConnection([](Database&) { return true; }));
}

TEST(InstanceLifetimeTest, DatabaseMutexesLetTheirOwnerInAgain) {
  InstanceWorld world({"Alpha"});
  InstanceOwner instance(ServerInstance::Create("vantorel_Alpha", world.Environment()));
  const auto main = instance->LockMainDatabase();
  const auto archive = instance->TryLockArchiveDatabase();
  ASSERT_TRUE(main.owns_lock());
  ASSERT_TRUE(archive.owns_lock());
  // The owner re-enters, as the start-up does across calls that lock again.
  EXPECT_TRUE(instance->TryLockArchiveDatabase().owns_lock());
  EXPECT_TRUE(instance->LockMainDatabase().owns_lock());
  std::thread other([&] { EXPECT_FALSE(instance->TryLockArchiveDatabase().owns_lock()); });
  other.join();
}

}  // namespace
}  // namespace vantorel
