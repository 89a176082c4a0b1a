// Token texts, filing tokens and grants, taking them back and the expiry
// pass, with a scripted clock and random source.
#include "users/oauth_token_maps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/buffer/buffer.h"
#include "foundation/encoding/base64.h"
#include "foundation/identity/request_context.h"
#include "oauth_test_sources.h"
#include "users/session_parameter.h"

namespace vantorel {
namespace {

using test_support::ScriptedOAuthSources;

// Checks token texts, the maps and the session number parser one call at a time, with time and
// random bytes set by hand. Each scripted byte fills one whole draw, so a test can predict a text,
// force a collision and tell which draw was filed. A successful IssueToken takes the token over,
// so tests copy its texts first and look them up afterwards. Setting the clock back tells an entry
// that is too old from one that is gone.
std::vector<unsigned char> Decoded(const std::string& text) {
  std::vector<unsigned char> bytes(
      static_cast<std::size_t>(NSquemot::Base64DecodedLength(static_cast<int64_t>(text.size()))));
  const int64_t count = NSquemot::Base64Decode(text.data(), static_cast<int64_t>(text.size()), bytes.data(),
                                               static_cast<int64_t>(bytes.size()), false);
  // A negative count becomes an empty result here; cast as it is, it would ask for a huge size.
  bytes.resize(static_cast<std::size_t>(std::max<int64_t>(count, 0)));
  return bytes;
}

// The text of 16 bytes of `byte`, as a token of 16 bytes draws it.
std::string Text(unsigned char byte) {
  const std::vector<unsigned char> bytes(16, byte);
  std::string text(24, '\0');
  (void)NSquemot::Base64Encode(bytes.data(), 16, text.data(), 24, false, 0);
  return text;
}

std::unique_ptr<OAuthGrant> Pending(int64_t created, int64_t user = 0) {
  auto grant = std::make_unique<OAuthGrant>();
  grant->created = created;
  grant->user_id = user;
  return grant;
}

OAuthGrant Grant(uint16_t bytes, bool refreshable, std::vector<std::string> scopes = {"1"}) {
  OAuthGrant grant;
  grant.token_bytes = bytes;
  grant.refreshable = refreshable;
  grant.scopes.insert(scopes.begin(), scopes.end());
  return grant;
}

TEST(OAuthTokenTexts, LengthPaddingAlphabetAndBytes) {
  struct Case {
    uint16_t bytes;
    std::size_t length;
    std::size_t padding;
  };
  // Each started group of three bytes gives four characters, and padding fills the last group: 16
  // bytes start 6 groups, so 24 characters with 2 of padding; 65 start 22, so 88 with 1.
  const Case cases[] = {{1, 4, 2}, {2, 4, 1}, {3, 4, 0}, {16, 24, 2}, {63, 84, 0}, {64, 88, 2}, {65, 88, 1}};
  ScriptedOAuthSources scripted;
  for (const Case& c : cases) {
    // 0xFB and 0xFF use the last two letters of the alphabet.
    scripted.Script({0xFB, 0xFF});
    // The access text takes the first draw and the refresh text the second. Three bytes of 0xFB
    // encode as +/v7, three of 0xFF as ////.
    const OAuthIssuedToken token(Grant(c.bytes, true), 1, scripted.sources());
    const std::string& access = token.AccessToken();
    ASSERT_NE(token.RefreshToken(), nullptr);
    const std::string& refresh = *token.RefreshToken();
    EXPECT_EQ(token.TokenTextLength(), c.length) << c.bytes;
    for (const std::string* text : {&access, &refresh}) {
      EXPECT_EQ(text->size(), c.length) << c.bytes;
      const std::size_t padding = text->size() - text->find_last_not_of('=') - 1;
      EXPECT_EQ(padding, c.padding) << c.bytes;
      EXPECT_EQ(text->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                std::string::npos)
          << *text;
    }
    EXPECT_EQ(Decoded(access), std::vector<unsigned char>(c.bytes, 0xFB)) << c.bytes;
    EXPECT_EQ(Decoded(refresh), std::vector<unsigned char>(c.bytes, 0xFF)) << c.bytes;
  }
  // From the kernel's source the two texts are independent.
  const OAuthIssuedToken token(Grant(64, true), 1);
  EXPECT_NE(token.AccessToken(), *token.RefreshToken());
  EXPECT_EQ(OAuthIssuedToken(Grant(64, false), 1).RefreshToken(), nullptr);
}

TEST(OAuthTokenTexts, ScopesJoinedByBlanks) {
  for (const std::vector<std::string>& scopes :
       {std::vector<std::string>{}, std::vector<std::string>{"read"}, std::vector<std::string>{"3", "read"}}) {
    const OAuthIssuedToken token(Grant(16, false, scopes), 1);
    NSquemot::Buffer buffer;
    token.WriteScopes(buffer);
    std::string text;
    buffer.MoveToStdString(text);
    std::vector<std::string> words;
    // An empty text yields no words, as the case without scopes expects. At the last word find
    // returns npos, and substr then stops at the end of the text.
    for (std::size_t start = 0; !text.empty();) {
      const std::size_t blank = text.find(' ', start);
      words.push_back(text.substr(start, blank - start));
      if (blank == std::string::npos) break;
      start = blank + 1;
    }
    // The order in which the scopes are written is left open, so the words are sorted as the
    // expected lists already are.
    std::sort(words.begin(), words.end());
    EXPECT_EQ(words, scopes) << text;
  }
}

class OAuthTokenMapsTest : public ::testing::Test {
 protected:
  // The script has to be set before the token is built, because the constructor draws the access
  // text and then, if refreshable, the refresh text. Bytes left over serve the redraws IssueToken
  // makes on a collision.
  std::unique_ptr<OAuthIssuedToken> Token(std::vector<unsigned char> script, bool refreshable, int64_t user = 1,
                                          uint16_t lifetime = 3600) {
    scripted_.Script(std::move(script));
    OAuthGrant grant = Grant(16, refreshable);
    grant.lifetime = lifetime;
    return std::make_unique<OAuthIssuedToken>(grant, user, scripted_.sources());
  }
  // Whether the access text is filed (its role scope is granted).
  bool Filed(const std::string& access) {
    NSquemot::RequestContext context(nullptr);
    return maps_.GrantBearer(access, context).has_value();
  }

