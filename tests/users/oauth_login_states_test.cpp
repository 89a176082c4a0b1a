// The pending outside logins: a record is taken once, within its lifetime
// and for its own profile; the set is bounded; nonces and verifiers are
// URL-safe texts of 32 random bytes; the challenge is the S256 transform.
#include "users/oauth_login_states.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "oauth_test_sources.h"

namespace vantorel {
namespace {

TEST(OAuthLoginStates, RecordsAreTakenOnceInTimeForTheirProfile) {
  struct Case {
    const char* what;
    int64_t later;  // seconds after Begin
    const char* profile;
    bool taken;
  };
  // The lifetime includes its last second: an age equal to kLoginStateLifetime is accepted, one
  // more is not. A negative age is refused as well, so setting the clock back cannot prolong a
  // record.
  const Case cases[] = {
      {"at once", 0, "auth", true},
      {"at the end of its lifetime", kLoginStateLifetime, "auth", true},
      {"a second later", kLoginStateLifetime + 1, "auth", false},
      {"another profile", 5, "google", false},
      {"a clock gone back", -5, "auth", false},
  };
  for (const Case& c : cases) {
    test_support::ScriptedOAuthSources scripted;
    // The start lies well above zero, so the row with -5 still yields a positive time, 9995.
    scripted.set_now(10'000);
    OAuthLoginStates states(scripted.sources());
    const LoginStateStart start = states.Begin("auth", "https://docs.example/login", "docs/index.htm?x=1");
    scripted.set_now(10'000 + c.later);
    const std::optional<LoginStateRecord> record = states.Take(start.nonce, c.profile);
    ASSERT_EQ(record.has_value(), c.taken) << c.what;
    if (record) {
      EXPECT_EQ(record->redirect_address, "https://docs.example/login") << c.what;
      EXPECT_EQ(record->return_text, "docs/index.htm?x=1") << c.what;
      // The start carries the challenge and the record the verifier; hashing the latter must give
      // the former, which proves that the two belong to the same login.
      EXPECT_EQ(PkceChallenge(record->verifier), start.challenge) << c.what;
    }
    // This holds after a refused attempt too: a wrong profile or a late call uses the record up.
    // The count below confirms it for rows where the time alone would refuse the second call.
    EXPECT_FALSE(states.Take(start.nonce, "auth")) << "never twice: " << c.what;
    EXPECT_EQ(states.Count(), 0U) << c.what;
  }
}

TEST(OAuthLoginStates, TheOldestRecordGoesWhenTheSetIsFull) {
  test_support::ScriptedOAuthSources scripted;
  scripted.set_now(1);
  OAuthLoginStates states(scripted.sources(), 3);
  std::vector<LoginStateStart> starts;
  starts.reserve(5);
  // All five begin in the same second, so the order of the calls decides which is oldest. With
  // room for three, the fourth call displaces "0" and the fifth "1".
  for (int i = 0; i < 5; ++i) starts.push_back(states.Begin("auth", "r", std::to_string(i)));
  EXPECT_EQ(states.Count(), 3U);
  EXPECT_FALSE(states.Take(starts[0].nonce, "auth"));
  EXPECT_FALSE(states.Take(starts[1].nonce, "auth"));
  for (int i = 2; i < 5; ++i) {
    const std::optional<LoginStateRecord> record = states.Take(starts[i].nonce, "auth");
    ASSERT_TRUE(record) << i;
    EXPECT_EQ(record->return_text, std::to_string(i));
  }
}

TEST(OAuthLoginStates, NoncesAndVerifiersAreUrlSafeRandomTexts) {
  OAuthLoginStates states(OAuthSources::System());
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const LoginStateStart start = states.Begin("auth", "r", "");
    const std::optional<LoginStateRecord> record = states.Take(start.nonce, "auth");
    ASSERT_TRUE(record);
    for (const std::string* text : {&start.nonce, &record->verifier, &start.challenge}) {
      // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters. The challenge has
      // the same length because a SHA-256 digest is also 32 bytes.
      EXPECT_EQ(text->size(), 43U) << *text;  // 32 bytes, unpadded
      EXPECT_EQ(text->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                std::string::npos)
          << *text;
    }
    // Nonces and verifiers share one set, so a nonce that equals a verifier fails the test just
    // like a repeated nonce.
    EXPECT_TRUE(seen.insert(start.nonce).second);
    EXPECT_TRUE(seen.insert(record->verifier).second);
  }
}

TEST(OAuthLoginStates, TheChallengeIsTheS256Transform) {
  // Computed apart: printf %s VERIFIER | openssl dgst -sha256 -binary |
  // base64 | tr '+/' '-_' | tr -d =
  EXPECT_EQ(PkceChallenge("dBjftJeZ4CVP-mJ92K27uhbUJU2p1PGZ1p9VJzGE9Ss"),
            "FCgIFwUPmcUuaQnmcMc4r_JGDcARWiD5XkRt1QWgOlY");
  // A single character is hashed as well: the function does not insist on the length of a real
  // verifier.
  EXPECT_EQ(PkceChallenge("a"), "ypeBEsobvcr6wjGzmiPcTaeG7_gUfE5yuYB3ha_uSLs");
}

}  // namespace
}  // namespace vantorel
