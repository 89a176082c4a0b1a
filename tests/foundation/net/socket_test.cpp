/*
 * Checks Socket over real loopback connections: reading, writing, waiting, connecting, error texts
 * and closing. Waits are counted in polls, and Read answers a byte count, 0 when the peer has
 * closed, -1 when stopped and -2 when its polls run out. Read tests run both with polling and with
 * ReceiveInSlices, which must give the same answers. Several tests measure elapsed time, because
 * returning promptly or waiting long enough is part of the behaviour.
 */
#include "foundation/net/socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "socket_test_support.h"

namespace NSquemot {
namespace {

using namespace std::chrono_literals;
using test_support::ConnectedPair;
using test_support::FlagStopSignal;
using test_support::LoopbackListener;
using Clock = std::chrono::steady_clock;

std::chrono::milliseconds ElapsedSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Gives a test a listener and one connected pair. pair_ is declared after loopback_, so its
// sockets are destroyed before the listener.
class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pair_ = test_support::Connect(loopback_);
    ASSERT_TRUE(pair_.client && pair_.server && pair_.server->IsOpen());
  }

  // ASSERT needs a function returning void, and it leaves only this helper; the calling test goes
  // on.
  void Send(Socket& socket, const std::string& text) {
    ASSERT_EQ(socket.Write(text.data(), static_cast<int>(text.size())), static_cast<int>(text.size()));
  }

  LoopbackListener loopback_;
  ConnectedPair pair_;
};

// Reads poll before each receive, or (ReceiveInSlices) wait inside the
// receive one poll slice at a time; both answer alike.
constexpr bool kReadModes[] = {false, true};

TEST_F(SocketTest, ReadAnswersCountTimeOutOrClose) {
  for (const bool slices : kReadModes) {
    SCOPED_TRACE(slices ? "in slices" : "polling");
    // A fresh pair for each mode, since the mode is set on the socket and the client is closed at
    // the end.
    auto pair = test_support::Connect(loopback_);
    ASSERT_TRUE(pair.client && pair.server && pair.server->IsOpen());
    if (slices) {
      ASSERT_TRUE(pair.server->ReceiveInSlices());
    }
    char buffer[64];
    // No polls: nothing is read, even though data waits.
    Send(*pair.client, "hello");
    // Data is known to be waiting, so the -2 that follows comes from allowing zero polls; the next
    // Read still gets all five bytes.
    ASSERT_TRUE(pair.server->WaitReadable(1000));
    EXPECT_EQ(pair.server->Read(buffer, sizeof buffer, 0, 0), -2);
    EXPECT_EQ(pair.server->Read(buffer, sizeof buffer, 1, 0), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");

    // Nothing arrives within one poll.
    const auto start = Clock::now();
    EXPECT_EQ(pair.server->Read(buffer, sizeof buffer, 1, 0), -2);
    EXPECT_GE(ElapsedSince(start), 200ms);

    // The peer closes: readable, and recv answers 0.
    EXPECT_TRUE(pair.client->Close());
    // Four polls leave time for the close to arrive.
    EXPECT_EQ(pair.server->Read(buffer, sizeof buffer, 4, 0), 0);
  }
}

TEST_F(SocketTest, ReadWithExtraPollsJoinsTwoPieces) {
  struct Case {
    const char* name;
    bool second_piece_arrives;
    int expected;
  };
  const Case cases[] = {{"second piece in time", true, 7}, {"no second piece", false, 3}};
  for (const bool slices : kReadModes) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (slices ? ", in slices" : ", polling"));
      auto pair = test_support::Connect(loopback_);
      ASSERT_TRUE(pair.client && pair.server->IsOpen());
      if (slices) {
        ASSERT_TRUE(pair.server->ReceiveInSlices());
      }
      std::thread peer([&] {
        Send(*pair.client, "abc");
        // The gap keeps the pieces apart: the first Read step gets 3 bytes, and the two extra
        // polls pick up 4 more, 7 in total. Without a second piece the 3 bytes are answered, not a
        // time-out.
        std::this_thread::sleep_for(100ms);
        if (c.second_piece_arrives) Send(*pair.client, "defg");
      });
      // Wait until the first piece alone is there, so that two recv calls are needed.
      ASSERT_TRUE(pair.server->WaitReadable(1000));
      char buffer[64] = {};
      EXPECT_EQ(pair.server->Read(buffer, sizeof buffer, 4, 2), c.expected);
      EXPECT_EQ(std::string(buffer, c.expected), std::string("abcdefg", c.expected));
      peer.join();
    }
  }
}

