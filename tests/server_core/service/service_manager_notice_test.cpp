// What the service manager hears, read from a datagram socket that the test
// binds and names in NOTIFY_SOCKET.
#include "server_core/service/service_manager_notice.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/notify_socket.h"
#include "server_core/process/on_signal.h"
#include "server_core/process/process_flags.h"
#include "server_core/service/service.h"
#include "service/service_test_support.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

using test_support::ConsoleModeScope;
using test_support::ControlLogOwner;
using test_support::KindService;

// A bound datagram socket named in NOTIFY_SOCKET for the fixture's life.
class NotifySocket {
 public:
  // `abstract`: a name in the abstract namespace instead of a path.
  NotifySocket(const std::string& folder, bool abstract) : fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    // Zeroed, so the first byte of sun_path is already the null byte that marks an abstract name.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socklen_t length = 0;
    if (abstract) {
      // The process id keeps test processes that run side by side from binding the same name.
      const std::string name = "vantorel-notice-" + std::to_string(getpid());
      std::memcpy(address.sun_path + 1, name.data(), name.size());
      // Every byte within the length is part of an abstract name, so trailing zeros must not be
      // counted. For process 1234 the name has 20 characters, which gives 2 + 1 + 20 = 23 on
      // Linux.
      length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      // An environment variable cannot hold the leading null byte, so "@" stands for it.
      variable_ = "@" + name;
    } else {
      variable_ = folder + "/notify";
      std::strcpy(address.sun_path, variable_.c_str());
      length = sizeof address;
    }
    // A constructor cannot use ASSERT, so the result is kept for the test to check through
    // bound().
    bound_ = bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    setenv("NOTIFY_SOCKET", variable_.c_str(), 1);
  }
  // Removes the variable too, so that later tests do not send to a closed socket; the silence test
  // relies on finding it unset.
  ~NotifySocket() {
    unsetenv("NOTIFY_SOCKET");
    close(fd_);
  }
  // A copy would close the same descriptor a second time.
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool bound() const { return bound_; }
  // Every datagram that has arrived, without waiting.
  std::vector<std::string> Take() {
    std::vector<std::string> datagrams;
    char buffer[4096];
    for (;;) {
      // Each call takes one whole datagram, so separate notices stay apart from lines joined in
      // one notice. An empty queue gives -1 at once instead of blocking, which ends the loop.
      const ssize_t got = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got < 0) break;
      datagrams.emplace_back(buffer, static_cast<std::size_t>(got));
    }
    return datagrams;
  }

 private:
  int fd_;
  bool bound_ = false;
  std::string variable_;
};

using Datagrams = std::vector<std::string>;

// The parameter picks the kind of address: true for an abstract name, false for a path.
class ServiceManagerNoticeTest : public ::testing::TestWithParam<bool> {
 protected:
  test_support::TemporaryDirectory directory_;
  // Console mode is off, since notices are held back while it is on.
  ConsoleModeScope console_{false};
  ControlLogOwner owner_;
};

TEST_P(ServiceManagerNoticeTest, ReportsStatesReadinessAndStoppingOnce) {
  NotifySocket notify(directory_.path(), GetParam());
  ASSERT_TRUE(notify.bound());
  // Readiness waits for both of these; the MailSync service is not on the list, so its state does
  // not count towards it.
  NSquemot::ProcessServiceManagerNotice().ExpectMainServices({"vantorel_Alpha", "vantorel"});
  KindService alpha(owner_, "vantorel_Alpha", "main");
  KindService mail(owner_, "vantorel_Alpha_MailSync", "MailSync");
  {
    // Lives in an inner block so that its destruction, which sends the "stopped" status, comes
    // before the last Take.
    KindService main(owner_, nullptr, "main");

    EXPECT_TRUE(alpha.ReportStatus());
    EXPECT_EQ(notify.Take(), Datagrams{"STATUS=vantorel_Alpha: starting\nEXTEND_TIMEOUT_USEC=30000000"});
    // Milliseconds in, microseconds out: 120000 becomes 120000000.
    EXPECT_TRUE(alpha.Checkpoint(120000));
    EXPECT_EQ(notify.Take(), Datagrams{"EXTEND_TIMEOUT_USEC=120000000"});

    alpha.SetStatus({NSquemot::kServiceRunning, NSquemot::kAcceptAll, 0, 0, 0, 0});
    EXPECT_TRUE(alpha.ReportStatus());
    EXPECT_TRUE(alpha.ReportStatus());  // no change: nothing to say
    mail.SetStatus({NSquemot::kServiceRunning, NSquemot::kAcceptAll, 0, 0, 0, 0});
    EXPECT_TRUE(mail.ReportStatus());
    // Alpha runs but the default main service is still starting, so there is no READY=1 yet.
    EXPECT_EQ(notify.Take(), (Datagrams{"STATUS=vantorel_Alpha: running", "STATUS=vantorel_Alpha_MailSync: running"}));

    // The last slot's main service settles: ready.
    main.SetStatus({NSquemot::kServicePaused, NSquemot::kAcceptAll, 0, 0, 0, 0});
    EXPECT_TRUE(main.ReportStatus());
    // Paused counts as settled just as running does, and readiness travels in the same datagram as
    // the status.
    EXPECT_EQ(notify.Take(), Datagrams{"STATUS=vantorel: paused\nREADY=1"});

    alpha.Stop();
    // One main service is still up, so STOPPING=1 is held back until the second one stops as well.
    EXPECT_EQ(notify.Take(), Datagrams{"STATUS=vantorel_Alpha: stopping\nEXTEND_TIMEOUT_USEC=30000000"});
    main.Stop();
    EXPECT_EQ(notify.Take(), Datagrams{"STATUS=vantorel: stopping\nEXTEND_TIMEOUT_USEC=30000000\nSTOPPING=1"});
    // Already announced, so this succeeds without sending; a repeat would show up as an extra
    // datagram in the last check.
    EXPECT_TRUE(NSquemot::ProcessServiceManagerNotice().NotifyStopping());
  }
  EXPECT_EQ(notify.Take(), Datagrams{"STATUS=vantorel: stopped"});
}

