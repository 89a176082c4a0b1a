// The built program runs its instances: one that has no slot or cannot run
// ends by itself, one that runs logs its start and stops on a signal.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "loopback_port.h"
#include "platform/notify_socket.h"
#include "program_runner.h"
#include "read_file.h"
#include "server_core/housekeeping/housekeeping_event.h"
#include "server_core/process/process_init.h"
#include "server_core/process/service_registration.h"
#include "server_core/process/unit_state_probe.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

// Every message goes to "<base>T.log" and nowhere else; the web site
// listens nowhere.
constexpr const char* kFileOnly = "con_log = false\nevent_log = false\nfile_log = true\nport = 0\nsport = 0\n";

// Each test gets its own base directory with one instance, T, whose log the test reads to follow
// the program. RunUntilSignal drives a program that has to be stopped from outside; runs that end
// by themselves go through RunProgram.
class InstanceRunProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(setenv(kHousekeepingWaitVariable, "100", 1), 0);
    // Log lines are written once the message table is loaded.
    std::filesystem::copy_file(std::string(VANTOREL_SOURCE_DIR) + "/data/czech.msg", base_ + "czech.msg");
    // T is the only name listed, so "-start" without a name runs T, and "Nope" has no slot.
    Write("instances.cfg", "namedinstancesonly\nT\n");
  }
  void TearDown() override { unsetenv(kHousekeepingWaitVariable); }

  void Write(const std::string& name, const std::string& text) const { std::ofstream(base_ + name) << text; }
  std::string Log() const { return test_support::ReadFile(base_ + "T.log"); }

  // Starts `vantorel -run -i T` (or `vantorel -start` with `service_mode`),
  // waits until `ready` answers true, sends `signal_number` and answers the
  // exit code (-1: no clean exit). `stopping`, when given, is called while
  // the program ends.
  int RunUntilSignal(int signal_number, const std::function<bool()>& ready, bool service_mode = false,
                     const std::function<void()>& stopping = {}) {
    const pid_t child = fork();
    if (child == 0) {
      // The environment is changed in the child only, after the fork, so the test's own process
      // keeps its variables.
      setenv(kBaseDirectoryVariable, base_.c_str(), 1);
      setenv(kUnitDirectoryVariable, "/nonexistent/vantorel-test-units", 1);
      setenv(kUnitStateVariable, "inactive", 1);
      if (service_mode) {
        execl(VANTOREL_PROGRAM, VANTOREL_PROGRAM, "-start", static_cast<char*>(nullptr));
      } else {
        execl(VANTOREL_PROGRAM, VANTOREL_PROGRAM, "-run", "-i", "T", static_cast<char*>(nullptr));
      }
      // Reached only when execl fails; the parent then gets 127 instead of the expected 0.
      _exit(127);
    }
    // The start and the stop each get their own generous bound: on a busy
    // machine a start under the sanitizers can take most of a minute.
    const auto ready_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    // When ready() never answers true, the signal is sent anyway once the time is up, and the
    // caller's checks on the log or answer have to notice.
    while (!ready() && std::chrono::steady_clock::now() < ready_deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(child, signal_number);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    // waitpid with WNOHANG answers 0 while the child runs and reaps it once it has ended, so
    // status is valid after the loop.
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return -1;
      }
      if (stopping) stopping();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child ended by a signal has no exit code and gives -1, so a crash is not mistaken for a
    // clean stop.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  test_support::TemporaryDirectory directory_;
  // Initialised from directory_, so it must be declared after it. The trailing slash lets file
  // names be appended directly.
  const std::string base_ = directory_.path() + "/";
};

TEST_F(InstanceRunProgramTest, AnInstanceWithoutASlotEndsByItself) {
  test_support::RunSettings settings;
  settings.limit = std::chrono::seconds(30);
  const test_support::Outcome outcome = test_support::RunProgram({"-run", "-i", "Nope"}, base_, settings);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
}

TEST_F(InstanceRunProgramTest, AnUnknownPasswordDigestEndsTheInstanceBeforeItStarts) {
  Write("T.cfg", std::string(kFileOnly) + "password_hash = nosuch\ndsn = vantorel_no_such_dsn\n");
  test_support::RunSettings settings;
  settings.limit = std::chrono::seconds(30);
  const test_support::Outcome outcome = test_support::RunProgram({"-run", "-i", "T"}, base_, settings);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  const std::string log = Log();
  EXPECT_NE(log.find("(1000142)"), std::string::npos) << log;
  EXPECT_NE(log.find("(1000010)"), std::string::npos) << log;
  // (1000001) is the line an instance logs once it has started, so it must be missing here.
  EXPECT_EQ(log.find("(1000001)"), std::string::npos) << log;
}

