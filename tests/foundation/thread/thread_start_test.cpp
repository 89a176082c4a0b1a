/*
 * Starts real threads and lets them report what they see of themselves: their log, the registry
 * count, their stack size and their signal stack. An Observation lives on the test's stack and is
 * passed by pointer, so a test must wait for its thread before reading or destroying it. Other
 * tests cover timed waits, moved handles and starts that fail, and they check that the registry is
 * empty again afterwards.
 */
#include "foundation/thread/thread_start.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "foundation/thread/thread_registry.h"
#include "recording_log.h"

namespace NSquemot {
namespace {

using namespace std::chrono_literals;

// What a started thread saw of itself.
struct Observation {
  test_support::RecordingLog log;
  bool set_log = false;
  GeneralLog* got_log = nullptr;
  std::size_t registered = 0;
  std::size_t stack_size = 0;
  bool has_signal_stack = false;
  // Used only by the detached thread, which has no handle to wait on.
  std::promise<void> done;
};

// Runs on the started thread, because the log, the stack attributes and the signal stack belong to
// the calling thread.
void Observe(Observation& seen) {
  seen.set_log = SetThreadLog(&seen.log);
  seen.got_log = GetThreadLog();
  seen.registered = RegisteredThreadCount();
  pthread_attr_t attributes;
  pthread_getattr_np(pthread_self(), &attributes);
  pthread_attr_getstacksize(&attributes, &seen.stack_size);
  pthread_attr_destroy(&attributes);
  stack_t signal_stack{};
  // A null first argument only queries the current setting. SS_DISABLE in the answer means that no
  // alternate stack is installed.
  sigaltstack(nullptr, &signal_stack);
  seen.has_signal_stack = !(signal_stack.ss_flags & SS_DISABLE);
}

void ObserveAndSignal(void* argument) {
  auto* seen = static_cast<Observation*>(argument);
  Observe(*seen);
  // Must come last: the test reads the fields as soon as this is set.
  seen->done.set_value();
}

std::uint32_t ObserveAndAnswer(void* argument) {
  Observe(*static_cast<Observation*>(argument));
  return 42;
}

TEST(ThreadStart, StartedThreadsAreRegisteredWithTheirLog) {
  EXPECT_FALSE(SetThreadLog(nullptr));
  test_support::RecordingLog main_log;
  // The main thread wasn't started through StartThread, so it can't be given a log, and the lookup
  // below stays null.
  EXPECT_FALSE(SetThreadLog(&main_log));
  EXPECT_EQ(GetThreadLog(), nullptr);

  Observation detached;
  ASSERT_EQ(StartThread(ObserveAndSignal, 0, &detached), 0);
  detached.done.get_future().wait();

  Observation awaited;
  ThreadHandle handle = StartThreadEx(0, ObserveAndAnswer, &awaited);
  ASSERT_TRUE(handle.IsValid());
  ASSERT_TRUE(handle.Wait(5000ms));
  EXPECT_EQ(handle.ExitCode(), 42u);

  for (const Observation* seen : {&detached, &awaited}) {
    EXPECT_TRUE(seen->set_log);
    EXPECT_EQ(seen->got_log, &seen->log);
    // Not an exact count, since the detached thread may still be registered while the second one
    // looks.
    EXPECT_GE(seen->registered, 1u);
    EXPECT_TRUE(seen->has_signal_stack);
  }
  // The detached thread unregisters just after it signalled.
  for (int i = 0; i < 100 && RegisteredThreadCount() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(RegisteredThreadCount(), 0u);
  EXPECT_EQ(GetThreadLog(), nullptr);
}

TEST(ThreadStart, StackSizeIsNeverBelowTheLinuxMinimum) {
  // Size 0 asks for the default stack, measured here as the yardstick for the small requests
  // below.
  Observation default_stack;
  StartThreadEx(0, ObserveAndAnswer, &default_stack).Join();
  struct Case {
    std::size_t requested;
    std::size_t at_least;
    bool below_default;
  };
  constexpr std::size_t kKiB = 1024;
  // 4 KiB and 32 KiB are both raised to the minimum, while 2 MiB must be granted in full.
  const Case cases[] = {{4096, kMinimumThreadStack, true},
                        {32 * kKiB, kMinimumThreadStack, true},
                        {2 * kKiB * kKiB, 2 * kKiB * kKiB, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    Observation seen;
    StartThreadEx(c.requested, ObserveAndAnswer, &seen).Join();
    EXPECT_GE(seen.stack_size, c.at_least);
    // A small request is raised to the minimum, not replaced by the default.
    if (c.below_default) {
      EXPECT_LT(seen.stack_size, default_stack.stack_size);
    }
  }
}

TEST(ThreadStart, TimedWaitAndEndTest) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ThreadHandle handle = StartThreadEx(
      0,
      [](void* argument) -> std::uint32_t {
        static_cast<std::shared_future<void>*>(argument)->wait();
        return 7;
      },
      &released);
  ASSERT_TRUE(handle);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(handle.Wait(100ms));
  // Leaves 10 ms of tolerance below the requested 100 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
  EXPECT_FALSE(handle.HasEnded());
  release.set_value();
  EXPECT_TRUE(handle.Wait(5000ms));
  EXPECT_TRUE(handle.HasEnded());
  // Waiting again on an ended thread succeeds at once, and the exit code stays readable.
  EXPECT_TRUE(handle.Wait(0ms));
  EXPECT_EQ(handle.ExitCode(), 7u);

  ThreadHandle moved = std::move(handle);
  EXPECT_TRUE(moved.HasEnded());
  EXPECT_FALSE(handle.IsValid());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
}

TEST(ThreadStart, AThreadThatCannotStartLeavesNoTrace) {
  // No stack of this size can be mapped.
  const std::size_t impossible = std::size_t{1} << 46;
  std::atomic<bool> ran{false};
  // Cleared so that the EAGAIN checked below must come from this start.
  errno = 0;
  ThreadHandle handle = StartThreadEx(
      impossible,
      [](void* argument) -> std::uint32_t {
        static_cast<std::atomic<bool>*>(argument)->store(true);
        return 0;
      },
      &ran);
  EXPECT_FALSE(handle.IsValid());
  EXPECT_EQ(errno, EAGAIN);  // pthread_create's answer, for callers that report it
  EXPECT_FALSE(handle.Wait(0ms));
  EXPECT_EQ(
      StartThread([](void* argument) { static_cast<std::atomic<bool>*>(argument)->store(true); }, impossible, &ran),
      -1);
  // Gives a thread that was started by mistake time to set the flag before it is checked.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(ran);
  EXPECT_EQ(RegisteredThreadCount(), 0u);
}

}  // namespace
}  // namespace NSquemot
