// The control signals reach the registered main services through the signal
// thread. Each case runs in a child process of its own, so that the signals
// it sends reach no other test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "server_core/process/on_signal.h"
#include "server_core/process/process_signals.h"
#include "service/service_test_support.h"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using NSquemot::kRequestContinue;
using NSquemot::kRequestParamChange;
using NSquemot::kRequestPause;
using NSquemot::kRequestSave;
using test_support::ConsoleModeScope;
using test_support::ControlLogOwner;
using test_support::KindService;

bool IsSet(const KindService& service, NSquemot::ServiceRequest which) { return service.request(which)->IsSet(); }

bool WaitUntil(const std::function<bool()>& condition) {
  for (int i = 0; i < 400 && !condition(); ++i) std::this_thread::sleep_for(5ms);
  return condition();
}

void Running(KindService& service) { service.SetStatus({NSquemot::kServiceRunning, NSquemot::kAcceptAll, 0, 0, 0, 0}); }

// Answers 0 when every expectation held, else the number of the first that
// did not.
int DriveControlSignals() {
  ConsoleModeScope::Apply(false);
  if (!BlockProcessSignals()) return 10;
  NSquemot::SignalThread thread;
  if (!StartProcessSignalThread(thread, OnSignal)) return 11;
  ControlLogOwner owner;
  KindService alpha(owner, "vantorel_Alpha", "main");
  KindService beta(owner, "vantorel_Beta", "main");
  KindService mail(owner, "vantorel_Alpha_MailSync", "MailSync");
  Running(alpha);
  Running(beta);
  Running(mail);  // accepts every control too, yet is no main service

  kill(getpid(), SIGHUP);
  if (!WaitUntil([&] { return IsSet(alpha, kRequestParamChange) && IsSet(beta, kRequestParamChange); })) return 12;
  std::this_thread::sleep_for(50ms);
  if (IsSet(mail, kRequestParamChange)) return 13;
  if (alpha.status().current_state.load() != NSquemot::kServiceRunning) return 14;

  KindService gamma(owner, "vantorel_Gamma", "main");  // still start pending: no pause or continue
  kill(getpid(), SIGUSR1);
  if (!WaitUntil([&] { return IsSet(alpha, kRequestPause) && IsSet(beta, kRequestPause); })) return 15;
  std::this_thread::sleep_for(50ms);
  if (IsSet(gamma, kRequestPause) || IsSet(mail, kRequestPause)) return 16;
  if (gamma.status().current_state.load() != NSquemot::kServiceStartPending) return 17;
  if (alpha.status().current_state.load() != NSquemot::kServicePausePending) return 18;

  // Pause pending takes no continue; once paused again, it does.
  kill(getpid(), SIGUSR2);
  std::this_thread::sleep_for(100ms);
  if (IsSet(alpha, kRequestContinue)) return 19;
  alpha.SetStatus({NSquemot::kServicePaused, NSquemot::kAcceptAll, 0, 0, 0, 0});
  kill(getpid(), SIGUSR2);
  if (!WaitUntil([&] { return IsSet(alpha, kRequestContinue); })) return 20;
  if (IsSet(beta, kRequestContinue)) return 21;

  // The power event is taken even while starting.
  kill(getpid(), SIGPWR);
  if (!WaitUntil([&] { return IsSet(gamma, kRequestSave) && IsSet(beta, kRequestSave); })) return 22;
  std::this_thread::sleep_for(50ms);
  if (IsSet(mail, kRequestSave)) return 23;

  // The control lines went to the owner's log: config twice, pause twice,
  // continue once, save three times (every main service accepts it).
  int controls = 0;
  for (const auto& entry : owner.log.Entries()) controls += entry.first == kMsgServiceControl ? 1 : 0;
  if (controls != 8) return 24;
  thread.Stop();
  return 0;
}

int DriveConsoleMode() {
  ConsoleModeScope::Apply(true);
  if (!BlockProcessSignals()) return 10;
  NSquemot::SignalThread thread;
  if (!StartProcessSignalThread(thread, OnSignal)) return 11;
  ControlLogOwner owner;
  KindService alpha(owner, "vantorel_Alpha", "main");
  Running(alpha);
  for (int held : {SIGHUP, SIGUSR1, SIGUSR2, SIGPWR}) kill(getpid(), held);
  std::this_thread::sleep_for(200ms);
  for (std::size_t i = 0; i < NSquemot::kServiceRequestCount; ++i) {
    if (alpha.request(static_cast<NSquemot::ServiceRequest>(i))->IsSet()) return 12;
  }
  if (alpha.status().current_state.load() != NSquemot::kServiceRunning) return 13;
  if (!owner.log.Entries().empty()) return 14;
  thread.Stop();
  return 0;
}

int RunInChild(int (*body)()) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) _exit(body());
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -2;
  if (!WIFEXITED(status)) return -100 - WTERMSIG(status);
  return WEXITSTATUS(status);
}

TEST(ServiceSignalsTest, ControlSignalsReachTheMainServicesThatAcceptThem) {
  EXPECT_EQ(RunInChild(DriveControlSignals), 0);
}

TEST(ServiceSignalsTest, InConsoleModeTheControlSignalsChangeNothing) { EXPECT_EQ(RunInChild(DriveConsoleMode), 0); }

}  // namespace
}  // namespace vantorel
