// The OAuth client token cache with a scripted endpoint and clock: when a
// bearer is handed out as is and when it is requested first, login tokens
// renewed by their refresh text or not at all, the maintenance pass, the
// filing of login tokens, and the drops, also under a held token.
#include "users/oauth_token_cache.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "oauth_cache_fakes.h"
#include "oauth_client_fakes.h"

namespace vantorel {
namespace {

using test_support::CacheTestProfile;
using test_support::CacheTestUserContext;
using test_support::ScriptedOAuthCacheBackend;

BearerQuery BearerOf(std::string_view profile, std::string_view scope = {}, int64_t user = 7) {
  BearerQuery query;
  query.profile = profile;
  query.target = "https://api.example/";
  query.scope = scope;
  query.user_id = user;
  return query;
}

// Files a login token for `user` under the profile, bound to `session`.
void FileLoginTokenForTest(OAuthTokenCache& cache, std::string_view profile, std::string_view user,
                           std::string_view session, int64_t expiry, std::string refresh = "r-login") {
  RedeemedCode code;
  code.token = std::make_unique<OAuthToken>();
  code.token->access_token = "login-" + std::string(user);
  code.token->refresh_token = std::move(refresh);
  code.token->expiry = expiry;
  (void)cache.Store(profile, user, session, code);
}

TEST(OAuthTokenCache, BearerIsRequestedOnceAndRenewedWithinTheMargin) {
  struct Case {
    int64_t ahead;  // expiry - now when asked again
    bool renewed;
  };
  const Case cases[] = {{61, false}, {60, true}, {59, true}};
  for (const Case& c : cases) {
    ScriptedOAuthCacheBackend backend;
    backend.profiles["mail"] = CacheTestProfile('o');
    CacheTestUserContext context;
    OAuthTokenCache cache(context, &backend);
    std::optional<HeldBearer> first = cache.GetBearer(BearerOf("mail", "imap"), nullptr);
    ASSERT_TRUE(first && first->token != nullptr);
    EXPECT_EQ(first->token->access_token, "token-1");
    EXPECT_EQ(first->token->expiry, backend.now.load() + 3600) << "the request time plus the lifetime";
    EXPECT_EQ(first->source_address, "127.0.0.9");
    first->token->UnlockRead();

    backend.now += 3600 - c.ahead;
    std::optional<HeldBearer> again = cache.GetBearer(BearerOf("mail", "imap"), nullptr);
    ASSERT_TRUE(again && again->token != nullptr) << c.ahead;
    EXPECT_EQ(again->token, first->token) << "one token per scope";
    EXPECT_EQ(again->token->access_token, c.renewed ? "token-2" : "token-1") << c.ahead;
    again->token->UnlockRead();
    EXPECT_EQ(backend.requests.load(), c.renewed ? 2 : 1) << c.ahead;
  }
}

TEST(OAuthTokenCache, ScopesKeepTheirOwnTokensAndUnknownProfilesGetNone) {
  ScriptedOAuthCacheBackend backend;
  backend.profiles["mail"] = CacheTestProfile('o');
  CacheTestUserContext context;
  OAuthTokenCache cache(context, &backend);
  for (const char* scope : {"imap", "smtp", "", "imap"}) {
    std::optional<HeldBearer> held = cache.GetBearer(BearerOf("mail", scope), nullptr);
    ASSERT_TRUE(held);
    held->token->UnlockRead();
  }
  EXPECT_EQ(backend.Asked(), (std::vector<std::string>{"o  scope imap", "o  scope smtp", "o  scope -"}));
  EXPECT_EQ(cache.OwnerCount(), 3U);
  EXPECT_FALSE(cache.GetBearer(BearerOf("other"), nullptr));
  // A profile and scope whose texts run together as another pair's do, and a
  // name holding the byte that joins a name to its key, are places of their
  // own.
  struct RunTogether {
    std::string profile;
    std::string scope;
    const char* token;
  };
  for (const RunTogether& apart :
       {RunTogether{"mai", "limap", "token-4"}, RunTogether{std::string("mail\1imap"), "", "token-5"}}) {
    SCOPED_TRACE(apart.token);
    backend.profiles[apart.profile] = CacheTestProfile('o');
    std::optional<HeldBearer> held = cache.GetBearer(BearerOf(apart.profile, apart.scope), nullptr);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->token->access_token, apart.token);
    held->token->UnlockRead();
    backend.profiles.erase(apart.profile);
  }

