/*
 * Checks how a ListeningSocket turns waiting connections into Socket objects and when it refuses
 * them. Clients connect over loopback, the listener accepts, and the result is judged by IsOpen
 * and AcceptHandShake. A failed or refused accept still answers an object, one without a handle,
 * so callers test IsOpen rather than the pointer.
 */
#include "foundation/net/listening_socket.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "socket_test_support.h"

namespace NSquemot {
namespace {

using test_support::FlagStopSignal;
using test_support::LoopbackListener;

// Differs from a plain Socket in its Kind alone, which is enough for AcceptHandShake to refuse it.
class TlsLikeSocket : public Socket {
 public:
  using Socket::Socket;
  int Kind() const override { return 2; }
};

TEST(ListeningSocket, AcceptedSocketInheritsStopSignalAndPeer) {
  FlagStopSignal stop;
  LoopbackListener loopback(&stop);
  auto client = loopback.ConnectClient();
  ASSERT_TRUE(client);
  auto accepted = loopback.listener.AcceptReady();
  ASSERT_TRUE(accepted->IsOpen());
  EXPECT_EQ(accepted->GetStopSignal(), &stop);
  sockaddr_in client_local{};
  ASSERT_TRUE(client->LocalAddress(&client_local));
  // The two ends must agree: the peer address of the accepted socket is the client's own local
  // address.
  EXPECT_EQ(accepted->PeerAddress().sin_port, client_local.sin_port);
  EXPECT_EQ(accepted->PeerAddress().sin_addr.s_addr, client_local.sin_addr.s_addr);
  EXPECT_TRUE(loopback.listener.AcceptHandShake(accepted.get()));
}

TEST(ListeningSocket, AcceptConditionRefusesBeforeHandingOut) {
  LoopbackListener loopback;
  struct Case {
    const char* name;
    bool admit;
  };
  for (const auto& c : {Case{"admitted", true}, Case{"refused", false}}) {
    SCOPED_TRACE(c.name);
    auto client = loopback.ConnectClient();
    ASSERT_TRUE(client);
    sockaddr_in seen{};
    struct Decision {
      bool admit;
      sockaddr_in* seen;
    } decision{c.admit, &seen};
    // The condition has no captures, so its state travels through the data pointer. It sees the
    // peer address in both cases, and its answer decides whether the accepted socket keeps a
    // handle.
    auto accepted = loopback.listener.AcceptReadyIf(
        [](const sockaddr_in& peer, void* data) {
          auto* d = static_cast<Decision*>(data);
          *d->seen = peer;
          return d->admit;
        },
        &decision);
    EXPECT_EQ(accepted->IsOpen(), c.admit);
    EXPECT_EQ(loopback.listener.AcceptHandShake(accepted.get()), c.admit);
    EXPECT_EQ(seen.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    if (!c.admit) {
      char byte;
      // The refused peer sees its connection end.
      EXPECT_LE(client->Read(&byte, 1, 8, 0), 0);
    }
  }
}

TEST(ListeningSocket, FailedAcceptAnswersASocketWithoutHandle) {
  FlagStopSignal stop;
  // It has a handle but was never told to listen, so accept fails with EINVAL, the number expected
  // in the error text.
  ListeningSocket never_listening(&stop);
  ASSERT_NE(never_listening.Handle(), -1);
  auto accepted = never_listening.Accept();
  ASSERT_NE(accepted, nullptr);
  EXPECT_FALSE(accepted->IsOpen());
  EXPECT_EQ(accepted->GetStopSignal(), &stop);
  EXPECT_EQ(std::string(never_listening.ErrorText(false)), "WSA: " + std::to_string(EINVAL) + "\n");
}

TEST(ListeningSocket, HandShakeRefusesNullClosedAndTlsSockets) {
  ListeningSocket listener(nullptr);
  Socket closed(nullptr);
  TlsLikeSocket tls(nullptr);
  // A real handle, so the refusal of tls cannot come from its being closed.
  const int handle = socket(AF_INET, SOCK_STREAM, 0);
  tls.Attach(handle, sockaddr_in{});
  EXPECT_FALSE(listener.AcceptHandShake(nullptr));
  EXPECT_FALSE(listener.AcceptHandShake(&closed));
  EXPECT_FALSE(listener.AcceptHandShake(&tls));
  EXPECT_TRUE(listener.LacksDefaultContext());
  EXPECT_FALSE(listener.IsSecure());
}

TEST(ListeningSocket, ErrorTextClearStartsANewText) {
  ListeningSocket listener(nullptr);
  // The text prints the current errno, so it is set before each call. Passing false appends a
  // line; true drops the earlier ones first.
  errno = 0;
  EXPECT_STREQ(listener.ErrorText(false), "WSA: 0\n");
  errno = 0;
  EXPECT_STREQ(listener.ErrorText(false), "WSA: 0\nWSA: 0\n");
  errno = EBADF;
  EXPECT_STREQ(listener.ErrorText(true), ("WSA: " + std::to_string(EBADF) + "\n").c_str());
}

}  // namespace
}  // namespace NSquemot
