// Slow and greedy clients against the connection workers: a head that
// trickles in is cut off at its deadline, and connections from one address
// beyond its limit, or beyond the worker cap, are refused at once with
// Retry-After, so that clients from other addresses are still served.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "worker_test_support.h"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using test_support::HeadAlone;
using test_support::RawClient;
using test_support::StatusOf;
using test_support::StubSite;
using test_support::WorkerPool;

constexpr uint32_t kOtherLoopback = 0x7F000002;  // 127.0.0.2: another client machine
constexpr int kSlowHeadDeadlineMs = 3000;
constexpr int kSlowWorkerCap = 40;

// Sets the head deadline and the worker cap for the pool of one test and
// clears them once the pool has ended.
class SlowClientsEnvironment {
 public:
  SlowClientsEnvironment() {
    setenv(kHeadDeadlineVariable, std::to_string(kSlowHeadDeadlineMs).c_str(), 1);
    setenv(kWorkerCapVariable, std::to_string(kSlowWorkerCap).c_str(), 1);
  }
  ~SlowClientsEnvironment() {
    unsetenv(kHeadDeadlineVariable);
    unsetenv(kWorkerCapVariable);
  }
  SlowClientsEnvironment(const SlowClientsEnvironment&) = delete;
  SlowClientsEnvironment& operator=(const SlowClientsEnvironment&) = delete;
};

class SlowClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.AddHost("*");
    port_ = NSquemot::test_support::FreeLoopbackPort();
    ASSERT_TRUE(pool_.OpenPlain(site_, port_));
    ASSERT_TRUE(pool_.Start());
  }
  void TearDown() override { pool_.registry->CloseSiteListeners(&site_); }

  SlowClientsEnvironment environment_;  // before the pool: outlives its workers
  StubSite site_{"site"};
  WorkerPool pool_;
  int port_ = 0;
};

TEST_F(SlowClientsTest, AHeadThatTricklesInIsCutOffAtItsDeadline) {
  struct Case {
    const char* name;
    std::string first;  // sent at once
    bool trickles;      // then one byte of a never-ending header every 200 ms
  };
  const Case cases[] = {
      {"silent", "", false},
      {"a byte at a time", "GET / HTTP/1.1\r\n", true},
      {"header lines at a time", "GET / HTTP/1.1\r\nHost: a\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port_);
    ASSERT_TRUE(client.Connected());
    const auto start = std::chrono::steady_clock::now();
    if (!c.first.empty()) ASSERT_TRUE(client.Send(c.first));
    std::string answer;
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() - start < 8s) {
      if (c.trickles) (void)client.Send("X");
      std::this_thread::sleep_for(200ms);
      answer += client.TakeArrived(&closed);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(closed);
    EXPECT_EQ(StatusOf(answer), 408) << answer;
    EXPECT_TRUE(HeadAlone(answer)) << answer;
    EXPECT_GE(took, std::chrono::milliseconds(kSlowHeadDeadlineMs - 300));
    EXPECT_LT(took, std::chrono::milliseconds(kSlowHeadDeadlineMs + 1500));
  }
  EXPECT_EQ(site_.served.load(), 0);
}

TEST_F(SlowClientsTest, SlowConnectionsFromOneAddressLeaveOthersServed) {
  constexpr int kSlowConnections = 60;
  struct Case {
    const char* name;
    uint32_t per_address;
    int refused;       // of the slow connections, at once
    int other_status;  // a complete GET from another address meanwhile
  };
  const Case cases[] = {
      {"the address limit", 20, kSlowConnections - 20, 200},
      // Without it the worker cap refuses the rest, and the other address.
      {"only the worker cap", 0, kSlowConnections - kSlowWorkerCap, 503},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    site_.per_address = c.per_address;
    const int served_before = site_.served.load();
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < kSlowConnections; ++i) {
      slow.push_back(std::make_unique<RawClient>(port_));
      ASSERT_TRUE(slow.back()->Connected());
      ASSERT_TRUE(slow.back()->Send("GET / HTTP/1.1\r\n"));
    }
    // The refused ones are answered at once; the others wait for their head.
    std::vector<std::string> answers(kSlowConnections);
    std::vector<bool> closed(kSlowConnections, false);
    int refused = 0;
    const auto start = std::chrono::steady_clock::now();
    while (refused < c.refused && std::chrono::steady_clock::now() - start < 2s) {
      std::this_thread::sleep_for(20ms);
      refused = 0;
      for (int i = 0; i < kSlowConnections; ++i) {
        bool now_closed = false;
        answers[i] += slow[i]->TakeArrived(&now_closed);
        closed[i] = closed[i] || now_closed;
        if (closed[i]) ++refused;
      }
    }
    EXPECT_EQ(refused, c.refused);
    for (int i = 0; i < kSlowConnections; ++i) {
      if (!closed[i]) continue;
      EXPECT_EQ(StatusOf(answers[i]), 503) << answers[i];
      EXPECT_NE(answers[i].find("\r\nRetry-After: 5\r\n"), std::string::npos) << answers[i];
    }

    RawClient other(port_, kOtherLoopback);
    ASSERT_TRUE(other.Connected());
    ASSERT_TRUE(other.Send("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
    const std::string answer = other.ReadToClose(2s);
    EXPECT_EQ(StatusOf(answer), c.other_status) << answer;
    EXPECT_EQ(site_.served.load() - served_before, c.other_status == 200 ? 1 : 0);

    // The held ones end at their deadline, and the counts return to zero.
    slow.clear();
    EXPECT_TRUE(WorkerPool::WaitFor([&] { return pool_.registry->ServingWorkerCount().load() == 0; },
                                    std::chrono::milliseconds(kSlowHeadDeadlineMs + 3000)));
    EXPECT_EQ(pool_.registry->ConnectionsByAddress().CountOf(htonl(INADDR_LOOPBACK)), 0u);
  }
}

}  // namespace
}  // namespace vantorel
