// The texts of the authentication front that carry request values: the
// return state of an outside login, escaping, the request text of the log
// and the cross-site check of a form login.
#include "web/login/login_texts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "web/login/callback_state.h"

namespace vantorel {
namespace {

// Pins the exact texts and verdicts that the login helpers derive from request values. Callback
// states are encoded from a path and an optional query, decoded again and compared, while literal
// states cover what the decoder turns down. The other tests pass a string or build an HttpRequest
// by hand and compare the helper's answer. Nothing is shared between the tests.
TEST(CallbackState, ReturnAddressesRoundTripThroughTheState) {
  struct Case {
    std::string path;
    // An absent query and an empty one are different values, and the round trip must keep them
    // apart.
    std::optional<std::string> query;
  };
  // "~" and ">" encode to the two letters "-" and "_" that the Base64url
  // alphabet adds; a join by "-" would cut them apart.
  const Case cases[] = {
      {"docs/a.htm", std::nullopt},
      {"docs/a.htm", "x=1&y=2"},
      {"~user/>page", "q=~>&r=>>~~"},
      {"~~~", "~"},
      {">>>", ""},
      {"", "only=query"},
      {"a b/c%20d", "state=a&b c"},
  };
  for (const Case& c : cases) {
    const std::string state =
        EncodeCallbackState(c.path, c.query ? std::optional<std::string_view>(*c.query) : std::nullopt);
    SCOPED_TRACE(state);
    // None of these characters needs percent-encoding in a URL. "." is outside the Base64url
    // alphabet, so it can separate path and query without being mistaken for data.
    EXPECT_EQ(state.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_."),
              std::string::npos);
    const std::optional<ReturnAddress> back = DecodeCallbackState(state);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->path, c.path);
    EXPECT_EQ(back->query, c.query);
    // The single-text form must split at the "?" and reach the same state, also when the path is
    // empty, as in "?only=query".
    const std::string joined = c.query ? c.path + "?" + *c.query : c.path;
    if (!joined.empty()) {
      EXPECT_EQ(EncodeCallbackStateOf(joined), state);
    }
  }
}

TEST(CallbackState, StatesThatNameNoAddress) {
  EXPECT_EQ(EncodeCallbackStateOf(""), "-");
  // "-" alone, an empty state and texts that do not decode count as absent.
  for (const char* state : {"-", "", "ab$c", "a.b.c", "A", "ZG9j.A", "ZG9j?eA"}) {
    // One bad half spoils the whole state: in "ZG9j.A" the path decodes to "doc", but a lone "A"
    // carries only 6 bits and cannot form a byte. In "ZG9j?eA" the "?" is neither a separator nor
    // a Base64url letter.
    EXPECT_FALSE(DecodeCallbackState(state).has_value()) << state;
  }
  // Without "." the state is the return path alone.
  const std::optional<ReturnAddress> path = DecodeCallbackState("ZG9jcy9hLmh0bQ");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->path, "docs/a.htm");
  EXPECT_FALSE(path->query.has_value());
}

TEST(LoginTexts, EscapingAndControlCharacters) {
  EXPECT_EQ(HtmlEscape("\"><script>alert('x')</script>&"),
            "&quot;&gt;&lt;script&gt;alert(&apos;x&apos;)&lt;/script&gt;&amp;");
  EXPECT_EQ(HtmlEscape("plain/path?a=1"), "plain/path?a=1");
  EXPECT_TRUE(HasControlCharacter("a\r\nLocation: x"));
  // The explicit length is needed because a plain literal would end at the NUL and hide it from
  // the check.
  EXPECT_TRUE(HasControlCharacter(std::string_view("a\0b", 3)));
  EXPECT_TRUE(HasControlCharacter("\x7F"));
  // UTF-8 bytes from 0x80 up must pass. Where char is signed they are negative, so a plain
  // comparison with 0x20 would wrongly catch them.
  EXPECT_FALSE(HasControlCharacter("\xC3\xA9 ok"));
}

TEST(LoginTexts, UnauthorisedRequestTextKeepsCredentialsOut) {
  HttpRequest request(false);
  std::string body = "usr=ann&psw=Secret1";
  // The extra byte stays zero because make_unique clears the array, so the body is terminated;
  // content_length leaves that byte out.
  request.body = std::make_unique<char[]>(body.size() + 1);
  std::copy(body.begin(), body.end(), request.body.get());
  request.content_length = static_cast<int32_t>(body.size());
  request.raw_path = "api/table/t";
  request.raw_query = "pwd=Secret2&x=1";
  request.headers.push_back({"Authorization", "Basic YW5uOlNlY3JldDM="});
  request.headers.push_back({"cookie", "rauth=ABCDEF"});
  request.headers.push_back({"User-Agent", "curl"});
  // Authorization and cookie headers keep their names but lose their values, whatever the case of
  // the name. In query and body only the password values become "***", so the user name and other
  // parameters stay readable.
  EXPECT_EQ(UnauthorisedRequestText(request),
            "401 GET: api/table/t\nQUERY: pwd=***&x=1\nHEADERS:\nAuthorization: \ncookie: \nUser-Agent: curl\n"
            "DATA:\nusr=ann&psw=***");
}

TEST(LoginTexts, CrossSiteFormLogins) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> headers;
    bool cross;
  };
  const Case cases[] = {
      {"no hints", {{"Host", "docs.example"}}, false},
      {"same site by fetch metadata", {{"Host", "docs.example"}, {"Sec-Fetch-Site", "same-origin"}}, false},
      {"cross site by fetch metadata", {{"Host", "docs.example"}, {"Sec-Fetch-Site", "cross-site"}}, true},
      {"origin of the host, scheme and port differ",
       {{"Host", "docs.example:8080"}, {"Origin", "https://DOCS.example:443"}},
       false},
      {"origin of another host", {{"Host", "docs.example"}, {"Origin", "https://evil.example"}}, true},
      {"opaque origin", {{"Host", "docs.example"}, {"Origin", "null"}}, true},
      {"referer of the host", {{"Host", "docs.example"}, {"Referer", "http://docs.example/login.htm?x"}}, false},
      {"referer of another host", {{"Host", "docs.example"}, {"Referer", "http://docs.example.evil/x"}}, true},
      {"origin wins over referer",
       {{"Host", "docs.example"}, {"Origin", "http://evil.example"}, {"Referer", "http://docs.example/"}},
       true},
      {"user part does not pass", {{"Host", "docs.example"}, {"Origin", "http://docs.example@evil.example"}}, true},
      {"IPv6 literal", {{"Host", "[::1]:8080"}, {"Origin", "http://[::1]:9090"}}, false},
  };
  for (const Case& c : cases) {
    HttpRequest request(false);
    for (const auto& [name, value] : c.headers) request.headers.push_back({name, value});
    EXPECT_EQ(IsCrossSiteLogin(request), c.cross) << c.what;
  }
}

}  // namespace
}  // namespace vantorel
