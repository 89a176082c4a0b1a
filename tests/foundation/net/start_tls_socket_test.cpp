#include "foundation/net/start_tls_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "tls_test_support.h"

namespace NSquemot {
namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::TestPki;

// An `openssl s_server` that sends back every line it receives reversed.
class ReversingServer {
 public:
  ReversingServer(const TestPki& pki, const std::string& leaf)
      : port_(test_support::FreeLoopbackPort()),
        process_({pki.Tool(), "s_server", "-accept", "127.0.0.1:" + std::to_string(port_), "-cert",
                  pki.Certificate(leaf), "-key", pki.Key(leaf), "-rev", "-quiet"},
                 pki.Path("s_server.log")) {}

  bool Ready() { return process_.Started() && test_support::WaitForListener(port_, 10s); }
  sockaddr_in Address() const { return test_support::LoopbackAddress(htons(static_cast<std::uint16_t>(port_))); }

 private:
  int port_;
  ChildProcess process_;
};

class StartTlsSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_OPENSSL_TOOL();
    test_support::InitTlsForTests();
    ASSERT_TRUE(pki_.Ok());
    // The test CA stands in for the system store.
    setenv("SSL_CERT_FILE", pki_.CaFile().c_str(), 1);
  }
  void TearDown() override { unsetenv("SSL_CERT_FILE"); }

  // Sends a line through TLS and expects it back reversed.
  static void ExpectReversedEcho(StartTlsSocket& client, const std::string& line) {
    const std::string sent = line + "\n";
    ASSERT_EQ(client.Write(sent.data(), static_cast<int>(sent.size())), static_cast<int>(sent.size()));
    char buffer[128];
    std::string received;
    while (received.find('\n') == std::string::npos) {
      const int count = client.Read(buffer, sizeof buffer, 40, 0);
      ASSERT_GT(count, 0);
      received.append(buffer, count);
    }
    EXPECT_EQ(received, std::string(line.rbegin(), line.rend()) + "\n");
  }

  TestPki pki_;
};

TEST_F(StartTlsSocketTest, VerifiesTheServerAgainstItsNameOrAddress) {
  struct Case {
    const char* leaf;
    const char* server_name;  // empty: none, the peer address is checked
    bool connects;
  };
  const Case cases[] = {
      {"a", "a.test", true},     {"a", "b.test", false},  // certificate for another name
      {"self", "a.test", false},                          // not issued by a trusted CA
      {"ip", "", true},                                   // certificate for the address connected to
      {"a", "", false},                                   // no name, and not issued for the address
      {"ip", "127.0.0.1", true},                          // an address given as name is checked as one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.leaf) + " as " + c.server_name);
    ReversingServer server(pki_, c.leaf);
    ASSERT_TRUE(server.Ready());
    StartTlsSocket client(nullptr);
    ASSERT_TRUE(client.Connect(server.Address(), 8));
    EXPECT_FALSE(client.IsSecure());
    client.SetServerName(c.server_name);
    EXPECT_EQ(client.HandShake(), c.connects) << client.ErrorText(true);
    if (c.connects) ExpectReversedEcho(client, "hello");
    // The answer also tells whether the peer was still there for both
    // socket shutdowns, which depends on timing here.
    (void)client.CloseForReuse();
    EXPECT_FALSE(client.IsOpen());
    EXPECT_FALSE(client.IsSecure());
  }
}

TEST_F(StartTlsSocketTest, ShakesHandsAgainAfterCloseForReuseWithTheSameContext) {
  ReversingServer server(pki_, "a");
  ASSERT_TRUE(server.Ready());
  StartTlsSocket client(nullptr);
  SSL_CTX* first_context = nullptr;
  for (const char* line : {"first", "second"}) {
    SCOPED_TRACE(line);
    ASSERT_TRUE(client.Connect(server.Address(), 8));
    client.SetServerName("a.test");
    ASSERT_TRUE(client.HandShake()) << client.ErrorText(true);
    if (first_context == nullptr) first_context = client.Context();
    EXPECT_EQ(client.Context(), first_context);
    ExpectReversedEcho(client, line);
    (void)client.CloseForReuse();  // answers whether the peer was still there: timing
    EXPECT_FALSE(client.IsOpen());
    EXPECT_TRUE(client.ServerName().empty());
    EXPECT_NE(client.Context(), nullptr);
  }
  (void)client.Close();  // unconnected already: only the context goes
  EXPECT_EQ(client.Context(), nullptr);
}

TEST_F(StartTlsSocketTest, HandShakeNeedsAHandleAndANameOrAnAddress) {
  StartTlsSocket unconnected(nullptr);
  EXPECT_FALSE(unconnected.HandShake());
  EXPECT_EQ(unconnected.Session(), nullptr);
  EXPECT_EQ(unconnected.Context(), nullptr);

  // A connected handle whose peer address is unknown, and no name.
  ReversingServer server(pki_, "ip");
  ASSERT_TRUE(server.Ready());
  Socket plain(nullptr);
  ASSERT_TRUE(plain.Connect(server.Address(), 8));
  StartTlsSocket anonymous(nullptr);
  anonymous.Attach(plain.Handle(), sockaddr_in{});
  plain.Reset();
  EXPECT_FALSE(anonymous.HandShake());
}

}  // namespace
}  // namespace NSquemot