  // A failed request answers nothing and leaves the token for the next pass.
  backend.succeed = false;
  EXPECT_FALSE(cache.GetBearer(BearerOf("mail", "pop"), nullptr));
  EXPECT_EQ(cache.OwnerCount(), 6U);
}

// A look-up joins the profile's name and the scope on the stack, short ones
// copied in pieces of 16, 8, 4 or fewer bytes, long ones on the heap: every
// byte of both takes part, whatever the lengths.
TEST(OAuthTokenCache, ProfilesAndScopesOfEveryLengthFindTheirOwnTokens) {
  ScriptedOAuthCacheBackend backend;
  CacheTestUserContext context;
  OAuthTokenCache cache(context, &backend);
  const auto text_of = [](std::size_t length, char first) {
    std::string text(length, ' ');
    for (std::size_t at = 0; at < length; ++at) text[at] = static_cast<char>(first + at % 23);
    return text;
  };
  // The same text with one byte changed: first, middle or last.
  const auto changed = [](std::string text, std::size_t at) {
    text[at] = '#';
    return text;
  };
  int tokens = 0;
  for (const std::size_t length : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 126, 127, 130}) {
    SCOPED_TRACE(length);
    const std::string profile = text_of(length, 'a');
    const std::string scope = text_of(length, 'A');
    std::vector<std::pair<std::string, std::string>> slots = {{profile, scope}};
    for (const std::size_t at : {std::size_t{0}, length / 2, length - 1}) {
      slots.emplace_back(changed(profile, at), scope);
      slots.emplace_back(profile, changed(scope, at));
    }
    // One token per distinct slot (a one-byte text changed at its middle
    // and last byte is the same slot as changed at its first).
    std::map<std::pair<std::string, std::string>, OAuthToken*> tokens_by_slot;
    std::set<OAuthToken*> distinct;
    // Twice: the second round finds every slot's token without a request.
    for (int round = 0; round < 2; ++round) {
      for (const auto& slot : slots) {
        backend.profiles[slot.first] = CacheTestProfile('o');
        std::optional<HeldBearer> held = cache.GetBearer(BearerOf(slot.first, slot.second), nullptr);
        ASSERT_TRUE(held);
        const auto filed = tokens_by_slot.emplace(slot, held->token).first;
        EXPECT_EQ(filed->second, held->token);
        distinct.insert(held->token);
        held->token->UnlockRead();
      }
    }
    EXPECT_EQ(distinct.size(), tokens_by_slot.size());
    tokens += static_cast<int>(tokens_by_slot.size());
    EXPECT_EQ(backend.requests.load(), tokens);
  }
  EXPECT_EQ(cache.OwnerCount(), static_cast<uint64_t>(tokens));
}

