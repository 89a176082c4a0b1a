// A collection that waits for messages: what ends the wait, how soon, and
// that a sender is not held up by it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "foundation/buffer/buffer.h"
#include "user_fakes.h"
#include "users/message_cache.h"

namespace vantorel {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class FakeWaiter final : public MessageWaiter {
 public:
  bool WaitCancelled() override { return cancelled.load(); }
  // Atomic because the test's thread sets it while the waiting thread reads it.
  std::atomic<bool> cancelled{false};
};

struct WaitResult {
  uint64_t count = 0;
  Clock::time_point ended;
};

class WaitingCollection : public ::testing::Test {
 protected:
  // Runs the wait on a thread of its own; the tests pass 0 seconds for a wait without a time
  // limit. The future's destructor joins that thread, so a wait that never ends hangs the test
  // instead of failing it.
  std::future<WaitResult> StartWait(uint32_t seconds) {
    return std::async(std::launch::async, [this, seconds] {
      NSquemot::Buffer out;
      WaitResult result;
      result.count = WriteUserMessages(messages_, out, false, &waiter_, seconds);
      // Taken on the waiting thread, so a late get() does not lengthen the measured time.
      result.ended = Clock::now();
      return result;
    });
  }

  test_support::FakeUserContext context_;
  MessageCache messages_{7, context_};
  FakeWaiter waiter_;
};

TEST_F(WaitingCollection, SentMessageEndsTheWaitWithinOneStepAndTheSenderIsNotHeldUp) {
  auto wait = StartWait(0);
  // Gives the other thread time to start and settle into its wait, so that Put meets a wait in
  // progress.
  std::this_thread::sleep_for(milliseconds(700));
  const Clock::time_point sent = Clock::now();
  UserMessage message;
  message.id = 1;
  messages_.Put(std::move(message));
  EXPECT_LT(Clock::now() - sent, milliseconds(100)) << "the waiter holds no lock while it sleeps";
  const WaitResult result = wait.get();
  EXPECT_EQ(result.count, 1U);
  // One step is the longest the waiter may sleep past the message; the 300 ms are slack for
  // scheduling.
  EXPECT_LT(result.ended - sent, milliseconds(kMessageWaitStepMilliseconds + 300));
}

TEST_F(WaitingCollection, TimedWaitAnswersNothingAfterItsTime) {
  const Clock::time_point start = Clock::now();
  const WaitResult result = StartWait(1).get();
  EXPECT_EQ(result.count, 0U);
  EXPECT_GE(result.ended - start, milliseconds(1000));
  EXPECT_LT(result.ended - start, milliseconds(1000 + kMessageWaitStepMilliseconds));
}

TEST_F(WaitingCollection, EachReasonToStopEndsAnUnlimitedWait) {
  struct Case {
    const char* name;
    std::function<void()> stop;
  };
  // Each case changes just one condition, from the test's thread, while the wait runs.
  const Case cases[] = {
      {"cancel", [&] { waiter_.cancelled = true; }},
      {"instance stop", [&] { context_.stopping = true; }},
      {"user's sessions notified", [&] { context_.notifying = true; }},
      {"avoid-wait", [&] { SetMessageWaitFlag(messages_, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture, so every condition is cleared before the wait starts; a cancel
    // left over from the first case would end the second wait before its own reason came.
    waiter_.cancelled = false;
    context_.stopping = false;
    context_.notifying = false;
    SetMessageWaitFlag(messages_, 0);
    auto wait = StartWait(0);
    std::this_thread::sleep_for(milliseconds(300));
    const Clock::time_point stopped = Clock::now();
    c.stop();
    const WaitResult result = wait.get();
    // No message was put, so a count of 0 shows that the stop ended the wait.
    EXPECT_EQ(result.count, 0U);
    EXPECT_LT(result.ended - stopped, milliseconds(kMessageWaitStepMilliseconds + 300));
  }
}

}  // namespace
}  // namespace vantorel