TEST(SocketStop, StopSignalEndsReadAndConnectAtOnce) {
  for (const bool slices : kReadModes) {
    SCOPED_TRACE(slices ? "in slices" : "polling");
    FlagStopSignal stop;
    LoopbackListener loopback(&stop);
    auto pair = test_support::Connect(loopback);
    ASSERT_TRUE(pair.server && pair.server->IsOpen());
    ASSERT_EQ(pair.server->GetStopSignal(), &stop);
    if (slices) {
      ASSERT_TRUE(pair.server->ReceiveInSlices());
    }
    char buffer[8];
    // A stop set while a read waits ends it within its slice.
    std::thread stopper([&] {
      std::this_thread::sleep_for(100ms);
      stop.set = true;
    });
    const auto start = Clock::now();
    // Forty polls of at least 200 ms would last 8 seconds or more; ending within 600 ms shows that
    // the stop set after 100 ms cut the wait short.
    EXPECT_EQ(pair.server->Read(buffer, sizeof buffer, 40, 0), -1);
    EXPECT_LT(ElapsedSince(start), 600ms);
    stopper.join();
    // The stop is already set here, so Connect must fail although the listener would accept.
    Socket client(&stop);
    EXPECT_FALSE(client.Connect(loopback.address, 40));
  }
}

