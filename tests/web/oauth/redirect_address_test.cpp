// The client's redirect address: the origin check of a given address and
// the Location that carries the code, the error and the state.
#include "web/oauth/redirect_address.h"

#include <gtest/gtest.h>

#include <string>

namespace vantorel {
namespace {

TEST(RedirectAddressTest, SameOriginComparesSchemeHostAndPort) {
  struct Case {
    const char* given;
    bool same;
  };
  const std::string registered = "https://app.example/cb";
  const Case cases[] = {
      {"https://app.example/cb", true},
      {"https://app.example/other?x=1#f", true},
      {"HTTPS://App.Example:443/cb", true},
      {"https://app.example", true},
      {"https://user@app.example/cb", true},
      {"http://app.example/cb", false},
      {"https://app.example:8443/cb", false},
      {"https://app.example.evil/cb", false},
      {"https://evil.example/cb", false},
      {"https://app.example@evil.example/cb", false},
      {"https://app.example\\@evil.example/cb", false},
      {"//app.example/cb", false},
      {"/cb", false},
      {"https:///cb", false},
  };
  for (const Case& c : cases) EXPECT_EQ(SameOrigin(c.given, registered), c.same) << c.given;
  // The colons inside the brackets belong to the IPv6 host; only the one behind the bracket starts
  // the port.
  EXPECT_TRUE(SameOrigin("http://[::1]:8080/a", "http://[::1]:8080/b"));
  // Without a written port http means 80, so this compares 8080 with 80.
  EXPECT_FALSE(SameOrigin("http://[::1]:8080/a", "http://[::1]/b"));
  EXPECT_TRUE(SameOrigin("http://h/a", "http://h:80/b"));
}

TEST(RedirectAddressTest, LocationJoinsTheAddressCodeErrorAndEncodedState) {
  const std::string_view state_text = "a&b c/\xC3\xA9~";
  // An empty state that was sent differs from none: a pointer to this view yields "&state=", while
  // a null pointer leaves the parameter out.
  const std::string_view empty_state;
  struct Case {
    const char* name;
    const char* registered;
    const char* code;
    const char* error;
    const std::string_view* state;
    const char* location;
  };
  // An empty code or error leaves its parameter out. An address that already ends in ? or & gets
  // no second separator before the code. The error brings its own &, hence "?&error=" behind an
  // address without a query. The state is percent-encoded byte by byte, so the blank becomes %20
  // and not +, the two UTF-8 bytes of one letter become %C3%A9, and ~ stays as it is.
  const Case cases[] = {
      {"plain", "https://app/cb", "C0DE", "", nullptr, "https://app/cb?code=C0DE"},
      {"query already there", "https://app/cb?x=1", "C0DE", "", nullptr, "https://app/cb?x=1&code=C0DE"},
      {"ends in ?", "https://app/cb?", "C0DE", "", nullptr, "https://app/cb?code=C0DE"},
      {"ends in &", "https://app/cb?x=1&", "C0DE", "", nullptr, "https://app/cb?x=1&code=C0DE"},
      {"error", "https://app/cb", "", "invalid_scope", nullptr, "https://app/cb?&error=invalid_scope"},
      {"state encoded", "https://app/cb", "C0DE", "", &state_text,
       "https://app/cb?code=C0DE&state=a%26b%20c%2F%C3%A9~"},
      {"empty state", "https://app/cb", "", "invalid_request", &empty_state,
       "https://app/cb?&error=invalid_request&state="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AuthorizationLocation(c.registered, c.code, c.error, c.state), c.location) << c.name;
  }
}

}  // namespace
}  // namespace vantorel