  ScriptedOAuthSources scripted_;
  // Declared after scripted_, which its initializer uses: members are built in declaration order.
  OAuthTokenMaps maps_{scripted_.sources()};
};

// IssueToken settles a collision by drawing new texts for a token of its own. An external token's
// text is given from outside and cannot be redrawn, so that token is refused.
TEST_F(OAuthTokenMapsTest, CollisionsRegenerateExceptForExternalTokens) {
  auto first = Token({0x01}, false);
  const std::string first_access = first->AccessToken();
  ASSERT_TRUE(maps_.IssueToken(first));
  EXPECT_EQ(first, nullptr);
  // The second draws the first one's text, then a fresh one.
  auto second = Token({0x01, 0x02}, false, 2);
  ASSERT_TRUE(maps_.IssueToken(second));
  EXPECT_EQ(first_access, Text(0x01));
  EXPECT_TRUE(Filed(first_access));
  NSquemot::RequestContext context(nullptr);
  const std::optional<BearerGrant> bound = maps_.GrantBearer(Text(0x02), context);
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->user_id, 2);
  EXPECT_FALSE(bound->external);

  // A refresh text that is filed draws both texts again.
  auto third = Token({0x03, 0x04}, true, 3);
  const std::string third_refresh = *third->RefreshToken();
  ASSERT_TRUE(maps_.IssueToken(third));
  // Access 0x05 is free but refresh 0x04 belongs to the third token, so 0x05 is given up as well
  // and the pair becomes 0x06 and 0x07.
  auto fourth = Token({0x05, 0x04, 0x06, 0x07}, true, 4);
  ASSERT_TRUE(maps_.IssueToken(fourth));
  const std::unique_ptr<OAuthIssuedToken> taken = maps_.TakeRefreshToken(Text(0x07));
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->UserId(), 4);
  EXPECT_EQ(Decoded(taken->AccessToken()), std::vector<unsigned char>(16, 0x06));
  EXPECT_EQ(maps_.TakeRefreshToken(third_refresh)->UserId(), 3);

