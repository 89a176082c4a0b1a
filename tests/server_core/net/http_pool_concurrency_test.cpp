// Sixteen threads send through one pool while the aging pass loops over it:
// every request succeeds, connections are reused, and the sanitizers see no
// race on the pool's tables.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../../foundation/tls_test_support.h"
#include "net/http_fixture.h"
#include "server_core/net/perform_http_request.h"

namespace vantorel {
namespace {

// Resolves on the calling thread. glibc's asynchronous lookup runs on a
// helper thread that ThreadSanitizer does not know, and its allocations
// there crash the sanitizer's runtime.
class InlineHostLookup final : public HostNameLookup {
 public:
  int Start(gaicb& request) override {
    error_ = getaddrinfo(request.ar_name, request.ar_service, request.ar_request, &request.ar_result);
    return 0;
  }
  int Suspend(gaicb& /*request*/, const timespec* /*timeout*/) override { return 0; }
  int Cancel(gaicb& /*request*/) override { return EAI_ALLDONE; }
  int Error(gaicb& /*request*/) override { return error_; }

 private:
  int error_ = 0;
};

TEST(HttpClientPoolConcurrency, SixteenSendersAndTheAgingPassShareOnePool) {
  REQUIRE_OPENSSL_TOOL();
  NSquemot::test_support::TestPki pki;
  ASSERT_TRUE(pki.Ok());
  test_support::HttpFixture fixture;
  REQUIRE_HTTP_FIXTURE(fixture);
  // A quarter of the senders go over TLS with a client certificate, so that
  // the pool's client contexts are shared too.
  const test_support::HttpFixtureTls tls{pki.Certificate("ip"), pki.Key("ip"), pki.CaFile()};
  test_support::HttpFixture secure(&tls);
  REQUIRE_HTTP_FIXTURE(secure);
  setenv("SSL_CERT_FILE", pki.CaFile().c_str(), 1);
  const std::string chain = pki.Certificate("b");
  const std::string key = pki.Key("b");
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
      InlineHostLookup lookup;
      for (int i = 0; i < kRequestsEach; ++i) {
        const bool over_tls = sender % 4 == 3;
        const std::string url =
            over_tls ? secure.Url("/ok", true)
                     : fixture.Url(i % 3 == 0 ? "/len/100" : "/ok", false, sender % 2 == 0 ? "127.0.0.1" : "localhost");
        HttpClientMessage message(0, 0, nullptr);
        HttpRequestParams params;
        params.url = url.c_str();
        params.pool = &pool;
        params.name_cache = &pool;
        params.timeout_ms = 20000;
        params.lookup = &lookup;
        if (over_tls) {
          params.certificate_file = chain.c_str();
          params.key_file = key.c_str();
        }
        if (!PerformHttpRequest(message, params)) ++failures;
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  done = true;
  aging.join();
  unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(pool.ClientContextCount(), 1u);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(passes.load(), 0);
  EXPECT_LT(fixture.Connections(), kSenders * kRequestsEach) << "parked connections were reused";
  EXPECT_LT(secure.Connections(), kSenders / 4 * kRequestsEach);
  EXPECT_LE(pool.ParkedCount(), static_cast<std::size_t>(kSenders));
}

}  // namespace
}  // namespace vantorel
