// The service clients' registrations cache on its own: what a full cache
// drops, and a load that overlapped an emptying is not kept.
#include "users/oauth_client_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorel {
namespace {

OAuthGrant Registration(const std::string& client, int64_t key) {
  OAuthGrant grant;
  grant.client_id = client;
  grant.registration_key = key;
  grant.service_load = true;
  grant.client_secret_digest = DigestOfSecret("s-" + client);
  grant.scopes = {"read", "2"};
  return grant;
}

TEST(OAuthClientCacheTest, AFullCacheDropsExpiredEntriesFirstThenTheOldest) {
  struct Stored {
    const char* client;
    int64_t read_at;
  };
  struct Case {
    const char* name;
    std::vector<Stored> stored;  // into a cache of 3 entries living 10 s
    int64_t now;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"room left", {{"a", 100}, {"b", 101}}, 102, {"a", "b"}},
      {"the oldest goes", {{"b", 101}, {"a", 100}, {"c", 102}, {"d", 103}}, 104, {"b", "c", "d"}},
      {"every expired entry goes", {{"a", 100}, {"b", 101}, {"c", 108}, {"d", 111}, {"e", 112}}, 112, {"c", "d", "e"}},
      {"a stored client is replaced in place", {{"a", 100}, {"b", 101}, {"c", 102}, {"a", 103}}, 104, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    OAuthClientCache cache(3, 10);
    for (const Stored& stored : c.stored)
      cache.Store(Registration(stored.client, 1), stored.read_at, cache.generation());
    std::vector<std::string> kept;
    for (const char* client : {"a", "b", "c", "d", "e"}) {
      if (cache.Find(client, c.now) != nullptr) kept.emplace_back(client);
    }
    EXPECT_EQ(kept, c.kept) << c.name;
    EXPECT_LE(cache.size(), 3u) << c.name;
  }
}

TEST(OAuthClientCacheTest, ALoadThatOverlappedAnEmptyingIsNotKept) {
  OAuthClientCache cache;
  cache.Store(Registration("a", 1), 100, cache.generation());
  ASSERT_NE(cache.Find("a", 100), nullptr);

  // Read before a registration was written: its row may be the old one.
  const uint64_t before = cache.generation();
  cache.Invalidate();
  EXPECT_EQ(cache.Find("a", 100), nullptr);
  cache.Store(Registration("a", 2), 100, before);
  EXPECT_EQ(cache.Find("a", 100), nullptr);
  EXPECT_EQ(cache.size(), 0u);

  // A load that began after it is kept; the copy carries the registration
  // and the time it is asked at, the client id byte for byte.
  cache.Store(Registration("a", 2), 100, cache.generation());
  const std::unique_ptr<OAuthGrant> found = cache.Find("a", 104);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->registration_key, 2);
  EXPECT_EQ(found->created, 104);
  EXPECT_EQ(found->client_secret_digest, DigestOfSecret("s-a"));
  EXPECT_EQ(found->scopes.size(), 2u);
  EXPECT_EQ(cache.Find("A", 104), nullptr);
}

}  // namespace
}  // namespace vantorel
