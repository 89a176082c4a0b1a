/*
 * Pins down how Event and WaitAny behave, by polling with a zero time-out where one thread is
 * enough and with real threads where blocking matters. A table of steps drives the two reset
 * kinds. The tests after it cover time-outs, how many waiters a Set releases, the order in which
 * WaitAny picks events, its limits on the array, and an event shared through EventPtr. The
 * threaded tests sleep before setting an event to give the other side time to block.
 */
#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace NSquemot {
namespace {

using namespace std::chrono_literals;

// kTaken and kNotTaken call Wait(0), which uses up the wake of an auto event. kIsSet and kIsClear
// only look, so they can stand between other steps without changing the outcome.
enum class Step { kSet, kReset, kIsSet, kIsClear, kTaken, kNotTaken };

struct EventCase {
  const char* name;
  EventReset reset;
  bool initially_set;
  std::vector<Step> steps;
};

TEST(EventTest, FollowsItsResetKind) {
  const EventCase cases[] = {
      {"a manual event stays set until reset",
       EventReset::kManual,
       false,
       {Step::kIsClear, Step::kSet, Step::kTaken, Step::kTaken, Step::kIsSet, Step::kReset, Step::kIsClear,
        Step::kNotTaken}},
      {"an auto event is taken by one wait",
       EventReset::kAuto,
       false,
       {Step::kSet, Step::kIsSet, Step::kTaken, Step::kIsClear, Step::kNotTaken}},
      {"reset clears a set auto event",
       EventReset::kAuto,
       false,
       {Step::kSet, Step::kReset, Step::kIsClear, Step::kNotTaken}},
      {"setting twice leaves one wake",
       EventReset::kAuto,
       false,
       {Step::kSet, Step::kSet, Step::kTaken, Step::kNotTaken}},
      {"an event made set", EventReset::kAuto, true, {Step::kIsSet, Step::kTaken, Step::kNotTaken}},
      {"a manual event made set", EventReset::kManual, true, {Step::kTaken, Step::kTaken, Step::kIsSet}},
  };
  for (const EventCase& c : cases) {
    Event event(c.reset, c.initially_set);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const std::string label = std::string(c.name) + ", step " + std::to_string(i);
      switch (c.steps[i]) {
        case Step::kSet:
          event.Set();
          break;
        case Step::kReset:
          event.Reset();
          break;
        case Step::kIsSet:
          EXPECT_TRUE(event.IsSet()) << label;
          break;
        case Step::kIsClear:
          EXPECT_FALSE(event.IsSet()) << label;
          break;
        case Step::kTaken:
          EXPECT_TRUE(event.Wait(0)) << label;
          break;
        case Step::kNotTaken:
          EXPECT_FALSE(event.Wait(0)) << label;
          break;
      }
    }
  }
}

TEST(EventTest, WaitRunsOutAfterItsTimeOut) {
  for (EventReset reset : {EventReset::kManual, EventReset::kAuto}) {
    Event event(reset);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.Wait(60));
    // Only a lower bound is checked: a busy machine may return late, but a wait must not end
    // early.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 60ms);
    // The same event is listed twice, so a duplicate entry must neither hang the wait nor count as
    // ready.
    Event* const events[] = {&event, &event};
    EXPECT_EQ(WaitAny(events, 30), kWaitTimedOut);
  }
}

TEST(EventTest, AnAutoEventWakesExactlyOneWaiter) {
  Event event(EventReset::kAuto);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  waiters.reserve(3);
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (event.Wait(10000)) ++woken;
    });
  }
  std::this_thread::sleep_for(100ms);
  event.Set();
  // The pause between sets matters. An auto event holds at most one wake, so two sets in quick
  // succession could merge into one and leave a waiter asleep until its time-out.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(woken.load(), 1);
  EXPECT_FALSE(event.IsSet());
  event.Set();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(woken.load(), 2);
  event.Set();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(woken.load(), 3);
}

TEST(EventTest, AManualEventWakesEveryWaiter) {
  Event event(EventReset::kManual);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  waiters.reserve(3);
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (event.Wait(10000)) ++woken;
    });
  }
  // The pause lets the waiters block first, so that the set has to wake them. A late thread would
  // still pass, because a manual event stays set.
  std::this_thread::sleep_for(50ms);
  event.Set();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(woken.load(), 3);
  EXPECT_TRUE(event.IsSet());
}

TEST(EventTest, WaitAnyAnswersTheLowestReadyIndexAndTakesOnlyThatEvent) {
  Event idle(EventReset::kManual);
  Event first_auto(EventReset::kAuto, true);
  Event second_auto(EventReset::kAuto, true);
  Event manual(EventReset::kManual, true);
  Event* const events[] = {&idle, &first_auto, &second_auto, &manual};

  // Index 0 is clear, so the lowest ready event is 1, and taking it clears first_auto alone. The
  // next call therefore answers 2, and after that 3 each time, since a manual event is not used
  // up.
  EXPECT_EQ(WaitAny(events, 0), 1);
  EXPECT_FALSE(first_auto.IsSet());
  EXPECT_TRUE(second_auto.IsSet());
  EXPECT_EQ(WaitAny(events, kWaitForever), 2);
  EXPECT_TRUE(manual.IsSet());
  EXPECT_EQ(WaitAny(events, 0), 3);
  EXPECT_EQ(WaitAny(events, 0), 3);
  idle.Set();
  first_auto.Set();
  // Now 0, 1 and 3 are all ready; 0 wins, and first_auto must keep its wake for a later wait.
  EXPECT_EQ(WaitAny(events, 0), 0);
  EXPECT_TRUE(first_auto.IsSet());
}

TEST(EventTest, WaitAnyWakesForAnEventSetLater) {
  Event stop(EventReset::kManual);
  Event wake(EventReset::kAuto);
  Event* const events[] = {&stop, &wake};
  std::thread setter([&] {
    std::this_thread::sleep_for(50ms);
    wake.Set();
  });
  EXPECT_EQ(WaitAny(events, 10000), 1);
  setter.join();
  // The wait that was woken has also consumed the auto event, just as a single Wait would.
  EXPECT_FALSE(wake.IsSet());
}

TEST(EventTest, WaitAnyRefusesAnEmptyOrOverlongArray) {
  EXPECT_EQ(WaitAny({}, 0), kWaitTimedOut);
  Event set(EventReset::kManual, true);
  // One entry over the limit is refused although the event is set, with the same answer as a
  // time-out. Dropping one entry reaches the limit exactly, which is accepted.
  std::vector<Event*> many(kMaxWaitEvents + 1, &set);
  EXPECT_EQ(WaitAny(many, 0), kWaitTimedOut);
  many.pop_back();
  EXPECT_EQ(WaitAny(many, 0), 0);
}

TEST(EventTest, AWaiterKeepsItsEventAliveWhenTheOwnerDropsIt) {
  EventPtr owned = Event::Create(EventReset::kManual);
  std::atomic<bool> returned{false};
  // The thread captures its own copy of the pointer. That copy keeps the event alive when the
  // owner resets its pointer, possibly while Wait is still returning.
  std::thread waiter([held = owned, &returned] {
    (void)held->Wait();
    returned = true;
  });
  std::this_thread::sleep_for(50ms);
  owned->Set();
  owned.reset();
  waiter.join();
  EXPECT_TRUE(returned.load());
}

}  // namespace
}  // namespace NSquemot
