// The host-name cache: what is cached and what is not, the IPv4-only lookup,
// the time-out of a lookup that never completes, and one entry per name when
// threads race.
#include "server_core/net/resolve_host_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/counting_host_lookup.h"

namespace vantorel {
namespace {

// A lookup that is still running when the caller gives up. `cancellable`
// false: the cancel comes too late and the lookup finishes (with a result) on
// the next wait without limit.
class NeverCompletingLookup final : public HostNameLookup {
 public:
  explicit NeverCompletingLookup(bool cancellable) : cancellable_(cancellable) {}

  int Start(gaicb& /*request*/) override {
    running = true;
    return 0;
  }
  int Suspend(gaicb& request, const timespec* timeout) override {
    if (timeout != nullptr) {
      timeouts.push_back(timeout->tv_sec * 1000 + timeout->tv_nsec / 1000000);
      return EAI_AGAIN;
    }
    // Waiting without limit: the uncancellable lookup ends now.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_flags = AI_NUMERICHOST;
    if (getaddrinfo("10.1.2.3", nullptr, &hints, &request.ar_result) != 0) request.ar_result = nullptr;
    running = false;
    return 0;
  }
  int Cancel(gaicb& /*request*/) override {
    ++cancels;
    if (!cancellable_) return EAI_NOTCANCELED;
    running = false;
    return EAI_CANCELED;
  }
  int Error(gaicb& /*request*/) override {
    if (running) return EAI_INPROGRESS;
    return cancellable_ ? EAI_CANCELED : 0;
  }

  bool running = false;
  int cancels = 0;
  std::vector<long> timeouts;

 private:
  bool cancellable_;
};

uint32_t Loopback() { return htonl(INADDR_LOOPBACK); }

TEST(ResolveHostAddress, CachesResolvedNamesOnlyInAPool) {
  struct Case {
    const char* label;
    std::vector<const char*> names;  // resolved in this order
    bool with_pool;
    uint32_t expected;  // answer for every name
    std::size_t entries;
    int lookups;
  };
  const std::string too_long(kMaxHostNameLength + 1, 'a');
  const Case cases[] = {
      {"two letter cases share one entry", {"localhost", "LocalHost", "LOCALHOST"}, true, Loopback(), 1, 1},
      {"no pool: every call resolves", {"localhost", "localhost"}, false, Loopback(), 0, 2},
      {"unresolvable: not cached, tried again", {"nosuch.invalid", "nosuch.invalid"}, true, 0, 0, 2},
      {"an IPv6 literal has no IPv4 address", {"::1"}, true, 0, 0, 1},
      {"an IPv4 literal", {"127.0.0.1", "127.0.0.1"}, true, Loopback(), 1, 1},
      {"a name above 255 bytes is not looked up", {too_long.c_str()}, true, 0, 0, 0},
      {"no name", {nullptr}, true, 0, 0, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    HttpClientPool pool;
    test_support::CountingHostLookup lookup;
    for (const char* name : test.names) {
      EXPECT_EQ(ResolveHostAddress(name, test.with_pool ? &pool : nullptr, 5000, lookup), test.expected);
    }
    EXPECT_EQ(pool.HostNameCount(), test.entries);
    EXPECT_EQ(lookup.starts.load(), test.lookups);
  }
}

TEST(ResolveHostAddress, ALookupStillRunningAtTheTimeOutIsEndedBeforeTheAnswer) {
  for (const bool cancellable : {true, false}) {
    SCOPED_TRACE(cancellable ? "cancelled" : "cannot be cancelled: waited for");
    HttpClientPool pool;
    NeverCompletingLookup lookup(cancellable);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ResolveHostAddress("slow.example", &pool, 0, lookup), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(lookup.timeouts, std::vector<long>{0});
    EXPECT_EQ(lookup.cancels, 1);
    EXPECT_FALSE(lookup.running);  // nothing arrives after the answer
    // Even a late result is not the answer and is not cached.
    EXPECT_EQ(pool.HostNameCount(), 0u);
  }
}

TEST(ResolveHostAddress, TheTimeOutReachesTheWaitInMilliseconds) {
  NeverCompletingLookup lookup(true);
  EXPECT_EQ(ResolveHostAddress("slow.example", nullptr, 2500, lookup), 0u);
  EXPECT_EQ(lookup.timeouts, std::vector<long>{2500});
}

TEST(ResolveHostAddress, EightThreadsResolvingOneNameLeaveOneEntry) {
  HttpClientPool pool;
  std::atomic<bool> go{false};
  std::vector<uint32_t> answers(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      answers[i] = ResolveHostAddress(i % 2 == 0 ? "localhost" : "LOCALHOST", &pool, 5000);
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
  for (const uint32_t answer : answers) {
    EXPECT_EQ(answer, Loopback());
  }
  EXPECT_EQ(pool.HostNameCount(), 1u);
}

}  // namespace
}  // namespace vantorel
