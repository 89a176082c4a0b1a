// Sixteen threads send through one pool while the aging pass loops over it:
// every request succeeds, connections are reused, and the sanitizers see no
// race on the pool's tables.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "net/http_fixture.h"
#include "server_core/net/perform_http_request.h"

namespace vantorel {
namespace {

TEST(HttpClientPoolConcurrency, SixteenSendersAndTheAgingPassShareOnePool) {
  test_support::HttpFixture fixture;
  REQUIRE_HTTP_FIXTURE(fixture);
  constexpr int kSenders = 16;
  constexpr int kRequestsEach = 12;
  HttpClientPool pool;
  std::atomic<bool> done{false};
  std::atomic<int> passes{0};
  std::thread aging([&] {
    std::atomic<uint32_t> wait{300000};
    while (!done.load()) {
      (void)ReapIdleHttpConnections(pool, pool.Now(), wait);
      ++passes;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::atomic<int> failures{0};
  std::vector<std::thread> senders;
  senders.reserve(kSenders);
  for (int sender = 0; sender < kSenders; ++sender) {
    senders.emplace_back([&, sender] {
      for (int i = 0; i < kRequestsEach; ++i) {
        const std::string url =
            fixture.Url(i % 3 == 0 ? "/len/100" : "/ok", false, sender % 2 == 0 ? "127.0.0.1" : "localhost");
        HttpClientMessage message(0, 0, nullptr);
        HttpRequestParams params;
        params.url = url.c_str();
        params.pool = &pool;
        params.name_cache = &pool;
        params.timeout_ms = 20000;
        if (!PerformHttpRequest(message, params)) ++failures;
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  done = true;
  aging.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(passes.load(), 0);
  EXPECT_LT(fixture.Connections(), kSenders * kRequestsEach) << "parked connections were reused";
  EXPECT_LE(pool.ParkedCount(), static_cast<std::size_t>(kSenders));
}

}  // namespace
}  // namespace vantorel
