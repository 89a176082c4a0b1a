// Eight threads issuing, finding and revoking tokens in one map while the
// owner's other users hold the same lock words.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "web/login/login_tokens.h"

namespace vantorel {
namespace {

class Words final : public NSquemot::LockWords {};

TEST(LoginTokensConcurrencyTest, EightThreadsIssueFindAndRevoke) {
  Words words;
  LoginTokenMap map(words, nullptr);
  map.SetPerUserLimit(0);  // the per-user cap is the second half's
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      LoginIdentity identity;
      identity.user_key = static_cast<uint64_t>(t);
      std::vector<std::string> mine;
      mine.reserve(kRounds);
      for (int round = 0; round < kRounds; ++round) {
        HttpRequest request(false);
        mine.push_back(map.Issue(kAuthKindForm, identity, round, &request, nullptr, false).token);
        LoginTokenUse use;
        if (!map.FindLoginToken(mine.back(), round, use) || use.user_key != identity.user_key) ++failures;
        if (round % 3 == 2) {
          if (!map.Revoke(mine.front(), false, round)) ++failures;
          mine.erase(mine.begin());
        }
        if (round % 50 == 49) {
          // The session side takes the same words for its own work.
          words.LockWrite();
          words.UnlockWrite();
          (void)map.Count();
        }
      }
      for (const std::string& token : mine) {
        LoginTokenUse use;
        if (!map.FindLoginToken(token, 0, use)) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(map.Count(), static_cast<std::size_t>(kThreads * (kRounds - kRounds / 3)));

  // With the cap back, one more login of each user at once leaves each with
  // the newest 64.
  map.SetPerUserLimit(kDefaultLoginTokensPerUser);
  threads.clear();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      LoginIdentity identity;
      identity.user_key = static_cast<uint64_t>(t);
      (void)map.Issue(kAuthKindForm, identity, kRounds, nullptr, nullptr, false);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(map.Count(), static_cast<std::size_t>(kThreads) * kDefaultLoginTokensPerUser);
  const uint64_t capped = map.Bytes();
  EXPECT_EQ(map.RemoveAllLoginTokens(), static_cast<std::size_t>(kThreads) * kDefaultLoginTokensPerUser);
  EXPECT_GT(capped, map.Bytes());
  EXPECT_EQ(map.Bytes(), 0U);
}

}  // namespace
}  // namespace vantorel
