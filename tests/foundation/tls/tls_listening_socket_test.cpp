/*
 * Drives a TlsListeningSocket over loopback, mostly with the openssl tool's s_client as peer, to
 * check certificate choice by server name, ALPN answers, the minimum version, refused sockets and
 * the handshake deadline. The fixture fills a provider with two contexts and starts listening
 * before a client runs. RunClient then serves one connection on a thread while the child process
 * connects, and joins both views of the handshake in one Outcome.
 */
#include "foundation/tls/tls_listening_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/net/start_tls_socket.h"
#include "tls_test_support.h"

namespace NSquemot {
namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::TestContextProvider;
using test_support::TestPki;

// What the server saw of one s_client run.
struct Outcome {
  int exit_code = -1;
  std::string output;
  // Written by the server thread, as are the members after it; they keep these defaults when no
  // connection arrives or the handshake fails.
  bool accepted = false;
  std::string alpn;
  SSL_CTX* context = nullptr;
};

class TlsListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The macro returns from SetUp only, but GoogleTest leaves out the test body after a skip or a
    // fatal failure there, so the tests need no check of their own.
    REQUIRE_OPENSSL_TOOL();
    test_support::InitTlsForTests();
    ASSERT_TRUE(pki_.Ok());
    context_a_ = provider_.AddHost("a.test", pki_, "a");
    // b.test's context comes from files, with the callbacks installed after.
    const std::string chain = pki_.Certificate("b");
    const std::string key = pki_.Key("b");
    SslContextRef from_files = CreateTlsContextFromFiles({nullptr, chain.c_str(), key.c_str()}, TLS_server_method());
    ASSERT_TRUE(from_files && InstallTlsServerCallbacks(&provider_, from_files.get()));
    context_b_ = provider_.Add("b.test", std::move(from_files));
    ASSERT_TRUE(context_a_ && context_b_);
    provider_.SetDefault(context_a_);
    address_ = test_support::BindLoopback(listener_.Handle());
    // From here on the kernel completes connections by itself, so a client may connect before the
    // server thread starts to wait.
    ASSERT_EQ(listen(listener_.Handle(), 6), 0);
  }

  // Runs s_client with `arguments` while the listener serves one connection.
  Outcome RunClient(const std::vector<std::string>& arguments) {
    Outcome outcome;
    // The thread fills `outcome` by reference while this function sets exit_code and output. They
    // touch different members, and the join comes before the return.
    std::thread server([&] {
      // The wait is bounded so that the join below ends even when the client never connects.
      if (!test_support::WaitForConnection(listener_.Handle(), 10s)) return;
      std::unique_ptr<Socket> socket = listener_.AcceptReady();
      if (!socket) return;
      auto* tls = dynamic_cast<OpenSSLSocket*>(socket.get());
      outcome.accepted = tls != nullptr && tls->IsSecure();
      const unsigned char* protocol = nullptr;
      unsigned length = 0;
      SSL_get0_alpn_selected(tls->Session(), &protocol, &length);
      outcome.alpn.assign(reinterpret_cast<const char*>(protocol), length);
      outcome.context = SSL_get_SSL_CTX(tls->Session());
      char buffer[256];
      // Keeps the connection open until the client is done. The child's standard input is
      // /dev/null, so s_client meets the end of its input, closes, and the read stops the loop.
      while (socket->Read(buffer, sizeof buffer, 40, 0) > 0) {
      }
    });
    std::vector<std::string> command = {pki_.Tool(), "s_client", "-connect",
                                        "127.0.0.1:" + std::to_string(ntohs(address_.sin_port))};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildProcess client(command, pki_.Path("s_client.log"));
    outcome.exit_code = client.Started() ? client.WaitExit(20s) : -1;
    // Read after the child has ended or been killed, so the log is complete.
    outcome.output = client.Output();
    server.join();
    return outcome;
  }

  TestPki pki_;
  TestContextProvider provider_;
  // Both raw pointers are borrowed: the provider's map owns the contexts, and Add returns the
  // pointer only for later use.
  SSL_CTX* context_a_ = nullptr;
  SSL_CTX* context_b_ = nullptr;
  // Declared after provider_ so that it is destroyed first, since it keeps a pointer to the
  // provider.
  TlsListeningSocket listener_{nullptr, &provider_};
  sockaddr_in address_{};
};

TEST_F(TlsListenerTest, ServesTheCertificateOfTheNameTheClientSent) {
  struct Case {
    std::vector<std::string> arguments;
    const char* subject;
    bool warning_alert;
  };
  const Case cases[] = {
      {{"-servername", "b.test", "-tls1_2"}, "subject=CN = b.test", false},
      {{"-servername", "b.test", "-tls1_3"}, "subject=CN = b.test", false},
      {{"-servername", "a.test", "-tls1_3"}, "subject=CN = a.test", false},
      {{"-noservername"}, "subject=CN = a.test", false},
      // An unknown name is served with the default context after a warning.
      {{"-servername", "unknown.test", "-tls1_2"}, "subject=CN = a.test", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments.back());
    std::vector<std::string> arguments = c.arguments;
    // With the test CA given, the return code 0 checked below proves the chain; s_client would
    // exit with 0 even if verification failed. The -msg option prints the alerts, which the
    // warning check searches for.
    arguments.insert(arguments.end(), {"-CAfile", pki_.CaFile(), "-msg"});
    const Outcome outcome = RunClient(arguments);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
    EXPECT_TRUE(outcome.accepted);
    EXPECT_NE(outcome.output.find(c.subject), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("Verify return code: 0 (ok)"), std::string::npos);
    EXPECT_EQ(outcome.output.find("warning unrecognized_name") != std::string::npos, c.warning_alert) << outcome.output;
  }
}

