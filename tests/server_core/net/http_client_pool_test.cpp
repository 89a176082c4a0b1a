/*
 * Checks the connection pool on its own, without sending a request. Apart from the source address
 * test, the pool runs on a clock that starts at kPoolTestStart and stands still until a test moves
 * it. Connections are parked with Release and taken back with Acquire, which gives null when
 * nothing fits. Ageing is tested by handing ReapIdleHttpConnections a later time: it returns the
 * milliseconds until the next entry is due, or kNothingToAge, and may lower the caller's wait.
 */
#include "server_core/net/http_client_pool.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <memory>

#include "../../foundation/tls_test_support.h"
#include "loopback_port.h"
#include "server_core/net/http_client_connection.h"

namespace vantorel {
namespace {

constexpr int64_t kPoolTestStart = 1700000000;

// A pool on a clock the test moves.
struct ClockedPool {
  // Declared before the pool because the pool's clock callback reads it through this: it is built
  // first and destroyed last. The second callback ignores its argument and returns at once.
  std::atomic<int64_t> now{kPoolTestStart};
  HttpClientPool pool{HttpPoolTiming{[this] { return now.load(); }, [](uint32_t) {}}};
};

// The connection is never opened and has no certificate or key, so a test can park it without a
// server.
std::unique_ptr<HttpClientConnection> IdleConnection(HttpClientPool& pool, uint16_t port) {
  return std::make_unique<HttpClientConnection>(&pool, port, nullptr, nullptr);
}

TEST(HttpClientPool, HandsOutOnlyConnectionsOfTheRequestedPort) {
  ClockedPool clocked;
  HttpClientPool& pool = clocked.pool;
  auto connection = IdleConnection(pool, 8080);
  const HttpClientConnection* parked = connection.get();
  pool.Release("http://h.test", std::move(connection));
  // Both refusals must leave the connection parked, since the third Acquire below expects this
  // very object.
  EXPECT_EQ(pool.Acquire("http://h.test", 8081, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(pool.Acquire("http://other.test", 8080, 0, nullptr, nullptr), nullptr);
  clocked.now += 5;
  auto taken = pool.Acquire("HTTP://H.TEST", 8080, 0, nullptr, nullptr);
  EXPECT_EQ(taken.get(), parked) << "host keys ignore letter case";
  ASSERT_NE(taken, nullptr);
  // It was parked at kPoolTestStart and taken 5 s later, so the stamp 1700000005 can only come
  // from Acquire.
  EXPECT_EQ(taken->last_use(), kPoolTestStart + 5);
  EXPECT_EQ(pool.ParkedCount(), 0u);
}

TEST(HttpClientPool, AnOpenConnectionMustBeBoundToTheRequestedSourceAddress) {
  sockaddr_in listening{};
  const int listener = test_support::BindLoopbackSocket(listening);
  ASSERT_GE(listener, 0);
  // Nobody calls accept: the kernel completes connections into the backlog, which is enough for
  // Connect to succeed.
  ASSERT_EQ(listen(listener, 4), 0);
  const uint32_t second_loopback = inet_addr("127.0.0.2");
  const uint32_t first_loopback = inet_addr("127.0.0.1");
  HttpClientPool pool;
  auto bound = IdleConnection(pool, ntohs(listening.sin_port));
  // The source has to be bound before connecting, or the kernel would choose one itself.
  ASSERT_TRUE(bound->BindSource(second_loopback));
  ASSERT_TRUE(bound->Connect(listening, 8));
  pool.Release("http://127.0.0.1", std::move(bound));
  // The port and host fit, so only the source address can be the reason for null. The connection
  // stays parked for the next Acquire.
  EXPECT_EQ(pool.Acquire("http://127.0.0.1", ntohs(listening.sin_port), first_loopback, nullptr, nullptr), nullptr);
  auto taken = pool.Acquire("http://127.0.0.1", ntohs(listening.sin_port), second_loopback, nullptr, nullptr);
  ASSERT_NE(taken, nullptr);
  // Once closed it is bound anew by the engine, so any source may take it.
  (void)taken->CloseForReuse();
  pool.Release("http://127.0.0.1", std::move(taken));
  EXPECT_NE(pool.Acquire("http://127.0.0.1", ntohs(listening.sin_port), first_loopback, nullptr, nullptr), nullptr);
  close(listener);
}

// Moves both file times forward from their present values, so calls add up: 10 and then 20 leave
// the file 30 s later than it began. The content stays the same. A failed ASSERT here leaves only
// this helper, not the calling test.
void TouchLater(const std::string& path, int64_t seconds) {
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  const utimbuf times{status.st_atime + seconds, status.st_mtime + seconds};
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}

TEST(HttpClientPool, AChangedCertificateFileGetsANewContextAndTheEntryKeepsOnlyIt) {
  REQUIRE_OPENSSL_TOOL();
  NSquemot::test_support::TestPki pki;
  ASSERT_TRUE(pki.Ok());
  const std::string chain = pki.Certificate("b");
  const std::string key = pki.Key("b");
  ClockedPool clocked;
  HttpClientPool& pool = clocked.pool;

  auto first = std::make_unique<HttpClientConnection>(&pool, 443, chain.c_str(), key.c_str());
  // No flag set means that the certificate was examined and a context was made.
  EXPECT_EQ(first->flags(), 0);
  SSL_CTX* const made = pool.ClientContextOf(chain.c_str(), key.c_str());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(first->Context(), made);
  auto second = std::make_unique<HttpClientConnection>(&pool, 443, chain.c_str(), key.c_str());
  EXPECT_EQ(second->Context(), made) << "one context per pair";

  // By acquisition.
  pool.Release("https://h.test", std::move(first));
  TouchLater(chain, 10);
  auto taken = pool.Acquire("https://h.test", 443, 0, chain.c_str(), key.c_str());
  ASSERT_NE(taken, nullptr);
  SSL_CTX* const renewed = pool.ClientContextOf(chain.c_str(), key.c_str());
  EXPECT_NE(renewed, made);
  // The connection was parked with the old context, so Acquire must have given it the renewed one.
  EXPECT_EQ(taken->Context(), renewed);
  // The renewed context replaces the old one under the same pair instead of being added beside it.
  EXPECT_EQ(pool.ClientContextCount(), 1u);

  // By construction.
  TouchLater(chain, 20);
  auto third = std::make_unique<HttpClientConnection>(&pool, 443, chain.c_str(), key.c_str());
  EXPECT_NE(third->Context(), renewed);
  EXPECT_EQ(third->Context(), pool.ClientContextOf(chain.c_str(), key.c_str()));
  EXPECT_EQ(pool.ClientContextCount(), 1u);

  // Unused for more than 3600 s, the context goes; its connections keep theirs.
  std::atomic<uint32_t> wait{kNothingToAge};
  // 3600 - 3000 leaves 600 s, hence 600000 ms. No connection is parked at this point, so the
  // context alone decides the result.
  EXPECT_EQ(ReapIdleHttpConnections(pool, kPoolTestStart + 3000, wait), 600000u);
  EXPECT_EQ(wait.load(), 600000u);
  EXPECT_EQ(ReapIdleHttpConnections(pool, kPoolTestStart + 3601, wait), kNothingToAge);
  EXPECT_EQ(pool.ClientContextCount(), 0u);
  EXPECT_NE(third->Context(), nullptr);

  // Flags: a file that cannot be examined, a key that does not match.
  const std::string missing = pki.Path("missing.pem");
  const std::string other_key = pki.Key("a");
  EXPECT_EQ(HttpClientConnection(&pool, 443, missing.c_str(), key.c_str()).flags(), kConnectionCertificateUnreadable);
  EXPECT_EQ(HttpClientConnection(&pool, 443, chain.c_str(), other_key.c_str()).flags(), kConnectionNoContext);
}

TEST(HttpClientPool, TheAgingPassDropsNamesAfter1800SecondsAndReportsWhatIsDue) {
  struct Case {
    const char* label;
    int64_t age;
    uint32_t due;
    std::size_t names;
    uint32_t wait;  // the housekeeping wait afterwards, starting at 300000
  };
  // The name is stamped kPoolTestStart. At age 1600 there are 1800 - 1600 = 200 s left, so 200000
  // is returned and the wait drops from 300000 to that. At 1800 the name is due at once, yet the
  // wait stops at 1000. At 1801 nothing is left and the wait is untouched.
  const Case cases[] = {
      {"fresh: due in 1800 s, the wait stays shorter", 0, 1800000, 1, 300000},
      {"due in 200 s lowers the wait", 1600, 200000, 1, 200000},
      {"due in half a second lowers the wait to 1000 ms", 1799, 1000, 1, 1000},
      {"exactly 1800 s old is still kept", 1800, 0, 1, 1000},
      {"older is dropped", 1801, kNothingToAge, 0, 300000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ClockedPool clocked;
    (void)clocked.pool.AddHostAddress("name.test", 0x0100007F);
    std::atomic<uint32_t> wait{300000};
    EXPECT_EQ(ReapIdleHttpConnections(clocked.pool, kPoolTestStart + c.age, wait), c.due);
    EXPECT_EQ(clocked.pool.HostNameCount(), c.names);
    EXPECT_EQ(wait.load(), c.wait);
  }
}

TEST(HttpClientPool, TheAgingPassDeletesConnectionsQuietForMoreThanTenMinutes) {
  ClockedPool clocked;
  clocked.pool.Release("http://h.test", IdleConnection(clocked.pool, 80));
  std::atomic<uint32_t> wait{kNothingToAge};
  // The limit is 600 s: at 599 one second remains, which gives 1000 ms, and at 601 the connection
  // is deleted.
  EXPECT_EQ(ReapIdleHttpConnections(clocked.pool, kPoolTestStart + 599, wait), 1000u);
  EXPECT_EQ(clocked.pool.ParkedCount(), 1u);
  EXPECT_EQ(ReapIdleHttpConnections(clocked.pool, kPoolTestStart + 601, wait), kNothingToAge);
  EXPECT_EQ(clocked.pool.ParkedCount(), 0u);
}

TEST(HttpClientPool, AnEmptyPoolLeavesTheWaitAndABusyLockAbandonsThePass) {
  ClockedPool clocked;
  std::atomic<uint32_t> wait{300000};
  EXPECT_EQ(ReapIdleHttpConnections(clocked.pool, kPoolTestStart, wait), kNothingToAge);
  EXPECT_EQ(wait.load(), 300000u);

  // Another holder of the lock keeps the pass from taking the write hold it
  // needs for an expired name.
  (void)clocked.pool.AddHostAddress("old.test", 0x0100007F);
  clocked.pool.LockWordsForTest().LockRead();
  // The pass gives up instead of waiting for the lock. It returns 0 because the name is still due,
  // and lowers the wait to 1000 so that the next try comes soon.
  EXPECT_EQ(ReapIdleHttpConnections(clocked.pool, kPoolTestStart + 5000, wait), 0u);
  EXPECT_EQ(wait.load(), 1000u);
  clocked.pool.LockWordsForTest().UnlockRead();
  EXPECT_EQ(clocked.pool.HostNameCount(), 1u);
  // The same time as before now drops the name, which shows that only the read hold had kept it.
  EXPECT_EQ(ReapIdleHttpConnections(clocked.pool, kPoolTestStart + 5000, wait), kNothingToAge);
  EXPECT_EQ(clocked.pool.HostNameCount(), 0u);
}

TEST(HttpClientPool, ClearDeletesEverything) {
  ClockedPool clocked;
  clocked.pool.Release("http://h.test", IdleConnection(clocked.pool, 80));
  (void)clocked.pool.AddHostAddress("name.test", 0x0100007F);
  // Clear ignores age: both entries are fresh and would outlast an aging pass.
  clocked.pool.Clear();
  EXPECT_EQ(clocked.pool.ParkedCount(), 0u);
  EXPECT_EQ(clocked.pool.HostNameCount(), 0u);
}

}  // namespace
}  // namespace vantorel
