// Eight threads issue, refresh, look up and expire tokens and file and take
// grants on one set of maps at once; every token ends in exactly one place.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/crypto/random_bytes.h"
#include "foundation/identity/request_context.h"
#include "users/oauth_token_maps.h"

namespace vantorel {
namespace {

// Runs issuing, refreshing, lookup, expiry and grants against each other while the clock moves.
// Four issuers file tokens, try to take every second one back by its refresh text and refile it,
// and file and take a grant each round; two expirers advance the clock and run the pass; two
// readers look up published texts. The interleaving is open, so refreshes and grants need only be
// above zero. The exact check follows the join, when a last pass must leave no published text
// filed.
TEST(OAuthTokenMapsConcurrency, IssueRefreshLookUpAndExpireAtOnce) {
  std::atomic<int64_t> clock{1000};
  const OAuthSources sources{[&] { return clock.load(); },
                             [](void* area, std::size_t count) { NSquemot::RandomFill(area, count); }};
  OAuthTokenMaps maps(sources);
  constexpr int kRounds = 300;
  std::mutex texts_mutex;
  std::vector<std::string> filed_texts;  // guarded by texts_mutex
  std::atomic<int> refreshed{0};
  std::atomic<int> grants_taken{0};
  std::atomic<int> lookups{0};

  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int issuer = 0; issuer < 4; ++issuer) {
    threads.emplace_back([&, issuer] {
      OAuthGrant grant;
      grant.token_bytes = 16;
      grant.refreshable = true;
      // Lifetimes are 1 to 4 ticks while the expirers add 600 in all, so tokens can run out during
      // the race.
      grant.lifetime = static_cast<uint16_t>(1 + issuer);
      grant.scopes.insert("1");
      for (int round = 0; round < kRounds; ++round) {
        auto token = std::make_unique<OAuthIssuedToken>(grant, issuer, sources);
        const std::string refresh = *token->RefreshToken();
        ASSERT_TRUE(maps.IssueToken(token));
        if (round % 2 == 0) {
          std::unique_ptr<OAuthIssuedToken> taken = maps.TakeRefreshToken(refresh);
          if (taken) {  // unless an expiry pass took it first
            ++refreshed;
            taken->Regenerate();
            const std::string access = taken->AccessToken();
            ASSERT_TRUE(maps.IssueToken(taken));
            // Taken after the token is filed, so no map call runs under this mutex and readers see
            // only texts that were filed.
            const std::lock_guard<std::mutex> lock(texts_mutex);
            filed_texts.push_back(access);
          }
        }
        grant.created = clock.load();
        const std::string code = maps.FileGrant(std::make_unique<OAuthGrant>(grant));
        if (maps.TakeGrant(code)) ++grants_taken;
      }
    });
  }
  for (int expirer = 0; expirer < 2; ++expirer) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        clock.fetch_add(1);
        maps.ExpireTokens();
      }
    });
  }
  for (int reader = 0; reader < 2; ++reader) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        std::string text;
        {
          const std::lock_guard<std::mutex> lock(texts_mutex);
          // Copied under the lock, since a push_back may move the strings. Until the first
          // refresh, text stays empty and is looked up as such.
          if (!filed_texts.empty()) text = filed_texts[static_cast<std::size_t>(round) % filed_texts.size()];
        }
        NSquemot::RequestContext context(nullptr);
        if (maps.GrantBearer(text, context)) ++lookups;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_GT(grants_taken.load(), 0);
  EXPECT_GT(refreshed.load(), 0);
  // Far past every lifetime one pass empties both maps.
  clock.fetch_add(100);
  // The expirers brought the clock from 1000 to 1600 and it now stands at 1700; the longest
  // lifetime is 4.
  maps.ExpireTokens();
  for (const std::string& text : filed_texts) {
    NSquemot::RequestContext context(nullptr);
    EXPECT_FALSE(maps.GrantBearer(text, context));
  }
}

}  // namespace
}  // namespace vantorel