TEST_F(InstanceRunProgramTest, ASignalStopsARunningInstance) {
  struct Case {
    int signal_number;
    const char* signal_line;
    bool call_stack;
  };
  const Case cases[] = {{SIGTERM, "(SIG: 15)", true}, {SIGINT, "(SIG: 2)", false}};
  for (const Case& c : cases) {
    // Without this the second case would find (1000001) from the first run and could send its
    // signal before the new program had started.
    std::filesystem::remove(base_ + "T.log");
    Write("T.cfg", kFileOnly);
    EXPECT_EQ(RunUntilSignal(c.signal_number, [this] { return Log().find("(1000001)") != std::string::npos; }), 0)
        << c.signal_line;
    const std::string log = Log();
    EXPECT_NE(log.find("(1000001) Success Aplikace byla spustena. (2.08.01.27(1.04.01.04 amd64 Vista Core))"),
              std::string::npos)
        << log;
    const std::size_t signalled = log.find("(1000191)");
    ASSERT_NE(signalled, std::string::npos) << log;
    // The signal text must close the (1000191) line: "(SIG: 15)" has 9 characters, so with the
    // line's newline at offset 200 it must begin at 191. A missing text gives npos and fails.
    EXPECT_EQ(log.find(c.signal_line, signalled), log.find('\n', signalled) - std::strlen(c.signal_line)) << log;
    const std::size_t stack = log.find("(9999999)");
    EXPECT_EQ(stack != std::string::npos, c.call_stack) << log;
    if (c.call_stack) {
      EXPECT_NE(log.find("Call stack", stack), std::string::npos) << log;
    }
    // find answers npos, the largest size_t, when the line is missing, so this comparison alone
    // would pass; the next check rules that out.
    EXPECT_GT(log.find("(1000002)"), signalled) << log;
    EXPECT_NE(log.find("(1000002)"), std::string::npos) << log;
  }
}

TEST_F(InstanceRunProgramTest, TheServiceManagerHearsReadyOnceTheInstanceRuns) {
  Write("T.cfg", kFileOnly);
  const std::string socket_path = base_ + "notify";
  const int socket_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(socket_fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // The socket is bound before its path is published, so the program's first notice already has a
  // receiver. The variable reaches the program through fork and execl.
  ASSERT_EQ(setenv(NSquemot::kNotifySocketVariable, socket_path.c_str(), 1), 0);
  std::string notices;
  // Empties the socket without blocking and adds a newline after each datagram. The notices add up
  // across calls, so the same function serves as the start condition, keeps reading during the
  // stop and collects what is left after the exit.
  const auto ready = [&] {
    char buffer[512];
    ssize_t got = 0;
    while ((got = recv(socket_fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) notices.append(buffer, got).append("\n");
    return notices.find("READY=1") != std::string::npos;
  };
  // A manager reads on while the service stops, as systemd does.
  EXPECT_EQ(RunUntilSignal(SIGTERM, ready, true, [&] { (void)ready(); }), 0);
  (void)ready();
  unsetenv(NSquemot::kNotifySocketVariable);
  close(socket_fd);
  EXPECT_NE(notices.find("STATUS=vantorel_T: running\nREADY=1"), std::string::npos) << notices;
  EXPECT_NE(notices.find("STOPPING=1"), std::string::npos) << notices;
  EXPECT_NE(Log().find("(1000002)"), std::string::npos);
}

using test_support::FreeLoopbackPort;

// The first bytes the site at 127.0.0.1:`port` answers to a request; empty
// when it answers nothing.
std::string AskSite(int port) {
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // Without a limit, a site that accepts but never answers would block recv for good.
  const timeval limit{10, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string answer;
  if (connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
    char buffer[256];
    // MSG_NOSIGNAL turns a connection closed by the peer into an error; a SIGPIPE would by default
    // end the whole test program.
    if (send(client, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      const ssize_t got = recv(client, buffer, sizeof buffer, 0);
      if (got > 0) answer.assign(buffer, static_cast<std::size_t>(got));
    }
  }
  close(client);
  return answer;
}

TEST_F(InstanceRunProgramTest, ASiteOnAHighPortAnswersAndAnInterruptEndsEveryWorker) {
  const int port = FreeLoopbackPort();
  ASSERT_NE(port, 0);
  // The later port line wins.
  Write("T.cfg", std::string(kFileOnly) + "port = " + std::to_string(port) + "\nips = 127.0.0.1\n");
  std::string answer;
  EXPECT_EQ(RunUntilSignal(SIGINT,
                           [&] {
                             // The site is asked only once (1011009) is in the log, and just once,
                             // since answering true ends the wait. The request is thus over before
                             // the interrupt is sent.
                             if (Log().find("(1011009)") == std::string::npos) return false;
                             answer = AskSite(port);
                             return true;
                           }),
            0);
  // rfind with position 0 matches only at the start, so the answer must begin with this status
  // line.
  EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0U) << answer;
  EXPECT_NE(Log().find("(1000002)"), std::string::npos) << Log();
}

}  // namespace
}  // namespace vantorel
