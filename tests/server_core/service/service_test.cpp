/*
 * Exercises a service's request and acknowledgement events, its status fields and its entry in the
 * control registry. A request such as Stop writes the status and sets an event that a loop waits
 * on; the matching AndWait call blocks until the loop sets the acknowledgement or the service is
 * destroyed. The tests play the loop's part themselves, on the same thread or on another. Each
 * test that builds a Service first fixes the process-wide console mode, since that decides whether
 * the service is registered.
 */
#include "server_core/service/service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "server_core/service/service_control_handler.h"
#include "server_core/service/service_control_registry.h"
#include "service/service_test_support.h"

namespace NSquemot {
namespace {

using namespace std::chrono_literals;
using vantorel::test_support::ConsoleModeScope;

// Polls up to 1000 times with 5 ms between, so it takes at least five seconds to give up. The
// condition is asked once more after the loop, so a change during the last sleep still counts.
bool WaitUntil(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000 && !condition(); ++i) std::this_thread::sleep_for(5ms);
  return condition();
}

TEST(ServiceTest, StartsPendingWithTheBasicControls) {
  const ConsoleModeScope console(true);
  Service service(nullptr);
  EXPECT_EQ(service.name(), "vantorel");
  const ServiceStatusValues status = service.status().Load();
  EXPECT_EQ(status.current_state, kServiceStartPending);
  EXPECT_EQ(status.controls_accepted, 0x45u);
  EXPECT_EQ(status.wait_hint, 30000u);
  EXPECT_EQ(status.checkpoint, 0u);
  EXPECT_EQ(service.status().service_type, 0x20u);
  EXPECT_EQ(service.loop_timeout().load(), 1000u);
  for (std::size_t i = 0; i < kServiceRequestCount; ++i) {
    EXPECT_FALSE(service.request(static_cast<ServiceRequest>(i))->IsSet()) << i;
    EXPECT_FALSE(service.acknowledgement(static_cast<ServiceRequest>(i))->IsSet()) << i;
    // Only the wake request resets itself when a wait takes it; the others stay set until somebody
    // resets them, which AcknowledgingLoop has to do.
    EXPECT_EQ(service.request(static_cast<ServiceRequest>(i))->IsAutoReset(), i == kRequestWake) << i;
    EXPECT_EQ(service.RequestEvents()[i], service.request(static_cast<ServiceRequest>(i)).get());
  }
}

TEST(ServiceTest, EachRequestSetsItsStateControlsHintAndEvent) {
  struct Case {
    const char* name;
    std::function<void(Service&)> request;
    uint32_t state;
    uint32_t controls;
    uint32_t wait_hint;
    ServiceRequest event;
  };
  // The service starts out running with every control and a spent checkpoint,
  // so that each field the request writes shows.
  const Case cases[] = {
      {"stop", [](Service& s) { s.Stop(); }, kServiceStopPending, 0, 30000, kRequestStop},
      {"pause", [](Service& s) { s.Pause(); }, kServicePausePending, 0x45, 30000, kRequestPause},
      {"continue", [](Service& s) { s.Continue(); }, kServiceContinuePending, 0x45, 30000, kRequestContinue},
      {"save", [](Service& s) { s.RequestSave(); }, kServiceRunning, 0x4F, 0, kRequestSave},
      {"parameter change", [](Service& s) { (void)ServiceControlHandler(kControlParamChange, 0, nullptr, &s); },
       kServiceRunning, 0x4F, 0, kRequestParamChange},
      {"wake", [](Service& s) { s.Wake(); }, kServiceRunning, 0x4F, 0, kRequestWake},
  };
  const ConsoleModeScope console(true);
  for (const Case& c : cases) {
    Service service("vantorel_Sales");
    // The values 5, 6 and 7 are the exit code, the service-specific exit code and the checkpoint.
    // A pending request sets them to 0, while save, parameter change and wake must leave them as
    // they are.
    service.SetStatus({kServiceRunning, kAcceptAll, 5, 6, 7, 0});
    c.request(service);
    const ServiceStatusValues status = service.status().Load();
    EXPECT_EQ(status.current_state, c.state) << c.name;
    EXPECT_EQ(status.controls_accepted, c.controls) << c.name;
    EXPECT_EQ(status.wait_hint, c.wait_hint) << c.name;
    const bool pending = c.state != kServiceRunning;
    EXPECT_EQ(status.checkpoint, pending ? 0u : 7u) << c.name;
    EXPECT_EQ(status.exit_code, pending ? 0u : 5u) << c.name;
    EXPECT_EQ(status.service_specific_exit_code, pending ? 0u : 6u) << c.name;
    for (std::size_t i = 0; i < kServiceRequestCount; ++i) {
      // Exactly the event of the request made may be set, so a request that signals a second event
      // fails here.
      EXPECT_EQ(service.request(static_cast<ServiceRequest>(i))->IsSet(), i == c.event) << c.name << " event " << i;
    }
  }
}

TEST(ServiceTest, CheckpointCountsAndSetsTheHint) {
  const ConsoleModeScope console(true);
  Service service(nullptr);
  EXPECT_TRUE(service.Checkpoint(3000));
  EXPECT_TRUE(service.Checkpoint(600000));
  EXPECT_EQ(service.status().checkpoint.load(), 2u);
  EXPECT_EQ(service.status().wait_hint.load(), 600000u);
}

// A loop like the instances': answers every request with its
// acknowledgement until the stop request, which it acknowledges too.
void AcknowledgingLoop(Service& service) {
  for (;;) {
    const int index = WaitAny(service.RequestEvents(), 10000);
    if (index == kWaitTimedOut) return;
    const auto which = static_cast<ServiceRequest>(index);
    // The wait has already reset the wake event. The others must be reset by hand, and before the
    // acknowledgement: the released caller may make the same request again at once, and a late
    // reset could wipe it out.
    if (which != kRequestWake) service.request(which)->Reset();
    service.acknowledgement(which)->Set();
    if (which == kRequestStop) return;
  }
}

TEST(ServiceTest, EachAndWaitReturnsOnceTheLoopAcknowledges) {
  const ConsoleModeScope console(true);
  Service service(nullptr);
  std::thread loop(AcknowledgingLoop, std::ref(service));
  service.PauseAndWait();
  service.ContinueAndWait();
  service.SaveAndWait();
  service.WakeAndWait();
  // Stop comes last because the loop returns after acknowledging it, and a later request would
  // find nobody to answer.
  service.StopAndWait();
  loop.join();
  for (std::size_t i = 0; i < kServiceRequestCount; ++i) {
    EXPECT_TRUE(service.acknowledgement(static_cast<ServiceRequest>(i))->IsSet() || i == kRequestParamChange) << i;
  }
}

TEST(ServiceTest, StopAndWaitWhileStopPendingOnlyWaits) {
  const ConsoleModeScope console(true);
  Service service(nullptr);
  service.Stop();
  // With the event reset and the checkpoint at 9, a second stop request would show: it would set
  // the event again and put the checkpoint back to 0.
  service.request(kRequestStop)->Reset();
  service.status().checkpoint.store(9);
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    service.StopAndWait();
    returned = true;
  });
  // Gives the waiter time to get into its wait, so that the checks below see it blocked.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(returned.load());
  EXPECT_FALSE(service.request(kRequestStop)->IsSet());
  EXPECT_EQ(service.status().checkpoint.load(), 9u);
  service.acknowledgement(kRequestStop)->Set();
  waiter.join();
  EXPECT_TRUE(returned.load());
}

