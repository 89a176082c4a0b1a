#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "users/oauth_token_cache.h"
#include "users/user_context.h"

namespace vantorel {
namespace {

class TestUserContext : public UserContext {};

class CountedToken : public OAuthToken {
 public:
  explicit CountedToken(std::atomic<int>& destroyed) : destroyed_(destroyed) {}
  ~CountedToken() override { destroyed_.fetch_add(1); }

 private:
  std::atomic<int>& destroyed_;
};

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
  held_token->LockRead();

  const auto started = std::chrono::steady_clock::now();
  auto destruction = std::async(std::launch::async, [&] { cache.reset(); });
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

}  // namespace
}  // namespace vantorel
