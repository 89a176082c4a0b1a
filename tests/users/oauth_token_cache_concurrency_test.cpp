/*
 * Runs the token cache under real threads to check when tokens are freed and how lookups share
 * them. Tokens whose destructors count show what the cache has freed, and a scripted backend
 * supplies profiles, delays and the clock. A bearer comes back read-held, so each thread that gets
 * one reads it first and then calls UnlockRead. Threads are joined before results are compared or
 * the cache is destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "oauth_cache_fakes.h"
#include "users/oauth_token_cache.h"
#include "users/user_context.h"

namespace vantorel {
namespace {

class TestUserContext : public UserContext {};

// Holds a reference to the test's counter, so the counter must be declared before the cache and
// outlive every token.
class CountedToken : public OAuthToken {
 public:
  explicit CountedToken(std::atomic<int>& destroyed) : destroyed_(destroyed) {}
  ~CountedToken() override { destroyed_.fetch_add(1); }

 private:
  std::atomic<int>& destroyed_;
};

// A new token starts write-locked; without the unlock here the cache would be given a token that
// still looks in use.
std::unique_ptr<OAuthToken> MakeToken(std::atomic<int>& destroyed) {
  auto token = std::make_unique<CountedToken>(destroyed);
  (void)token->UnlockWrite();  // the maker is done with it
  return token;
}

TEST(OAuthTokenCacheTest, DestructorWaitsForATokenARequestStillHolds) {
  TestUserContext context;
  std::atomic<int> destroyed{0};
  auto cache = std::make_unique<OAuthTokenCache>(context);
  cache->Add("user:1", MakeToken(destroyed));
  auto held = MakeToken(destroyed);
  OAuthToken* held_token = held.get();
  cache->Add("user:2", std::move(held));
  cache->Add("client:9", MakeToken(destroyed));
  // Stands in for a request. The raw pointer stays valid because the cache now owns the token and
  // may not free it while it is read-held.
  held_token->LockRead();

  const auto started = std::chrono::steady_clock::now();
  auto destruction = std::async(std::launch::async, [&] { cache.reset(); });
  // The reset must run on another thread, since this one has to release the hold that the reset
  // waits for.
  EXPECT_EQ(destruction.wait_for(std::chrono::milliseconds(700)), std::future_status::timeout)
      << "the destructor must not free a held token";
  EXPECT_EQ(destroyed.load(), 2) << "the idle tokens went at once";

  held_token->UnlockRead();
  destruction.get();
  EXPECT_EQ(destroyed.load(), 3);
  EXPECT_GE(std::chrono::steady_clock::now() - started, kTokenReleaseWait);
}

TEST(OAuthTokenCacheTest, DroppingAnOwnerLeavesTheOthers) {
  TestUserContext context;
  std::atomic<int> destroyed{0};
  OAuthTokenCache cache(context);
  cache.Add("user:1", MakeToken(destroyed));
  cache.Add("user:1", MakeToken(destroyed));
  cache.Add("user:2", MakeToken(destroyed));
  cache.DropOwner("user:1");
  EXPECT_EQ(destroyed.load(), 2);
  EXPECT_EQ(cache.OwnerCount(), 1U);
}

TEST(OAuthTokenCacheTest, TwoThreadsAskingForOneMissingBearerMakeOneRequest) {
  test_support::ScriptedOAuthCacheBackend backend;
  backend.profiles["mail"] = test_support::CacheTestProfile('o');
  // Keeps the first request open long enough for the second thread to arrive while the token is
  // still being fetched.
  backend.request_delay = std::chrono::milliseconds(100);
  TestUserContext context;
  OAuthTokenCache cache(context, &backend);
  BearerQuery query;
  query.profile = "mail";
  query.scope = "imap";
  std::atomic<OAuthToken*> got[2] = {nullptr, nullptr};
  std::vector<std::thread> threads;
  threads.reserve(2);
  for (auto& slot : got) {
    threads.emplace_back([&cache, &query, &slot] {
      std::optional<HeldBearer> held = cache.GetBearer(query, nullptr);
      if (!held) return;
      // The pointer is kept past the unlock just for comparison; it is not dereferenced again.
      slot = held->token;
      held->token->UnlockRead();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(backend.requests.load(), 1);
  ASSERT_NE(got[0].load(), nullptr);
  EXPECT_EQ(got[0].load(), got[1].load()) << "the second waited for the same token";
}

// Eight threads ask for bearers, run maintenance passes and drop profiles
// while the clock moves; every bearer handed out stays readable until its
// holder lets go.
TEST(OAuthTokenCacheTest, BearersMaintenanceAndDropsRunTogether) {
  test_support::ScriptedOAuthCacheBackend backend;
  backend.profiles["mail"] = test_support::CacheTestProfile('o');
  backend.profiles["files"] = test_support::CacheTestProfile('r');
  backend.idle_timeout = 30;
  // With the clock moving 7 a step, a token not renewed sooner has 59 s left after 13 steps (150 -
  // 91), inside the 60 s margin where GetBearer renews.
  backend.lifetime = 150;  // every pass finds some due
  TestUserContext context;
  auto cache = std::make_unique<OAuthTokenCache>(context, &backend);
  std::atomic<bool> stop{false};
  std::atomic<int> handed{0};
  std::atomic<int> unreadable{0};
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int worker = 0; worker < 8; ++worker) {
    threads.emplace_back([&, worker] {
      const char* profiles[] = {"mail", "files"};
      const char* scopes[] = {"a", "b", "c"};
      for (int round = 0; !stop.load() && round < 400; ++round) {
        if (worker == 0) {
          (void)cache->Maintain(0);
          backend.now += 7;
        } else if (worker == 1 && round % 10 == 0) {
          (void)cache->Drop(profiles[round % 2]);
        } else {
          BearerQuery query;
          // Two profiles and three scopes step together, so six consecutive rounds visit all six
          // pairs.
          query.profile = profiles[(worker + round) % 2];
          query.scope = scopes[round % 3];
          std::optional<HeldBearer> held = cache->GetBearer(query, nullptr);
          if (!held) continue;
          handed.fetch_add(1);
          // The text must be read before UnlockRead, after which a drop or maintenance pass may
          // free the token.
          if (held->token->access_token.rfind("token-", 0) != 0) unreadable.fetch_add(1);
          held->token->UnlockRead();
        }
      }
    });
  }
  // Workers end at this stop or after 400 rounds, whichever comes first.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_GT(handed.load(), 0);
  EXPECT_EQ(unreadable.load(), 0);
  cache.reset();
}

}  // namespace
}  // namespace vantorel
