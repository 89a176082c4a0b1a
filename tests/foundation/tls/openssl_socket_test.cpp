#include "foundation/tls/openssl_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "foundation/net/start_tls_socket.h"
#include "foundation/tls/tls_listening_socket.h"
#include "tls_test_support.h"

namespace NSquemot {
namespace {

using namespace std::chrono_literals;
using test_support::TestContextProvider;
using test_support::TestPki;
using Clock = std::chrono::steady_clock;

// A client and an accepted server socket of our own, both in TLS, over
// loopback.
class TlsPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_OPENSSL_TOOL();
    test_support::InitTlsForTests();
    ASSERT_TRUE(pki_.Ok());
    setenv("SSL_CERT_FILE", pki_.CaFile().c_str(), 1);
    provider_.SetDefault(provider_.AddHost("a.test", pki_, "a"));
    address_ = test_support::BindLoopback(listener_.Handle());
    ASSERT_EQ(listen(listener_.Handle(), 6), 0);
  }
  void TearDown() override { unsetenv("SSL_CERT_FILE"); }

  // Connects the client in plain text and accepts the server side without
  // a handshake.
  void ConnectPlain() {
    ASSERT_TRUE(client_.Connect(address_, 8));
    ASSERT_TRUE(test_support::WaitForConnection(listener_.Handle(), 5s));
    server_ = listener_.Accept();
    ASSERT_TRUE(server_ && server_->IsOpen());
  }

  // Both handshakes, the server's on its own thread.
  void ShakeHands() {
    bool server_ok = false;
    std::thread server([&] { server_ok = listener_.AcceptHandShake(server_.get()); });
    client_.SetServerName("a.test");
    const bool client_ok = client_.HandShake();
    server.join();
    ASSERT_TRUE(client_ok) << client_.ErrorText(true);
    ASSERT_TRUE(server_ok);
  }

  void Send(Socket& socket, const std::string& text) {
    ASSERT_EQ(socket.Write(text.data(), static_cast<int>(text.size())), static_cast<int>(text.size()));
  }

  TestPki pki_;
  TestContextProvider provider_;
  TlsListeningSocket listener_{nullptr, &provider_};
  sockaddr_in address_{};
  StartTlsSocket client_{nullptr};
  std::unique_ptr<Socket> server_;
};

TEST_F(TlsPairTest, PlainTextBeforeTheHandShakeThenTls) {
  ConnectPlain();
  // A STARTTLS-like exchange: greeting and request in plain text.
  Socket& server_plain = *server_;
  ASSERT_EQ(server_plain.Socket::Write("220 ready\r\n", 11), 11);
  char buffer[64];
  ASSERT_EQ(client_.Read(buffer, sizeof buffer, 8, 0), 11);
  EXPECT_EQ(std::string(buffer, 11), "220 ready\r\n");
  Send(client_, "STARTTLS\r\n");
  ASSERT_EQ(server_plain.Socket::Read(buffer, sizeof buffer, 8, 0), 10);

  ShakeHands();
  EXPECT_TRUE(client_.IsSecure());
  Send(client_, "secret");
  ASSERT_EQ(server_->Read(buffer, sizeof buffer, 8, 0), 6);
  EXPECT_EQ(std::string(buffer, 6), "secret");
}

TEST_F(TlsPairTest, LargeWriteArrivesWhole) {
  ConnectPlain();
  ShakeHands();
  std::string block(std::size_t{100} * 1024, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + i / 251);
  int written = 0;
  std::thread writer([&] { written = client_.Write(block.data(), static_cast<int>(block.size())); });
  std::string received;
  char buffer[8192];
  while (received.size() < block.size()) {
    const int count = server_->Read(buffer, sizeof buffer, 40, 0);
    if (count <= 0) break;
    received.append(buffer, count);
  }
  writer.join();
  EXPECT_EQ(written, static_cast<int>(block.size()));
  EXPECT_TRUE(received == block);
}

TEST_F(TlsPairTest, BytesHeldInsideTheSessionAreReadWithoutWaiting) {
  ConnectPlain();
  ShakeHands();
  Send(client_, "abcdef");  // one record
  char buffer[16];
  ASSERT_EQ(server_->Read(buffer, 3, 8, 0), 3);
  // The rest is decrypted already; the socket itself has nothing to read.
  const auto start = Clock::now();
  ASSERT_EQ(server_->Read(buffer, sizeof buffer, 1, 0), 3);
  EXPECT_LT(Clock::now() - start, 100ms);
  EXPECT_EQ(std::string(buffer, 3), "def");
  // With nothing held and nothing arriving, one poll ends in a time-out.
  EXPECT_EQ(server_->Read(buffer, sizeof buffer, 1, 0), -2);
}

TEST_F(TlsPairTest, CloseForReuseAfterAFatalErrorSkipsTheShutdown) {
  ConnectPlain();
  ShakeHands();
  // Bytes that are no TLS record make the server's session fail fatally.
  const char garbage[] = "this is not a TLS record at all";
  ASSERT_GT(send(client_.Handle(), garbage, sizeof garbage, MSG_NOSIGNAL), 0);
  char buffer[64];
  EXPECT_EQ(server_->Read(buffer, sizeof buffer, 8, 0), -1);
  // A shutdown here would be refused by OpenSSL and make the answer false.
  EXPECT_TRUE(server_->CloseForReuse());
  EXPECT_FALSE(server_->IsOpen());
  EXPECT_FALSE(server_->IsSecure());
}

TEST_F(TlsPairTest, CleanCloseReachesThePeer) {
  ConnectPlain();
  ShakeHands();
  EXPECT_TRUE(client_.CloseForReuse());
  char buffer[16];
  EXPECT_EQ(server_->Read(buffer, sizeof buffer, 8, 0), 0);
  (void)server_->CloseForReuse();  // the peer has gone, so its own shutdown may be refused
  EXPECT_FALSE(server_->IsOpen());
}

TEST_F(TlsPairTest, ErrorTextNamesTheOperationTheTlsErrorAndTheConnection) {
  ConnectPlain();
  // The client expects another name than the server's certificate holds.
  bool server_ok = true;
  std::thread server([&] { server_ok = listener_.AcceptHandShake(server_.get()); });
  client_.SetServerName("b.test");
  EXPECT_FALSE(client_.HandShake());
  server.join();
  EXPECT_FALSE(server_ok);
  const std::string text = client_.ErrorText(true);
  const std::regex format(
      "Function: HandShake, SSLError: -?[0-9]+ => 1\\(error:[0-9A-F]+:[^\n]*\\), State: [^\n]+\n"
      "Error: error:[0-9A-F]+:SSL routines::certificate verify failed\n"
      "127\\.0\\.0\\.1:[0-9]+<=>127\\.0\\.0\\.1:[0-9]+ WSA: -?[0-9]+\n");
  EXPECT_TRUE(std::regex_match(text, format)) << text;
  // Without clear the next description is appended.
  const std::string twice = client_.ErrorText(false);
  EXPECT_EQ(twice.rfind(text, 0), 0u);
  EXPECT_GT(twice.size(), text.size());
}

}  // namespace
}  // namespace NSquemot
