// Issuing, finding and revoking login tokens, and the URL-safe encoder.
#include "web/login/login_tokens.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "foundation/encoding/base64.h"
#include "users/oauth_token_cache.h"
#include "users/user_context.h"

namespace vantorel {
namespace {

// Exercises a fresh LoginTokenMap in each token test and passes the time in, so that ages are
// exact. Issue makes a token for an identity, FindLoginToken copies its record into a
// LoginTokenUse and counts as a use, and the revoking, removing and idle-dropping calls take
// tokens out again. The map locks through a Words object that it is given, so each test declares
// that object first and it outlives the map. The last test stands apart and checks the URL-safe
// encoder.
class Words final : public NSquemot::LockWords {};
class TestUserContext : public UserContext {};

// A revoked value of 0 stands for "not stamped", so tests that expect a stamp must revoke at a
// time other than 0.
class RecordingGrant final : public LoginGrant {
 public:
  void AddLoginToken(const std::string& token) override { tokens.push_back(token); }
  void StampRevocation(int64_t now) override { revoked = now; }
  std::vector<std::string> tokens;
  int64_t revoked = 0;
};

// user_key decides whose tokens are capped or removed together, while owner_key names the owner in
// the OAuth token cache. Tests that derive bob from this identity change only user_key.
LoginIdentity Alice() {
  LoginIdentity identity;
  identity.user_key = 7;
  identity.owner_key = "alice";
  identity.impersonating = true;
  identity.impersonator_id = 99;
  return identity;
}

// A new OAuthToken starts with its write lock held. It is released here, before ownership passes
// to the cache.
std::unique_ptr<OAuthToken> IdleToken() {
  auto token = std::make_unique<OAuthToken>();
  token->UnlockWrite();  // the maker is done with it
  return token;
}

TEST(LoginTokensTest, IssuedTokensAreDistinctHexAndFoundWithTheirRecord) {
  Words words;
  LoginTokenMap map(words, nullptr);
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const LoginToken token = map.Issue(kAuthKindForm, Alice(), 1000 + i, nullptr, nullptr, false);
    ASSERT_EQ(token.token.size(), kLoginTokenLength);
    EXPECT_EQ(token.token.find_first_not_of("0123456789ABCDEF"), std::string::npos) << token.token;
    EXPECT_TRUE(seen.insert(token.token).second);
  }
  // The set is sorted by text, so this is not necessarily the token issued first. Any of them will
  // do, since all carry the same identity.
  const std::string first = *seen.begin();
  LoginTokenUse use;
  ASSERT_TRUE(map.FindLoginToken(first, 5000, use));
  EXPECT_EQ(use.user_key, 7U);
  EXPECT_TRUE(use.impersonating);
  EXPECT_EQ(use.impersonator_id, 99U);
  EXPECT_EQ(use.kind, kAuthKindForm);
  EXPECT_FALSE(map.FindLoginToken(std::string(64, '0'), 5000, use));
  EXPECT_FALSE(map.FindLoginToken("", 5000, use));
}

TEST(LoginTokensTest, IssuingOnARequestSetsBothCookiesAndKeepsAnExistingRauth) {
  Words words;
  LoginTokenMap map(words, nullptr);
  HttpRequest fresh(true);
  // The last argument marks the login as single, which shows only as "+SINGLE" in the cauth value.
  const LoginToken token = map.Issue(kAuthKindOauth, Alice(), 1, &fresh, nullptr, true);
  ASSERT_EQ(fresh.output_cookies.count("rauth"), 1U);
  const Cookie& rauth = fresh.output_cookies.at("rauth");
  EXPECT_EQ(rauth.value, token.token);
  EXPECT_EQ(rauth.flags, kCookiePath | kCookieHttpOnly | kCookieSecure);
  EXPECT_EQ(rauth.same_site, SameSite::kLax);
  EXPECT_EQ(fresh.output_cookies.at("cauth").value, "OAUTH+SINGLE");

  HttpRequest with_cookie(true);
  // A rauth cookie already set on the response wins over the new token, while cauth is still
  // written for the new login.
  with_cookie.output_cookies.emplace("rauth", MakeCookie("EARLIER", true));
  map.Issue(kAuthKindForm, Alice(), 1, &with_cookie, nullptr, false);
  EXPECT_EQ(with_cookie.output_cookies.at("rauth").value, "EARLIER");
  EXPECT_EQ(with_cookie.output_cookies.at("cauth").value, "FORM");
}

TEST(LoginTokensTest, RevokingWithTheDropStampsGrantAndEmptiesTheUsersOAuthTokens) {
  TestUserContext context;
  OAuthTokenCache cache(context);
  cache.Add("alice", IdleToken());
  cache.Add("alice", IdleToken());
  cache.Add("bob", IdleToken());
  // The drop refers to the cache and the map to the drop, so they are declared in that order and
  // destroyed in reverse.
  OAuthCacheUserTokens drop(cache);
  Words words;
  LoginTokenMap map(words, &drop);
  RecordingGrant grant;
  const LoginToken kept = map.Issue(kAuthKindOauth, Alice(), 10, nullptr, &grant, false);
  const LoginToken dropped = map.Issue(kAuthKindOauth, Alice(), 10, nullptr, &grant, false);
  EXPECT_EQ(grant.tokens, (std::vector<std::string>{kept.token, dropped.token}));

  // Without the drop flag only the token goes: the grant is not stamped and the cache still has
  // its two owners, alice and bob.
  EXPECT_TRUE(map.Revoke(kept.token, false, 20));
  EXPECT_EQ(grant.revoked, 0);
  EXPECT_EQ(cache.OwnerCount(), 2U);

  // With the flag the revocation time reaches the grant and both of alice's cached tokens go.
  // OwnerCount counts owners, not tokens, so it falls from 2 to 1.
  EXPECT_TRUE(map.Revoke(dropped.token, true, 30));
  EXPECT_EQ(grant.revoked, 30);
  EXPECT_EQ(cache.OwnerCount(), 1U) << "bob's tokens stay";
  EXPECT_FALSE(map.Revoke(dropped.token, true, 40));
  EXPECT_EQ(grant.revoked, 30) << "an unknown token changes nothing";
  EXPECT_EQ(map.Count(), 0U);
}

TEST(LoginTokensTest, RemovingAUsersTokensButOne) {
  Words words;
  LoginTokenMap map(words, nullptr);
  LoginIdentity bob = Alice();
  bob.user_key = 8;
  const LoginToken keep = map.Issue(kAuthKindForm, Alice(), 1, nullptr, nullptr, false);
  map.Issue(kAuthKindForm, Alice(), 1, nullptr, nullptr, false);
  map.Issue(kAuthKindForm, Alice(), 1, nullptr, nullptr, false);
  const LoginToken other = map.Issue(kAuthKindForm, bob, 1, nullptr, nullptr, false);
  // User 7 has three tokens and one is spared, so two go. bob's has another user_key and is not
  // touched.
  EXPECT_EQ(map.RemoveUserLoginTokens(7, keep.token), 2U);
  LoginTokenUse use;
  EXPECT_TRUE(map.FindLoginToken(keep.token, 2, use));
  EXPECT_TRUE(map.FindLoginToken(other.token, 2, use));
  // An empty text matches no token, so nothing is spared and the user's last one goes too.
  EXPECT_EQ(map.RemoveUserLoginTokens(7, ""), 1U);
  EXPECT_EQ(map.Count(), 1U);
}

TEST(LoginTokensTest, IdleTokensAreDroppedAndAUseKeepsOneAlive) {
  Words words;
  LoginTokenMap map(words, nullptr);
  const int64_t day = int64_t{24} * 3600;
  const LoginToken used = map.Issue(kAuthKindForm, Alice(), 0, nullptr, nullptr, false);
  const LoginToken idle = map.Issue(kAuthKindForm, Alice(), 0, nullptr, nullptr, false);
  LoginTokenUse use;
  // This lookup moves the token's last use to day 20, so on day 30 it has been idle for 10 days
  // only, the other one for 30.
  ASSERT_TRUE(map.FindLoginToken(used.token, 20 * day, use));
  // The limit is inclusive: one second short of 30 days nothing is dropped, at exactly 30 days the
  // unused token is.
  EXPECT_EQ(map.DropIdle(30 * day - 1, kDefaultLoginTokenIdleSeconds), 0U);
  EXPECT_EQ(map.DropIdle(30 * day, kDefaultLoginTokenIdleSeconds), 1U);
  EXPECT_FALSE(map.FindLoginToken(idle.token, 30 * day, use));
  EXPECT_TRUE(map.FindLoginToken(used.token, 30 * day, use));
}

TEST(LoginTokensTest, TheOwnerMayIssueWhileHoldingTheLock) {
  Words words;
  LoginTokenMap map(words, nullptr);
  // Issue and Revoke use the same lock words, so they must work when the calling thread already
  // holds the write lock; otherwise this test would hang.
  words.LockWrite();
  const LoginToken token = map.Issue(kAuthKindForm, Alice(), 1, nullptr, nullptr, false);
  EXPECT_TRUE(map.Revoke(token.token, false, 2));
  words.UnlockWrite();
}

// Each user keeps at most the limit of live tokens: the newest, whatever
// else removed some meanwhile; the byte figure follows the map.
TEST(LoginTokensTest, EachUserKeepsItsNewestTokensUpToTheLimit) {
  Words words;
  LoginTokenMap map(words, nullptr);
  map.SetPerUserLimit(3);
  LoginIdentity bob = Alice();
  bob.user_key = 8;
  EXPECT_EQ(map.Bytes(), 0U);
  std::vector<std::string> alice;
  std::vector<std::string> bobs;
  alice.reserve(7);
  bobs.reserve(2);
  // With a limit of 3, the fourth and fifth token each push out the oldest one left, so indices 2
  // to 4 survive.
  for (int i = 0; i < 5; ++i)
    alice.push_back(map.Issue(kAuthKindForm, Alice(), 1000 + i, nullptr, nullptr, false).token);
  for (int i = 0; i < 2; ++i) bobs.push_back(map.Issue(kAuthKindForm, bob, 1000 + i, nullptr, nullptr, false).token);
  // Taken with five live tokens, three of alice and two of bob, and compared again below once the
  // map has returned to that content.
  const uint64_t five = map.Bytes();
  EXPECT_GT(five, 5 * kLoginTokenLength);
  // Being a lookup, this also counts as a use at second 2000, which the DropIdle call below has to
  // outlast.
  const auto live = [&](const std::string& token) {
    LoginTokenUse use;
    return map.FindLoginToken(token, 2000, use);
  };
  const std::vector<bool> alice_live = {false, false, true, true, true};
  for (std::size_t i = 0; i < alice.size(); ++i) EXPECT_EQ(live(alice[i]), alice_live[i]) << i;
  for (const std::string& token : bobs) EXPECT_TRUE(live(token));
  EXPECT_EQ(map.Count(), 5U);

  // A revoked token leaves room: the next one evicts nobody.
  ASSERT_TRUE(map.Revoke(alice[3], false, 2000));
  // alice now holds indices 2, 4 and 5, which is exactly the limit.
  alice.push_back(map.Issue(kAuthKindForm, Alice(), 2001, nullptr, nullptr, false).token);
  EXPECT_TRUE(live(alice[2]));
  EXPECT_EQ(map.Count(), 5U);
  // A revoked token must give back all it was charged for: one out and a like one in leaves the
  // figure unchanged.
  EXPECT_EQ(map.Bytes(), five);
  // Then the oldest goes first again.
  alice.push_back(map.Issue(kAuthKindForm, Alice(), 2002, nullptr, nullptr, false).token);
  // Index 6 would be a fourth token, so index 2, the oldest left, makes room.
  EXPECT_FALSE(live(alice[2]));
  EXPECT_TRUE(live(alice[4]) && live(alice[5]) && live(alice[6]));

  EXPECT_EQ(map.RemoveUserLoginTokens(7, ""), 3U);
  // Only bob's two tokens remain, and both have been idle far longer than 10 seconds.
  EXPECT_EQ(map.DropIdle(1000000, 10), 2U);
  EXPECT_EQ(map.Bytes(), 0U);
  map.SetPerUserLimit(0);  // no limit
  for (int i = 0; i < 100; ++i) (void)map.Issue(kAuthKindForm, bob, 3000, nullptr, nullptr, false);
  EXPECT_EQ(map.Count(), 100U);
  EXPECT_EQ(map.RemoveAllLoginTokens(), 100U);
  EXPECT_EQ(map.Bytes(), 0U);
}

TEST(Base64UrlEncodeTest, SplitPositionsAndRoundTrips) {
  EXPECT_EQ(Base64UrlEncode("abc", 3, nullptr), "YWJj");
  EXPECT_EQ(Base64UrlEncode("ab", 2, nullptr), "YWI");
  // The bits of FB FF fall into groups of 62, 63 and 60, so the two letters that differ from plain
  // Base64 both appear. Two bytes give three letters, without "=" padding.
  EXPECT_EQ(Base64UrlEncode("\xfb\xff", 2, nullptr), "-_8");
  struct Row {
    std::size_t split;
    const char* expected;
  };
  // The split is the index of a byte that is left out and replaced by "-", with both sides encoded
  // on their own. At 1, "a" gives "YQ", "b" is dropped and "c" gives "Yw". A split equal to the
  // length drops nothing and adds no "-".
  const Row rows[] = {{0, "-YmM"}, {1, "YQ-Yw"}, {2, "YWI-"}, {3, "YWJj"}};
  for (const Row& row : rows) {
    EXPECT_EQ(Base64UrlEncode("abc", 3, &row.split), row.expected) << row.split;
  }
  for (std::size_t length = 0; length <= 64; ++length) {
    std::string bytes(length, '\0');
    // Since 37 is odd, the bytes within one input are all different, and the lengths cover each
    // remainder by three.
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 37 + 251);
    const std::string text = Base64UrlEncode(bytes.data(), length, nullptr);
    EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
    std::string decoded(length + 3, '\0');
    const int64_t count = NSquemot::Base64Decode(text.data(), static_cast<int64_t>(text.size()), decoded.data(),
                                                 static_cast<int64_t>(decoded.size()), true);
    // Only the decoded count is compared, as the buffer has three spare bytes. A negative count
    // would turn into a huge length, take in the whole buffer and fail the comparison.
    EXPECT_EQ(decoded.substr(0, static_cast<std::size_t>(count)), bytes) << length;
  }
}

}  // namespace
}  // namespace vantorel