  // An external text that is filed is refused and stays with its owner.
  ScopeSet scopes{"1"};
  auto external = OAuthIssuedToken::FromExternal(9, first_access, 60, scripted_.sources().now(), scopes);
  EXPECT_FALSE(maps_.IssueToken(external));
  ASSERT_NE(external, nullptr);
  EXPECT_EQ(external->ReleaseAccessText(), first_access);
  auto fresh = OAuthIssuedToken::FromExternal(9, "from-outside", 60, scripted_.sources().now(), {});
  EXPECT_EQ(fresh->TokenBytes(), 12);
  ASSERT_TRUE(maps_.IssueToken(fresh));
  NSquemot::RequestContext external_context(nullptr);
  const std::optional<BearerGrant> outside = maps_.GrantBearer("from-outside", external_context);
  ASSERT_TRUE(outside);
  EXPECT_TRUE(outside->external);
  EXPECT_EQ(outside->user_id, 9);
}

// A refreshable token is reachable by two texts. Taking it by the refresh text must remove the
// access entry too, or the old access text would outlive the refresh. The caller then owns the
// token and can file it again.
TEST_F(OAuthTokenMapsTest, TakingARefreshTokenEmptiesBothMaps) {
  auto token = Token({0x11, 0x12}, true);
  const std::string access = token->AccessToken();
  const std::string refresh = *token->RefreshToken();
  ASSERT_TRUE(maps_.IssueToken(token));
  EXPECT_EQ(maps_.TakeRefreshToken(access), nullptr);  // an access text is no refresh text
  std::unique_ptr<OAuthIssuedToken> taken = maps_.TakeRefreshToken(refresh);
  ASSERT_NE(taken, nullptr);
  EXPECT_FALSE(Filed(access));
  EXPECT_EQ(maps_.TakeRefreshToken(refresh), nullptr);
  // Refreshed: new texts, created now, filed again.
  scripted_.set_now(2'000'000);
  taken->Regenerate();
  EXPECT_EQ(taken->Created(), 2'000'000);
  EXPECT_NE(taken->AccessToken(), access);
  const std::string again = taken->AccessToken();
  ASSERT_TRUE(maps_.IssueToken(taken));
  EXPECT_TRUE(Filed(again));
}

// The token is made at 1000 with a lifetime of 100, so it survives the pass at 1100 and goes with
// the one at 1101.
TEST_F(OAuthTokenMapsTest, ExpiryAtEachBoundary) {
  scripted_.set_now(1000);
  auto token = Token({0x21, 0x22}, true, 1, 100);
  const std::string access = token->AccessToken();
  const std::string refresh = *token->RefreshToken();
  ASSERT_TRUE(maps_.IssueToken(token));
  const std::string code = maps_.FileGrant(Pending(1000));
  const std::string kept = maps_.FileGrant(Pending(1000));

  scripted_.set_now(1059);
  EXPECT_NE(maps_.TakeGrant(kept), nullptr);  // 59 s after creation
  scripted_.set_now(1060);
  maps_.ExpireTokens();
  EXPECT_TRUE(Filed(access));  // created + lifetime is still ahead
  scripted_.set_now(1100);
  maps_.ExpireTokens();
  EXPECT_TRUE(Filed(access));  // created + lifetime == now survives
  scripted_.set_now(1101);
  maps_.ExpireTokens();
  EXPECT_FALSE(Filed(access));
  EXPECT_EQ(maps_.TakeRefreshToken(refresh), nullptr);
  // Gone from the map, not only too old to take.
  scripted_.set_now(1000);
  // At 1000 the grant's age is 0, so TakeGrant would return it if a pass had left it in the map.
  EXPECT_EQ(maps_.TakeGrant(code), nullptr);
}

TEST_F(OAuthTokenMapsTest, GrantsAreTakenOnceAndNotPastTheirLife) {
  struct Case {
    int64_t age;
    bool taken;
  };
  // Age 60 still works and 61 is refused. No expiry pass runs in this test, so TakeGrant checks
  // the age itself.
  for (const Case& c : {Case{0, true}, Case{60, true}, Case{61, false}, Case{3600, false}}) {
    scripted_.set_now(5000);
    const std::string code = maps_.FileGrant(Pending(5000));
    scripted_.set_now(5000 + c.age);
    EXPECT_EQ(maps_.TakeGrant(code) != nullptr, c.taken) << c.age;
    EXPECT_EQ(maps_.TakeGrant(code), nullptr) << c.age;  // a code is redeemed once, or deleted
  }
  EXPECT_EQ(maps_.TakeGrant("no such code"), nullptr);
}

