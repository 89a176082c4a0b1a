// Counting runs on request threads side by side; the usage lock must keep
// every count.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/sales_model.h"

namespace vantorel {
namespace {

TEST(SqlTableFinderConcurrency, EightThreadsCountExactly) {
  constexpr int kThreads = 8;
  constexpr uint64_t kCallsPerThread = 10000;
  test_support::SalesModel model;
  // Two threads out of eight also search on a field the others do not name,
  // so that entries are created while other threads count.
  const std::u16string kCommon =
      u"SELECT o.name FROM rt_orders AS o JOIN rt_items AS i ON i.tak = o.pdk WHERE i.qty > 1 AND o.status = 2";
  const std::u16string kRare = u"FROM rt_orders AS o WHERE o.total > 1 AND o.status = 2";
  std::vector<std::thread> threads;
  for (int index = 0; index < kThreads; ++index) {
    const std::u16string& sql = index % 4 == 0 ? kRare : kCommon;
    threads.emplace_back([&model, &sql] {
      for (uint64_t call = 0; call < kCallsPerThread; ++call) (void)model.context().FindSqlTables(sql, false);
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::map<std::string, uint64_t> expected = {
      {"rt_items.qty", 6 * kCallsPerThread},
      {"rt_orders.status", 8 * kCallsPerThread},
      {"rt_orders.total", 2 * kCallsPerThread},
  };
  EXPECT_EQ(model.Counts(), expected);
}

}  // namespace
}  // namespace vantorel