TEST_F(SocketTest, WriteSendsEverythingAndFailsOnClosedPeer) {
  std::vector<char> data(4 << 20);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
  std::vector<char> received;
  // The reader has to run alongside the writer: 4 MiB can exceed what the kernel buffers, and
  // Write would then wait for space. Its loop ends with the 0 read after the client closes.
  std::thread reader([&] {
    char buffer[65536];
    int count;
    while ((count = pair_.server->Read(buffer, sizeof buffer, 40, 0)) > 0) {
      received.insert(received.end(), buffer, buffer + count);
    }
  });
  EXPECT_EQ(pair_.client->Write(data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
  EXPECT_TRUE(pair_.client->Close());
  reader.join();
  EXPECT_TRUE(received == data);

  // The peer has gone: a write fails instead of raising SIGPIPE.
  auto pair = test_support::Connect(loopback_);
  EXPECT_TRUE(pair.server->Close());
  int result = 0;
  // The first writes may still succeed, because the kernel takes the data before it learns that
  // the peer is gone.
  for (int attempt = 0; attempt < 50 && result != -1; ++attempt) {
    result = pair.client->Write(data.data(), 65536);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(result, -1);
}

TEST_F(SocketTest, WaitReportsTheAskedConditions) {
  // The flags ask for readable, writable and exception in that order, and conditions not asked for
  // are not reported. An idle connection is writable and nothing else.
  EXPECT_EQ(pair_.server->Wait(true, false, true, 0), 0);
  EXPECT_EQ(pair_.server->Wait(true, true, true, 0), kWaitWritable);
  EXPECT_TRUE(pair_.server->WaitWritable(0));
  EXPECT_FALSE(pair_.server->WaitReadable(0));
  EXPECT_FALSE(pair_.server->WaitException(0));

  EXPECT_TRUE(pair_.client->Close());
  // A closed peer counts as readable, since a read would answer 0 at once.
  const std::uint8_t bits = pair_.server->Wait(true, false, true, 1000);
  EXPECT_TRUE(bits & kWaitReadable);
  EXPECT_FALSE(bits & kWaitWritable);
}

TEST_F(SocketTest, ErrorTextAppendsOneLinePerCall) {
  const std::regex line(R"(127\.0\.0\.1:(\d+)<=>127\.0\.0\.1:(\d+) WSA: -?\d+\n)");
  std::string first = pair_.client->ErrorText(false);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(first, match, line)) << first;
  // The text shows the local address first and the peer second; from the client's side the second
  // port is the listener's.
  EXPECT_EQ(std::stoi(match[2]), ntohs(loopback_.address.sin_port));
  EXPECT_EQ(std::stoi(match[1]), ntohs(pair_.server->PeerAddress().sin_port));

  const std::string twice = pair_.client->ErrorText(false);
  EXPECT_EQ(twice.size(), 2 * first.size());
  EXPECT_EQ(std::string(pair_.client->ErrorText(true)).size(), first.size());

  // Without a handle the addresses print as zeros and the error is EBADF.
  Socket unconnected(nullptr);
  EXPECT_STREQ(unconnected.ErrorText(false), ("0.0.0.0:0<=>0.0.0.0:0 WSA: " + std::to_string(EBADF) + "\n").c_str());
}

TEST(SocketConnect, RefusedUnreachableAndZeroAddresses) {
  // A port that is bound but not listening refuses at once.
  const int bound = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in not_listening = test_support::BindLoopback(bound);
  Socket refused(nullptr);
  auto start = Clock::now();
  EXPECT_FALSE(refused.Connect(not_listening, 8));
  EXPECT_LT(ElapsedSince(start), 200ms);
  close(bound);

  // An all-zero address is refused and the stored address stays.
  EXPECT_FALSE(refused.Connect(sockaddr_in{}, 8));
  // refused still holds the address of its earlier attempt, while never_set below gets neither an
  // address nor a handle.
  EXPECT_EQ(std::memcmp(&refused.PeerAddress(), &not_listening, sizeof not_listening), 0);
  Socket never_set(nullptr);
  EXPECT_FALSE(never_set.Connect(sockaddr_in{}, 8));
  EXPECT_FALSE(never_set.HasPeerAddress());
  EXPECT_FALSE(never_set.IsOpen());
}

TEST(SocketConnect, FullBacklogTimesOutAfterItsPolls) {
  LoopbackListener loopback(nullptr, 0);
  // Fill the accept queue; the listener never accepts, so further SYNs are dropped.
  std::vector<std::unique_ptr<Socket>> queued;
  bool full = false;
  for (int i = 0; i < 8 && !full; ++i) {
    auto client = std::make_unique<Socket>(nullptr);
    full = !client->Connect(loopback.address, 1);
    queued.push_back(std::move(client));
  }
  ASSERT_TRUE(full);
  Socket late(nullptr);
  const auto start = Clock::now();
  EXPECT_FALSE(late.Connect(loopback.address, 2));
  // Two polls have to be waited out in full before Connect gives up.
  EXPECT_GE(ElapsedSince(start), 450ms);
  EXPECT_TRUE(late.IsOpen());  // the caller closes it
  FlagStopSignal stop;
  stop.set = true;
  Socket stopped(&stop);
  const auto stopped_start = Clock::now();
  EXPECT_FALSE(stopped.Connect(loopback.address, 40));
  EXPECT_LT(ElapsedSince(stopped_start), 200ms);
}

TEST_F(SocketTest, AddressesOfAConnectedSocket) {
  EXPECT_TRUE(pair_.client->HasPeerAddress());
  EXPECT_EQ(pair_.client->LocalIPv4(), htonl(INADDR_LOOPBACK));
  sockaddr_in local{};
  ASSERT_TRUE(pair_.client->LocalAddress(&local));
  // The accepted socket's peer is the client's local address.
  EXPECT_EQ(local.sin_port, pair_.server->PeerAddress().sin_port);
  EXPECT_EQ(pair_.client->BlockSize(), 32768);
  EXPECT_EQ(pair_.client->Kind(), 0);
  EXPECT_FALSE(pair_.client->IsSecure());

  Socket unconnected(nullptr);
  EXPECT_EQ(unconnected.LocalIPv4(), 0u);
  // Reset drops the handle and the stored peer address together.
  pair_.client->Reset();
  EXPECT_FALSE(pair_.client->IsOpen());
  EXPECT_FALSE(pair_.client->HasPeerAddress());
}

TEST(SocketClose, WithoutHandleClosesOnlyTheEvent) {
  Socket socket(nullptr);
  const int event = eventfd(0, EFD_CLOEXEC);
  // The socket now owns the event: Close closes it, as the failing fcntl shows, and stores -1, so
  // a second Close has nothing left to close.
  socket.SetEventHandle(event);
  EXPECT_TRUE(socket.Close());
  EXPECT_EQ(socket.EventHandle(), -1);
  EXPECT_EQ(fcntl(event, F_GETFD), -1);
  EXPECT_TRUE(socket.Close());
}

TEST_F(SocketTest, CloseDoesNotWaitForAPeerThatKeepsSending) {
  std::atomic<bool> sending{true};
  std::thread flooder([&] {
    std::vector<char> chunk(16384, 'x');
    // Ends when a write fails after the server closes, or when the flag is cleared, whichever
    // comes first.
    while (sending && pair_.client->Write(chunk.data(), static_cast<int>(chunk.size())) > 0) {
    }
  });
  std::this_thread::sleep_for(50ms);
  const auto start = Clock::now();
  EXPECT_TRUE(pair_.server->Close());
  // Close must not read until the peer falls silent, as this peer does not stop by itself.
  EXPECT_LT(ElapsedSince(start), 200ms);
  EXPECT_FALSE(pair_.server->IsOpen());
  EXPECT_TRUE(pair_.server->Close());
  // Cleared before the join, so the flooder cannot keep the test waiting.
  sending = false;
  flooder.join();
}

}  // namespace
}  // namespace NSquemot
