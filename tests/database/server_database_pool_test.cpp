// The bounded set of connections request paths borrow: reuse, the bound
// under many borrowers, what is closed instead of lent again, and a borrower
// that waits in vain.
#include "database/server_database_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "captured_log.h"
#include "fake_odbc_driver.h"

namespace vantorel {
namespace {

using test_support::CapturedLog;
using test_support::FakeOdbcDriver;

// Connections on the scripted driver, counted as the pool opens them.
struct PoolTestWorld {
  explicit PoolTestWorld(std::size_t capacity, std::chrono::milliseconds wait = std::chrono::seconds(30))
      : pool(capacity, wait, [this](NSquemot::GeneralLog& /*log*/) -> std::unique_ptr<ServerDatabase> {
          opened.fetch_add(1);
          if (!connects.load()) return nullptr;
          return std::make_unique<ServerDatabase>(params, u"vantorel", nullptr, nullptr, 0, nullptr, 0,
                                                  driver.environment());
        }) {}

  FakeOdbcDriver driver;
  DbConnectParams params{0, u"mssql"};
  std::atomic<int> opened{0};
  std::atomic<bool> connects{true};
  ServerDatabasePool pool;
};

TEST(ServerDatabasePoolTest, LendsIdleConnectionsAgainAndClosesWhatMayNotServe) {
  PoolTestWorld world(2);
  CapturedLog log;
  ServerDatabase* first = nullptr;
  {
    PooledDatabase lease = world.pool.Borrow(log);
    ASSERT_TRUE(lease);
    first = &*lease;
  }
  EXPECT_EQ(world.pool.IdleCount(), 1u);
  {
    PooledDatabase again = world.pool.Borrow(log);
    EXPECT_EQ(&*again, first) << "the idle connection serves";
    PooledDatabase second = world.pool.Borrow(log);
    EXPECT_NE(&*second, first);
    EXPECT_EQ(world.pool.OpenCount(), 2u);
    second.MarkBroken();
  }
  EXPECT_EQ(world.opened.load(), 2);
  EXPECT_EQ(world.pool.OpenCount(), 1u) << "the broken one is closed";

  // A connection lost while lent, and one lent across a Clear, are closed
  // when they come back.
  {
    PooledDatabase lost = world.pool.Borrow(log);
    lost->Disconnect();
  }
  EXPECT_EQ(world.pool.OpenCount(), 0u);
  {
    PooledDatabase lent = world.pool.Borrow(log);
    world.pool.Clear();
  }
  EXPECT_EQ(world.pool.OpenCount(), 0u);
  EXPECT_EQ(world.pool.IdleCount(), 0u);

  // No connection to be had: an empty lease, and the slot is free again.
  world.connects = false;
  EXPECT_FALSE(world.pool.Borrow(log));
  EXPECT_EQ(world.pool.OpenCount(), 0u);
  world.connects = true;
  EXPECT_TRUE(world.pool.Borrow(log));
  EXPECT_TRUE(log.lines().empty()) << test_support::Joined(log);
}

TEST(ServerDatabasePoolTest, ManyBorrowersShareTheBoundAndAWaitEndsInVain) {
  PoolTestWorld world(3);
  std::atomic<int> served{0};
  std::atomic<std::size_t> most{0};
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      CapturedLog log;
      for (int i = 0; i < 200; ++i) {
        PooledDatabase lease = world.pool.Borrow(log);
        if (!lease) continue;
        std::size_t open = world.pool.OpenCount();
        std::size_t seen = most.load();
        while (open > seen && !most.compare_exchange_weak(seen, open)) {
        }
        served.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(served.load(), 8 * 200);
  EXPECT_LE(most.load(), 3u);
  EXPECT_LE(world.opened.load(), 3);

  // All lent and none given back within the wait: an empty lease and the
  // message with the pool's size.
  PoolTestWorld small(1, std::chrono::milliseconds(50));
  CapturedLog log;
  PooledDatabase held = small.pool.Borrow(log);
  ASSERT_TRUE(held);
  EXPECT_FALSE(small.pool.Borrow(log));
  EXPECT_EQ(log.Texts(kMsgPooledConnectionBusy), std::vector<std::string>{"1"});

  // One given back serves a borrower that waits for it.
  PoolTestWorld patient(1);
  PooledDatabase first = patient.pool.Borrow(log);
  ASSERT_TRUE(first);
  ServerDatabase* const lent = &*first;
  ServerDatabase* got = nullptr;
  std::thread waiter([&] {
    CapturedLog waiter_log;
    PooledDatabase lease = patient.pool.Borrow(waiter_log);
    got = lease ? &*lease : nullptr;
  });
  first.Release();
  waiter.join();
  EXPECT_EQ(got, lent);
  EXPECT_EQ(patient.opened.load(), 1);
}

}  // namespace
}  // namespace vantorel