TEST_P(ServiceManagerNoticeTest, AStopSignalAnnouncesStoppingOnce) {
  NotifySocket notify(directory_.path(), GetParam());
  ASSERT_TRUE(notify.bound());
  // The signals are handled in the test's own process, so the flags are kept here and put back
  // below for the tests that follow.
  const uint8_t flags = ProcessFlags().load();
  NSquemot::ProcessServiceManagerNotice().ExpectMainServices({"vantorel"});
  OnSignal(0);  // the shutdown without a live instance stops nothing
  EXPECT_TRUE(notify.Take().empty());
  OnSignal(SIGTERM);
  OnSignal(SIGINT);
  EXPECT_TRUE(NSquemot::ProcessServiceManagerNotice().NotifyStopping());
  ProcessFlags().store(flags);
  // Read only after both signals and the direct call, so a second announcement from any of them
  // would be seen here.
  EXPECT_EQ(notify.Take(), Datagrams{"STOPPING=1"});
}

INSTANTIATE_TEST_SUITE_P(PathAndAbstract, ServiceManagerNoticeTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Abstract" : "Path"; });

// Two ways to stay silent, both counted as success: first a socket is there but console mode is
// on, then console mode is off but the variable is missing.
TEST(ServiceManagerNoticeSilenceTest, NothingGoesOutWithoutTheVariableOrInConsoleMode) {
  test_support::TemporaryDirectory directory;
  ControlLogOwner owner;
  {
    const ConsoleModeScope console(true);
    NotifySocket notify(directory.path(), false);
    NSquemot::ProcessServiceManagerNotice().ExpectMainServices({"vantorel"});
    KindService main(owner, nullptr, "main");
    main.SetStatus({NSquemot::kServiceRunning, NSquemot::kAcceptAll, 0, 0, 0, 0});
    EXPECT_TRUE(main.ReportStatus());
    EXPECT_TRUE(NSquemot::ProcessServiceManagerNotice().NotifyStopping());
    EXPECT_TRUE(notify.Take().empty());
  }
  const ConsoleModeScope console(false);
  NSquemot::ProcessServiceManagerNotice().ExpectMainServices({"vantorel"});
  // The socket of the block above has removed the variable; if it were still set, the second half
  // would prove nothing.
  ASSERT_EQ(std::getenv("NOTIFY_SOCKET"), nullptr);
  KindService main(owner, nullptr, "main");
  main.SetStatus({NSquemot::kServiceRunning, NSquemot::kAcceptAll, 0, 0, 0, 0});
  EXPECT_TRUE(main.ReportStatus());
}

TEST(ServiceManagerNoticeSilenceTest, AFailedSendAnswersFalse) {
  test_support::TemporaryDirectory directory;
  const ConsoleModeScope console(false);
  // The folder exists but no socket is bound under this name, so the send itself fails.
  setenv("NOTIFY_SOCKET", (directory.path() + "/nobody-listens").c_str(), 1);
  ControlLogOwner owner;
  {
    KindService main(owner, nullptr, "main");
    EXPECT_FALSE(main.ReportStatus());
    EXPECT_FALSE(main.ReportStatus());  // still unsaid, so tried again
  }
  // Neither an absolute path nor an "@" name, so it is no usable address and the notice fails.
  setenv("NOTIFY_SOCKET", "relative/path", 1);
  NSquemot::ProcessServiceManagerNotice().ExpectMainServices({"vantorel"});
  EXPECT_FALSE(NSquemot::ProcessServiceManagerNotice().NotifyStopping());
  unsetenv("NOTIFY_SOCKET");
}

// A manager that stops reading fills its queue; later notices are lost
// within a bounded wait instead of holding the sender (a stop hung on one).
TEST(ServiceManagerNoticeSilenceTest, AManagerThatReadsNothingCannotHoldTheSender) {
  test_support::TemporaryDirectory directory;
  NotifySocket socket(directory.path(), false);
  ASSERT_TRUE(socket.bound());
  const char* address = std::getenv("NOTIFY_SOCKET");
  // The bound of 1000 ends the loop even if the queue never fills; the check for fewer than 1000
  // then reports it.
  int sent = 0;
  while (sent < 1000 && NSquemot::SendNotice(address, "STATUS=filling")) ++sent;
  EXPECT_GT(sent, 0);
  EXPECT_LT(sent, 1000);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(NSquemot::SendNotice(address, "STOPPING=1"));
  // The failed send may wait a while, but not for ever: ten seconds is a generous upper limit for
  // a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // Once the manager reads again, notices reach it.
  EXPECT_EQ(socket.Take().size(), static_cast<std::size_t>(sent));
  EXPECT_TRUE(NSquemot::SendNotice(address, "READY=1"));
  // Just this one: the notice that failed while the queue was full is not delivered late.
  EXPECT_EQ(socket.Take(), (Datagrams{"READY=1"}));
}

}  // namespace
}  // namespace vantorel
