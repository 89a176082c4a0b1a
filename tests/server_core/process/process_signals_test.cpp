#include "server_core/process/process_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "server_core/process/on_signal.h"
#include "server_core/process/process_flags.h"

namespace vantorel {
namespace {

std::atomic<int> stopCalls{0};
std::atomic<int> lastSignal{0};

void CountingStop(int signal_number) {
  lastSignal = signal_number;
  OnSignal(signal_number);
  ++stopCalls;
}

bool WaitFor(const std::atomic<int>& value, int expected) {
  for (int i = 0; i < 500 && value.load() != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return value.load() == expected;
}

// Runs in a child process of its own, so that the signals it sends reach no
// other test. Answers the child's exit code: 0 when everything held.
int DriveSignalThread() {
  // The flags are process-wide: an earlier test of the same program may have
  // run the stop path already.
  ProcessFlags().fetch_and(static_cast<uint8_t>(~kProcessSignalReceived));
  if (!BlockProcessSignals()) return 10;
  NSquemot::SignalThread thread;
  if (!StartProcessSignalThread(thread, CountingStop)) return 11;

  for (int held : {SIGHUP, SIGUSR1, SIGUSR2, SIGPWR}) kill(getpid(), held);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (stopCalls.load() != 0) return 12;
  if ((ProcessFlags().load() & kProcessSignalReceived) != 0) return 13;

  kill(getpid(), SIGTERM);
  if (!WaitFor(stopCalls, 1)) return 14;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (stopCalls.load() != 1 || lastSignal.load() != SIGTERM) return 15;
  const uint8_t flags = ProcessFlags().load();
  if ((flags & kProcessSignalReceived) == 0 || (flags & kProcessCoreDbNotConnected) != 0) return 16;

  kill(getpid(), SIGINT);
  if (!WaitFor(stopCalls, 2) || lastSignal.load() != SIGINT) return 17;
  thread.Stop();
  return 0;
}

TEST(ProcessSignalsTest, StopSignalsRunTheStopPathOnceAndOthersAreHeld) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(DriveSignalThread());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vantorel