// The first code uses the draw of 0x01. The second draws 0x01 too, finds that code filed and draws
// 0xFB, hence three draws.
TEST_F(OAuthTokenMapsTest, CodesAreFreshUrlSafeTexts) {
  scripted_.Script({0x01, 0x01, 0xFB});
  const std::string first = maps_.FileGrant(Pending(1'000'000, 1));
  const std::string second = maps_.FileGrant(Pending(1'000'000, 2));
  EXPECT_EQ(scripted_.draws(), 3U);  // the second code was drawn again
  for (const std::string* code : {&first, &second}) {
    EXPECT_EQ(code->size(), 64U);
    EXPECT_EQ(code->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << *code;
  }
  // 0xFB bytes encode as -_v7 in the URL-safe alphabet, so this code shows the letters that differ
  // from plain Base64.
  EXPECT_NE(second.find_first_of("-_"), std::string::npos);
  EXPECT_EQ(maps_.TakeGrant(second)->user_id, 2);
  EXPECT_EQ(maps_.TakeGrant(first)->user_id, 1);
}

// ExpireTokens runs on the thread that holds the lock, so it must pass over a busy lock at once;
// waiting would hang the test. Each map is skipped on its own: a busy token lock does not keep old
// grants from being removed, nor the other way round.
TEST_F(OAuthTokenMapsTest, BusyLocksAreSkipped) {
  struct Case {
    bool token_busy;
    bool grant_busy;
  };
  for (const Case& c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
    scripted_.set_now(1000);
    auto token = Token({}, false, 1, 10);
    const std::string access = token->AccessToken();
    ASSERT_TRUE(maps_.IssueToken(token));
    const std::string code = maps_.FileGrant(Pending(1000));
    scripted_.set_now(2000);
    if (c.token_busy) maps_.token_lock().LockRead();
    if (c.grant_busy) maps_.grant_lock().Lock();
    maps_.ExpireTokens();
    if (c.grant_busy) maps_.grant_lock().Unlock();
    if (c.token_busy) maps_.token_lock().UnlockRead();
    // At 2000 the token is long past 1000 + 10, yet a lookup finds it until a pass removes it, so
    // Filed tells whether the pass skipped it.
    EXPECT_EQ(Filed(access), c.token_busy);
    // Back at the creation time, only a grant the pass skipped is there.
    scripted_.set_now(1000);
    EXPECT_EQ(maps_.TakeGrant(code) != nullptr, c.grant_busy);
    scripted_.set_now(2000);
    maps_.ExpireTokens();
    EXPECT_FALSE(Filed(access));
  }
}

TEST(SessionParameter, NumberAfterTheNameAndOneCharacter) {
  struct Case {
    std::string body;
    bool found;
    uint64_t id;
  };
  // The first occurrence of the name counts, and a digit must follow the skipped character.
  // 18446744073709551616 is 2^64, one more than a uint64_t holds, and is refused rather than
  // wrapped.
  const Case cases[] = {
      {"<request session=\"1234\" x=\"5\"/>", true, 1234},
      {"session=1234", true, 234},  // the first digit stands where the quote would
      {"a session=\"7\" session=\"8\"", true, 7},
      {"<request/>", false, 0},
      {"session=\"x1\"", false, 0},
      {"session=\"", false, 0},
      {"session=\"18446744073709551616\"", false, 0},
  };
  for (const Case& c : cases) {
    uint64_t id = 0;
    EXPECT_EQ(ParseSessionParameter(c.body.data(), c.body.size(), id), c.found) << c.body;
    EXPECT_EQ(id, c.id) << c.body;
  }
  // The length bounds the search.
  const std::string body = "session=\"99\"";
  uint64_t id = 0;
  // 11 characters end right after the second 9, so the closing quote is not needed; 7 end before
  // the equals sign, so the name is incomplete.
  EXPECT_TRUE(ParseSessionParameter(body.data(), 11, id));
  EXPECT_EQ(id, 99U);
  EXPECT_FALSE(ParseSessionParameter(body.data(), 7, id));
}

}  // namespace
}  // namespace vantorel