TEST(ServiceTest, DestructionReleasesEveryWaiter) {
  const ConsoleModeScope console(true);
  auto service = std::make_unique<Service>("vantorel_Sales");
  std::atomic<int> returned{0};
  const std::function<void(Service&)> waits[] = {
      [](Service& s) { s.StopAndWait(); },     [](Service& s) { s.PauseAndWait(); },
      [](Service& s) { s.ContinueAndWait(); }, [](Service& s) { s.SaveAndWait(); },
      [](Service& s) { s.WakeAndWait(); },
  };
  std::vector<std::thread> waiters;
  // The threads get a reference to the object itself, because service.reset() below empties the
  // pointer while they are still waiting.
  Service& target = *service;
  for (const auto& wait : waits) {
    waiters.emplace_back([&target, &wait, &returned] {
      wait(target);
      ++returned;
    });
  }
  // Every waiter has set its request (stop and wake pass their request on,
  // pause and continue their pending state): from then on each holds only
  // its acknowledgement.
  ASSERT_TRUE(WaitUntil([&] {
    return service->request(kRequestStop)->IsSet() && service->request(kRequestPause)->IsSet() &&
           service->request(kRequestContinue)->IsSet() && service->request(kRequestSave)->IsSet() &&
           service->request(kRequestWake)->IsSet();
  }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(returned.load(), 0);
  // No acknowledgement is set in this test, so the joins end only if the destructor releases all
  // five waiters.
  service.reset();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(returned.load(), 5);
}

TEST(ServiceTest, AStopWaiterOutlivesTheServiceItWaitsOn) {
  const ConsoleModeScope console(true);
  auto service = std::make_unique<Service>(nullptr);
  std::atomic<bool> returned{false};
  // The init capture binds to the service on this thread, before the waiter starts, so the waiter
  // never reads the unique_ptr that is reset later.
  std::thread waiter([&target = *service, &returned] {
    target.StopAndWait();
    returned = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return service->request(kRequestStop)->IsSet(); }));
  service.reset();
  waiter.join();
  EXPECT_TRUE(returned.load());
}

TEST(ServiceTest, RegistersOutsideConsoleModeOnly) {
  {
    const ConsoleModeScope console(true);
    Service service("vantorel_Console");
    EXPECT_FALSE(ProcessControlRegistry().IsRegistered("vantorel_Console"));
    EXPECT_TRUE(service.ReportStatus());
  }
  const ConsoleModeScope console(false);
  // The registry is shared by the whole process, so the test compares with the count before, not
  // with a fixed number.
  const std::size_t before = ProcessControlRegistry().count();
  {
    Service service("vantorel_Listed");
    EXPECT_TRUE(ProcessControlRegistry().IsRegistered("vantorel_Listed"));
    EXPECT_EQ(ProcessControlRegistry().count(), before + 1);
  }
  EXPECT_FALSE(ProcessControlRegistry().IsRegistered("vantorel_Listed"));
  EXPECT_EQ(ProcessControlRegistry().count(), before);
}

TEST(ServiceTest, NamesEveryState) {
  const char* const expected[] = {"unknown",    "stopped", "starting", "stopping", "running",
                                  "continuing", "pausing", "paused",   "unknown"};
  // The values 0 and 8 lie just outside the named states 1 to 7, and both read "unknown".
  for (uint32_t state = 0; state <= 8; ++state) EXPECT_STREQ(ServiceStateName(state), expected[state]) << state;
}

}  // namespace
}  // namespace NSquemot