TEST(OAuthTokenCache, LoginTokensAreRenewedOnlyWithTheirRefreshText) {
  struct Case {
    const char* what;
    int64_t ahead;
    std::string refresh;
    bool refresh_succeeds;
    std::optional<std::string> access;  // nothing: no bearer
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {"fresh", 600, "r-login", true, "login-7", {}},
      {"due, renewed by refresh", 30, "r-login", true, "token-1", {"c refresh r-login scope -"}},
      {"due, refresh refused", 30, "r-login", false, std::nullopt, {"c refresh r-login scope -"}},
      {"due, no refresh text: the endpoint is not asked", 30, "", true, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    ScriptedOAuthCacheBackend backend;
    backend.profiles["auth"] = CacheTestProfile('c');
    backend.succeed = c.refresh_succeeds;
    CacheTestUserContext context;
    OAuthTokenCache cache(context, &backend);
    FileLoginTokenForTest(cache, "auth", "7", "session-a", backend.now.load() + c.ahead, c.refresh);
    std::optional<HeldBearer> held = cache.GetBearer(BearerOf("auth"), nullptr);
    EXPECT_EQ(held.has_value(), c.access.has_value()) << c.what;
    if (held) {
      EXPECT_EQ(held->token->access_token, *c.access) << c.what;
      held->token->UnlockRead();
    }
    EXPECT_EQ(backend.Asked(), c.asked) << c.what;
    // Another user has no login token of this profile, and none is made.
    EXPECT_FALSE(cache.GetBearer(BearerOf("auth", {}, 8), nullptr)) << c.what;
    EXPECT_EQ(cache.OwnerCount(), 1U) << c.what;
  }
  ScriptedOAuthCacheBackend backend;
  backend.profiles["auth"] = CacheTestProfile('s');
  CacheTestUserContext context;
  OAuthTokenCache cache(context, &backend);
  EXPECT_FALSE(cache.GetBearer(BearerOf("auth"), nullptr)) << "no entry for the profile yet";
  EXPECT_EQ(backend.requests.load(), 0);
}

TEST(OAuthTokenCache, TheRequestsOwnLoginTokenServesWhereTheCacheHasNone) {
  struct Case {
    const char* what;
    const char* own_profile;  // of the request's token; null: none
    bool filed;               // the cache holds user 7's login token
    const char* answered;     // null: nothing
  };
  const Case cases[] = {
      {"no entry for the profile: the request's own", "auth", false, "own"},
      {"the request's own of another profile does not serve", "google", false, nullptr},
      {"without one of its own the request gets nothing", nullptr, false, nullptr},
      {"the user's filed token without one of the request's own", nullptr, true, "login-7"},
      // A request with its own token of this profile looks under the absent
      // key only: the user's filed token is not its login.
      {"the request's own before the user's filed token", "auth", true, "own"},
  };
  for (const Case& c : cases) {
    ScriptedOAuthCacheBackend backend;
    backend.profiles["auth"] = CacheTestProfile('c');
    CacheTestUserContext context;
    OAuthTokenCache cache(context, &backend);
    if (c.filed) FileLoginTokenForTest(cache, "auth", "7", "session-a", backend.now.load() + 600);
    OAuthToken own;  // the request's, read-held by it
    own.profile_key = c.own_profile != nullptr ? c.own_profile : "";
    own.access_token = "own";
    (void)own.UnlockWrite();
    own.LockRead();
    BearerQuery query = BearerOf("auth");
    if (c.own_profile != nullptr) query.request_token = &own;
    std::optional<HeldBearer> held = cache.GetBearer(query, nullptr);
    EXPECT_EQ(held.has_value(), c.answered != nullptr) << c.what;
    if (held) {
      EXPECT_EQ(held->token->access_token, c.answered) << c.what;
      held->token->UnlockRead();
    }
    // The caller's hold went; the request's stays.
    EXPECT_FALSE(own.CanDelete()) << c.what;
    own.UnlockRead();
    EXPECT_TRUE(own.CanDelete()) << c.what;
    EXPECT_EQ(backend.requests.load(), 0) << c.what;
  }
}

TEST(OAuthTokenCache, MaintainRenewsDropsAndAnswersTheNextDueTime) {
  ScriptedOAuthCacheBackend backend;
  backend.profiles["mail"] = CacheTestProfile('o');
  backend.profiles["auth"] = CacheTestProfile('c');
  backend.idle_timeout = 600;
  CacheTestUserContext context;
  OAuthTokenCache cache(context, &backend);
  const int64_t start = backend.now.load();
  // "used": requested now, lifetime 3600; "idle": requested now, then not used.
  for (const char* scope : {"used", "idle"}) {
    std::optional<HeldBearer> held = cache.GetBearer(BearerOf("mail", scope), nullptr);
    ASSERT_TRUE(held);
    held->token->UnlockRead();
  }
  FileLoginTokenForTest(cache, "auth", "7", "session-a", start + 5000);
  FileLoginTokenForTest(cache, "auth", "8", "session-b", start + 1000, "");  // no refresh text

  backend.now = start + 300;
  {
    std::optional<HeldBearer> held = cache.GetBearer(BearerOf("mail", "used"), nullptr);
    ASSERT_TRUE(held);
    held->token->UnlockRead();
  }
  // Nothing due yet: the next due time is the idle token's last use + 600 + 120.
  EXPECT_EQ(cache.Maintain(start + 400), start + 600 + 120);
  EXPECT_EQ(cache.OwnerCount(), 4U);

  // 601 s after its last use the idle token goes; the used one stays (used
  // at +300); the login tokens stay whatever their use, and user 8's runs
  // out first.
  EXPECT_EQ(cache.Maintain(start + 601), start + 1000);
  EXPECT_EQ(cache.OwnerCount(), 3U);
  EXPECT_EQ(cache.Drop("nothing-here"), 0U);

  // Within the horizon of 120 s: the used token (used again just before) is
  // renewed, and user 8's login token, which has no refresh text, is dropped
  // with its session revoked; user 7's is kept.
  const int64_t renew_at = start + 3600 - 119;
  backend.now = renew_at - 10;
  {
    std::optional<HeldBearer> held = cache.GetBearer(BearerOf("mail", "used"), nullptr);
    ASSERT_TRUE(held);
    held->token->UnlockRead();
  }
  const int64_t asked_before = backend.requests.load();
  const int64_t next = cache.Maintain(renew_at);
  EXPECT_EQ(backend.requests.load(), asked_before + 1) << "only the used token was renewed";
  EXPECT_EQ(backend.Revoked(), (std::vector<std::string>{"session-b"}));
  EXPECT_EQ(cache.OwnerCount(), 2U);
  EXPECT_EQ(next, start + 5000) << "user 7's login token runs out next";
  std::optional<SessionLogout> logout = cache.FindBySession("session-b");
  EXPECT_FALSE(logout);
}

TEST(OAuthTokenCache, StoreMovesLoginTokensAndDefersAHeldPredecessor) {
  ScriptedOAuthCacheBackend backend;
  backend.profiles["auth"] = CacheTestProfile('c', "https://id.example/logout?id_token_hint=[IDT]");
  CacheTestUserContext context;
  OAuthTokenCache cache(context, &backend);
  RedeemedCode first;
  first.token = std::make_unique<OAuthToken>();
  first.token->id_token = "id-1";
  first.token->expiry = backend.now.load() + 3600;
  EXPECT_TRUE(cache.Store("auth", "7", "session-a", first)) << "the profile's first entry";

  std::optional<HeldBearer> held = cache.GetBearer(BearerOf("auth"), nullptr);
  ASSERT_TRUE(held);
  OAuthToken* predecessor = held->token;

  RedeemedCode second;
  second.token = std::make_unique<OAuthToken>();
  second.token->id_token = "id-2";
  second.token->expiry = backend.now.load() + 3600;
  EXPECT_FALSE(cache.Store("auth", "7", "session-b", second));
  EXPECT_EQ(cache.OwnerCount(), 1U);
  EXPECT_EQ(cache.ListedCount(), 1U) << "the held predecessor waits";
  EXPECT_EQ(predecessor->id_token, "id-1") << "still readable by its holder";
  predecessor->UnlockRead();
  EXPECT_TRUE(cache.Purge(false));

  for (const char* session : {"session-a", "session-b"}) {
    std::optional<SessionLogout> logout = cache.FindBySession(session);
    ASSERT_TRUE(logout) << session;
    EXPECT_EQ(logout->id_token, "id-2") << session;
    EXPECT_EQ(logout->address, "https://id.example/logout?id_token_hint=[IDT]");
  }
  EXPECT_FALSE(cache.FindBySession("session-c"));
}

TEST(OAuthTokenCache, DropsCountTokensAndWaitForHolders) {
  ScriptedOAuthCacheBackend backend;
  backend.profiles["mail"] = CacheTestProfile('o');
  backend.profiles["files"] = CacheTestProfile('r');
  CacheTestUserContext context;
  auto cache = std::make_unique<OAuthTokenCache>(context, &backend);
  for (const char* profile : {"mail", "files"}) {
    for (const char* scope : {"a", "b"}) {
      std::optional<HeldBearer> held = cache->GetBearer(BearerOf(profile, scope), nullptr);
      ASSERT_TRUE(held);
      held->token->UnlockRead();
    }
  }
  FileLoginTokenForTest(*cache, "auth", "7", "s1", backend.now.load() + 3600);
  FileLoginTokenForTest(*cache, "other", "7", "s2", backend.now.load() + 3600);
  FileLoginTokenForTest(*cache, "other", "8", "s3", backend.now.load() + 3600);
  EXPECT_TRUE(cache->DropUser("7"));
  EXPECT_FALSE(cache->DropUser("7"));
  EXPECT_EQ(cache->OwnerCount(), 5U);

  // A request holds a token of the dropped profile and goes on reading it.
  std::optional<HeldBearer> held = cache->GetBearer(BearerOf("mail", "a"), nullptr);
  ASSERT_TRUE(held);
  EXPECT_EQ(cache->Drop("mail"), 2U);
  EXPECT_EQ(held->token->access_token, "token-1");
  EXPECT_EQ(cache->ListedCount(), 1U);
  EXPECT_EQ(cache->Drop(std::nullopt), 3U) << "every other profile";
  EXPECT_EQ(cache->OwnerCount(), 0U);
  // A profile whose tokens all went is new again.
  RedeemedCode again;
  again.token = std::make_unique<OAuthToken>();
  EXPECT_TRUE(cache->Store("other", "8", "s4", again));
  held->token->UnlockRead();
  cache.reset();  // purges the released token
}

// The lifetime of an answer without "expires_in" through the real token
// request: the request time plus the assumed hour.
class RequestingOAuthCacheBackend final : public OAuthCacheBackend {
 public:
  int64_t OAuthNow() const override { return 2'000'000; }
  uint16_t OAuthIdleTimeout() const override { return 0; }
  NSquemot::GeneralLog* OAuthProtocol() const override { return nullptr; }
  bool ReadProfile(const ProfileQuery& /*query*/, WebAuthProfile& out, NSquemot::GeneralLog* /*log*/) override {
    out = CacheTestProfile('o');
    return true;
  }
  bool ReadRefreshProfile(std::string_view /*name*/, std::string_view /*svc*/, WebAuthProfile& out,
                          NSquemot::GeneralLog* /*log*/) override {
    out = CacheTestProfile('o');
    return true;
  }
  bool RequestToken(OAuthToken& token, const TokenRequest& request, NSquemot::GeneralLog* log) override {
    return vantorel::RequestToken(host, token, request, log);
  }
  std::optional<std::string> LogoutAddress(std::string_view /*profile*/) override { return std::nullopt; }
  void RevokeLoginToken(std::string_view /*login_token*/) override {}

  test_support::FakeOAuthClientHost host;
};

TEST(OAuthTokenCache, AnAnswerWithoutLifetimeLastsAnHourFromTheRequest) {
  const struct {
    const char* answer;
    int64_t expiry;
  } cases[] = {
      {R"({"access_token":"a1"})", 2'000'000 + kAssumedTokenLifetime},
      {R"({"access_token":"a1","expires_in":"90"})", 2'000'000 + 90},
  };
  for (const auto& c : cases) {
    RequestingOAuthCacheBackend backend;
    backend.host.answer.body = c.answer;
    CacheTestUserContext context;
    OAuthTokenCache cache(context, &backend);
    std::optional<HeldBearer> held = cache.GetBearer(BearerOf("mail"), nullptr);
    ASSERT_TRUE(held) << c.answer;
    EXPECT_EQ(held->token->expiry, c.expiry) << c.answer;
    held->token->UnlockRead();
  }
}

}  // namespace
}  // namespace vantorel
