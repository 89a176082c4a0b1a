// The SMTP probe of a new profile account against a listener on loopback:
// a greeting, a refusal, no listener and a name without an address, each
// with the connection-down bit and the log line it leaves.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mail/smtp/mail_account.h"
#include "mail_test_host.h"

namespace vantorel {
namespace {

// A listener on a free loopback port that answers one connection with
// `greeting` and keeps what the client sent until it closed.
class OneShotSmtpServer {
 public:
  explicit OneShotSmtpServer(std::string greeting) : greeting_(std::move(greeting)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no listener";
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      const int peer = ::accept(listener_, nullptr, nullptr);
      if (peer < 0) return;
      (void)::send(peer, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
      char buffer[256];
      ssize_t read = 0;
      while ((read = ::recv(peer, buffer, sizeof(buffer), 0)) > 0) received_.append(buffer, static_cast<size_t>(read));
      ::close(peer);
    });
  }
  ~OneShotSmtpServer() {
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  OneShotSmtpServer(const OneShotSmtpServer&) = delete;
  OneShotSmtpServer& operator=(const OneShotSmtpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // What the client sent; call once it has closed.
  std::string Received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  std::string greeting_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::string received_;
};

// A loopback port nothing listens on.
std::uint16_t ClosedPort() {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  (void)::bind(probe, reinterpret_cast<sockaddr*>(&address), length);
  (void)::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

TEST(SmtpProbeTest, TheProbeMarksTheServerReachedOrDownAndLogsWhy) {
  struct Case {
    const char* name;
    std::optional<std::string> greeting;  // none: nothing listens
    std::u16string server;
    bool reached;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"a greeting", "220 smtp.example.test ready\r\n", u"127.0.0.1", true, {}},
      {"a refusal", "554 go away\r\n", u"127.0.0.1", false, {"1021206 Office"}},
      {"nothing listens", std::nullopt, u"127.0.0.1", false, {"1021206 Office"}},
      {"no address", std::nullopt, u"nowhere.invalid", false, {"1021207 Office(nowhere.invalid)"}},
      {"no server", std::nullopt, u"", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<OneShotSmtpServer> server;
    if (c.greeting) server.emplace(*c.greeting);
    mail_test::TestMailHost host;
    MailProfileRow profile;
    profile.pdk = 3;
    profile.hdr_prfnm = u"Office";
    profile.smtp_srvr = c.server;
    profile.smtp_port = server ? server->port() : ClosedPort();
    MailAccount account(&host, profile, {}, &host.log);
    // A bit left from an earlier failure goes with a success.
    account.SetOptionByte(kSmtpConnectionDown);

    EXPECT_EQ(account.ProbeSmtp(), c.reached);
    // Without a server nothing is probed and the byte stays as it was.
    EXPECT_EQ((account.option_byte() & kSmtpConnectionDown) == 0, c.reached && !c.server.empty());
    EXPECT_EQ(host.log.lines, c.logged);
    if (server && c.reached) {
      EXPECT_EQ(server->Received(), "QUIT\r\n");
    }
  }
}

}  // namespace
}  // namespace vantorel