TEST_F(TlsListenerTest, AnswersAlpnOnlyForAnAcceptedProtocol) {
  struct Case {
    const char* offered;
    const char* selected;  // empty: no ALPN answer, the handshake goes on
  };
  // The provider takes "http/1.1" alone. For "h2,http/1.1" the first offer is turned down and the
  // second chosen, so the client's order does not decide.
  const Case cases[] = {{"h2", ""}, {"http/1.1", "http/1.1"}, {"h2,http/1.1", "http/1.1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offered);
    const Outcome outcome = RunClient({"-servername", "a.test", "-alpn", c.offered});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
    EXPECT_TRUE(outcome.accepted);
    EXPECT_EQ(outcome.alpn, c.selected);
    const std::string expected =
        *c.selected != '\0' ? std::string("ALPN protocol: ") + c.selected : "No ALPN negotiated";
    EXPECT_NE(outcome.output.find(expected), std::string::npos) << outcome.output;
  }
}

TEST_F(TlsListenerTest, MinimumVersionHoldsWithTheSecurityLevelLowered) {
  // Level 0 would let OpenSSL itself negotiate TLS 1.1; the minimum is ours.
  SSL_CTX_set_security_level(context_a_, 0);
  SSL_CTX_set_security_level(context_b_, 0);
  struct Case {
    const char* version;
    bool accepted;
  };
  for (const Case& c : {Case{"-tls1_1", false}, Case{"-tls1_2", true}}) {
    SCOPED_TRACE(c.version);
    // The client's level is lowered too; otherwise its own library could decline TLS 1.1 and the
    // refusal would not come from the server.
    const Outcome outcome = RunClient({"-servername", "a.test", c.version, "-cipher", "DEFAULT:@SECLEVEL=0"});
    EXPECT_EQ(outcome.accepted, c.accepted) << outcome.output;
    EXPECT_EQ(outcome.exit_code == 0, c.accepted) << outcome.output;
    EXPECT_EQ(outcome.output.find("alert protocol version") != std::string::npos, !c.accepted) << outcome.output;
  }
}

// The first four calls go to a listener that has its default context, so the socket is the reason
// for each refusal. The last one passes a socket of the right kind with a handle, which leaves the
// missing default context as the reason.
TEST_F(TlsListenerTest, ServerHandShakeRefusesWrongSocketsAndAMissingDefaultContext) {
  const int plain_handle = socket(AF_INET, SOCK_STREAM, 0);
  const int client_kind_handle = socket(AF_INET, SOCK_STREAM, 0);
  const int server_kind_handle = socket(AF_INET, SOCK_STREAM, 0);
  Socket plain(nullptr);
  plain.Attach(plain_handle, sockaddr_in{});
  StartTlsSocket client_kind(nullptr);
  client_kind.Attach(client_kind_handle, sockaddr_in{});
  OpenSSLSocket without_handle(nullptr);
  OpenSSLSocket server_kind(nullptr);
  server_kind.Attach(server_kind_handle, sockaddr_in{});

  EXPECT_FALSE(listener_.AcceptHandShake(nullptr));
  EXPECT_FALSE(listener_.AcceptHandShake(&plain));
  EXPECT_FALSE(listener_.AcceptHandShake(&client_kind));
  EXPECT_FALSE(listener_.AcceptHandShake(&without_handle));
  EXPECT_FALSE(client_kind.IsSecure());

  TestContextProvider empty_provider;
  TlsListeningSocket without_default(nullptr, &empty_provider);
  EXPECT_TRUE(without_default.LacksDefaultContext());
  EXPECT_FALSE(without_default.AcceptHandShake(&server_kind));
  EXPECT_FALSE(server_kind.IsSecure());
  EXPECT_FALSE(listener_.LacksDefaultContext());
  EXPECT_TRUE(listener_.IsSecure());
}

TEST_F(TlsListenerTest, AClientThatStallsMidHandShakeIsDroppedAtTheDeadline) {
  EXPECT_EQ(listener_.HandShakeDeadline(), 20s);
  // Shortened from the 20 s default so that the test ends soon.
  listener_.SetHandShakeDeadline(1s);
  Socket client(nullptr);
  ASSERT_TRUE(client.Connect(address_, 4));
  // The first bytes of a ClientHello record, then nothing more.
  const char partial_hello[] = {0x16, 0x03, 0x01};
  // A record header has five bytes. These three give type and version but no length, so the server
  // has to wait for more, and the client stays open so that no disconnect ends the wait.
  ASSERT_EQ(client.Write(partial_hello, sizeof partial_hello), 3);
  ASSERT_TRUE(test_support::WaitForConnection(listener_.Handle(), 5s));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(listener_.AcceptReady(), nullptr);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The lower bound, with 100 ms of slack, shows that the listener waited instead of failing at
  // once on the partial input; the upper bound shows that it used the 1 s set above and not the
  // default.
  EXPECT_GE(elapsed, 900ms);
  EXPECT_LT(elapsed, 5s);
}

}  // namespace
}  // namespace NSquemot
