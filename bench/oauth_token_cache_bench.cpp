// The client token cache's hot paths against their yardsticks in the same
// run: handing out a cached bearer from 1, 4 and 8 threads against an
// unordered_map lookup under the same lock words (cache read hold, then the
// entry's), and a maintenance pass over 10 000 tokens, none due, against one
// pass over the same map reading each expiry under the same holds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "foundation/cache/cache_entry.h"
#include "foundation/sync/lock_words.h"
#include "users/oauth_token_cache.h"
#include "users/user_context.h"

namespace {

// The setup and the timed loops use the same call: the fixture asks the cache for a bearer under
// 10 000 scopes, the stub backend supplies the tokens, and the loops then ask again for a few of
// those scopes or run the maintenance pass. GetBearer hands back a read-held token, so its callers
// end with UnlockRead. The reference map repeats the keys and the lock steps on plain entries.
// Both fixtures are function statics shared by the benchmark threads, and the clock stands still
// at kBenchNow.
constexpr int64_t kBenchNow = 1'000'000;
constexpr int kBenchTokens = 10'000;

class BenchTokenBackend final : public vantorel::OAuthCacheBackend {
 public:
  int64_t OAuthNow() const override { return kBenchNow; }
  uint16_t OAuthIdleTimeout() const override { return 0; }
  NSquemot::GeneralLog* OAuthProtocol() const override { return nullptr; }
  bool ReadProfile(const vantorel::ProfileQuery& /*query*/, vantorel::WebAuthProfile& out,
                   NSquemot::GeneralLog* /*log*/) override {
    out.kind = 'o';
    return true;
  }
  bool ReadRefreshProfile(std::string_view /*name*/, std::string_view /*svc*/, vantorel::WebAuthProfile& out,
                          NSquemot::GeneralLog* /*log*/) override {
    out.kind = 'o';
    return true;
  }
  bool RequestToken(vantorel::OAuthToken& token, const vantorel::TokenRequest& /*request*/,
                    NSquemot::GeneralLog* /*log*/) override {
    token.access_token = "bench-token";
    // Lies 999 000 000 past kBenchNow; as the clock never moves, the token stays unexpired however
    // long the benchmark runs.
    token.expiry = 1'000'000'000;
    return true;
  }
  std::optional<std::string> LogoutAddress(std::string_view /*profile*/) override { return std::nullopt; }
  void RevokeLoginToken(std::string_view /*login_token*/) override {}
};

class BenchUserContext final : public vantorel::UserContext {};

struct BenchCache {
  BenchCache() : cache(context, &backend) {
    for (int i = 0; i < kBenchTokens; ++i) {
      vantorel::BearerQuery query;
      query.profile = "mail";
      const std::string scope = "scope-" + std::to_string(i);
      query.scope = scope;
      std::optional<vantorel::HeldBearer> held = cache.GetBearer(query, nullptr);
      // The token comes back read-held; without this release the setup would leave its holds
      // behind for the timed loops.
      if (held) held->token->UnlockRead();
    }
  }
  // Backend and context stand before the cache because members are built in this order and
  // destroyed in reverse: the cache receives both when built and is gone before them.
  BenchTokenBackend backend;
  BenchUserContext context;
  vantorel::OAuthTokenCache cache;
};

// The first caller builds the cache while other threads wait for the static. Benchmarks call this
// before their timed loop, so the filling is not measured.
BenchCache& SharedBenchCache() {
  static BenchCache cache;
  return cache;
}

struct BenchEntry : NSquemot::CacheEntry {
  int64_t expiry = kBenchNow + 3600;
};
struct BenchCacheWords : NSquemot::LockWords {};

struct ReferenceMap {
  ReferenceMap() {
    for (int i = 0; i < kBenchTokens; ++i) {
      auto entry = std::make_unique<BenchEntry>();
      (void)entry->UnlockWrite();
      entries.emplace("scope-" + std::to_string(i), std::move(entry));
    }
  }
  BenchCacheWords words;
  std::unordered_map<std::string, std::unique_ptr<BenchEntry>> entries;
};

ReferenceMap& SharedReferenceMap() {
  static ReferenceMap map;
  return map;
}

void BM_GetBearerCached(benchmark::State& state) {
  BenchCache& shared = SharedBenchCache();
  vantorel::BearerQuery query;
  query.profile = "mail";
  // Threads ask for different tokens, thread 7 for scope-49, so they share the cache's lock words
  // but not an entry's.
  const std::string scope = "scope-" + std::to_string(state.thread_index() * 7);
  query.scope = scope;
  for (auto _ : state) {
    std::optional<vantorel::HeldBearer> held = shared.cache.GetBearer(query, nullptr);
    benchmark::DoNotOptimize(held->token->access_token.data());
    held->token->UnlockRead();
  }
}
BENCHMARK(BM_GetBearerCached)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_ReferenceLookupUnderLockWords(benchmark::State& state) {
  ReferenceMap& shared = SharedReferenceMap();
  const std::string scope = "scope-" + std::to_string(state.thread_index() * 7);
  for (auto _ : state) {
    shared.words.LockRead();
    BenchEntry* entry = shared.entries.find(scope)->second.get();
    // The entry is held before the map's hold is given up; in the other order it could be removed
    // between lookup and lock.
    entry->LockRead();
    (void)entry->Touch(kBenchNow);
    shared.words.UnlockRead();
    benchmark::DoNotOptimize(entry->expiry);
    entry->UnlockRead();
  }
}
BENCHMARK(BM_ReferenceLookupUnderLockWords)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_MaintainNoneDue(benchmark::State& state) {
  BenchCache& shared = SharedBenchCache();
  for (auto _ : state) benchmark::DoNotOptimize(shared.cache.Maintain(kBenchNow));
}
BENCHMARK(BM_MaintainNoneDue);

void BM_ReferencePassReadingExpiries(benchmark::State& state) {
  ReferenceMap& shared = SharedReferenceMap();
  for (auto _ : state) {
    // Starts at the maximum so that the first expiry replaces it; here the pass ends at 1 003 600.
    int64_t next = INT64_MAX;
    shared.words.LockRead();
    for (auto& [key, entry] : shared.entries) {
      entry->LockRead();
      next = std::min(next, entry->expiry);
      entry->UnlockRead();
    }
    shared.words.UnlockRead();
    benchmark::DoNotOptimize(next);
  }
}
BENCHMARK(BM_ReferencePassReadingExpiries);

}  // namespace
