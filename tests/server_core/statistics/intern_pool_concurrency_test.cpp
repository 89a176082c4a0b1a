// The statistics' name pool under eight threads interning the same names.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "server_core/statistics/intern_pool.h"

namespace vantorel {
namespace {

// Eight threads wait on one flag, then intern the same thousand names at once, each storing the
// returned addresses in its own row, so the rows need no lock. After the joins, every row must
// hold the same address for a name, and the map keyed by address must not have shrunk.
TEST(InternPool, EightThreadsGetOneAddressPerDistinctText) {
  InternPool pool;
  constexpr int kThreads = 8;
  constexpr int kNames = 1000;
  std::vector<std::vector<const char16_t*>> answers(kThreads, std::vector<const char16_t*>(kNames));
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      // Each thread walks the names from another starting point.
      for (int k = 0; k < kNames; ++k) {
        // Starting points lie 1000 / 8 = 125 apart, so thread 7 begins at 875 and wraps to 0 after
        // 999.
        const int n = (k + t * 125) % kNames;
        const std::string narrow = "counter." + std::to_string(n);
        const std::u16string name(narrow.begin(), narrow.end());
        answers[t][n] = pool.InternString(name.c_str());
      }
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
  std::map<const char16_t*, int> owners;
  for (int n = 0; n < kNames; ++n) {
    for (int t = 1; t < kThreads; ++t) ASSERT_EQ(answers[t][n], answers[0][n]) << n;
    owners[answers[0][n]] = n;
  }
  EXPECT_EQ(owners.size(), static_cast<std::size_t>(kNames));  // distinct texts, distinct addresses
  EXPECT_EQ(pool.Count(), static_cast<std::size_t>(kNames));
}

}  // namespace
}  // namespace vantorel
