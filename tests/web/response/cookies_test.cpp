// Output cookies as the client receives them: flags by connection and
// SameSite, the authentication-kind cookie, and values that must not go out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "response_test_site.h"
#include "web/response/response_head.h"

namespace vantorel {
namespace {

// The Set-Cookie lines of a head.
std::vector<std::string> SetCookies(HttpRequest& request) {
  // Builds a complete 204 head through the real writer, so the cookies are checked as they stand
  // among the other header lines.
  FixedSite site;
  char out[4096];
  const std::size_t length = WriteResponseHead(out, sizeof out, 204, &request, false, false, &site, false);
  std::vector<std::string> lines;
  std::string head(out, length);
  std::size_t at = 0;
  // Each slice stops before the line break, and the search goes on from there, so two cookies give
  // two entries in the order they were written.
  while ((at = head.find("Set-Cookie: ", at)) != std::string::npos) {
    const std::size_t end = head.find("\r\n", at);
    lines.push_back(head.substr(at, end - at));
    at = end;
  }
  return lines;
}

TEST(CookieTest, FlagsByConnectionAndSameSite) {
  struct Row {
    bool tls;
    bool http_only;
    SameSite same_site;
    const char* expected;
  };
  // Secure follows the connection and not the cookie: the same cookie gains it when the request is
  // built with tls true. The attributes keep a fixed order of HttpOnly, Secure, SameSite, and an
  // unset SameSite writes nothing.
  const Row rows[] = {
      {false, false, SameSite::kUnset, "Set-Cookie: k=v; Path=/"},
      {true, false, SameSite::kUnset, "Set-Cookie: k=v; Path=/; Secure"},
      {false, true, SameSite::kLax, "Set-Cookie: k=v; Path=/; HttpOnly; SameSite=Lax"},
      {true, true, SameSite::kLax, "Set-Cookie: k=v; Path=/; HttpOnly; Secure; SameSite=Lax"},
      {true, false, SameSite::kStrict, "Set-Cookie: k=v; Path=/; Secure; SameSite=Strict"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    HttpRequest request(row.tls);
    request.protocol_flags = kProtocolHttp11;
    request.target_flags = kTargetHost;
    Cookie cookie = MakeCookie("v", row.http_only);
    cookie.same_site = row.same_site;
    request.output_cookies.emplace("k", std::move(cookie));
    // Comparing the whole vector also catches a cookie that is written twice or left out.
    EXPECT_EQ(SetCookies(request), std::vector<std::string>{row.expected});
  }
}

TEST(CookieTest, ExpiredCookieKeepsItsAttributesBeforeSameSite) {
  HttpRequest request(true);
  request.protocol_flags = kProtocolHttp11;
  request.target_flags = kTargetHost;
  // Removal is an empty value with a date in the past. Path has to match the cookie being removed,
  // since a browser identifies a cookie by name, domain and path; Expires goes in between Secure
  // and SameSite.
  request.output_cookies.emplace("rauth", MakeExpiredCookie(true, SameSite::kLax));
  EXPECT_EQ(SetCookies(request),
            std::vector<std::string>{
                "Set-Cookie: rauth=; Path=/; HttpOnly; Secure; Expires=Thu, 01 Jan 1970 00:00:00 GMT; SameSite=Lax"});
}

TEST(CookieTest, NamesAndValuesThatWouldBreakTheHeaderAreNotWritten) {
  struct Row {
    const char* name;
    std::string value;
    bool written;
  };
  // A semicolon would end the value and let the rest pass as attributes, and a CR or LF would end
  // the header line. Blanks and commas in a value are let through, but a name may be neither empty
  // nor contain a blank or an equals sign. The value with a NUL is built with its length, as a
  // plain literal would stop after "a".
  const Row rows[] = {
      {"ok", "blanks and, commas", true},
      {"semi", "a;b", false},
      {"cr", "a\rb", false},
      {"lf", "a\nb", false},
      {"nul", std::string("a\0b", 3), false},
      {"del", "a\x7f", false},
      {"bad name", "v", false},
      {"bad=name", "v", false},
      {"", "v", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HttpRequest request(false);
    request.protocol_flags = kProtocolHttp11;
    request.target_flags = kTargetHost;
    request.output_cookies.emplace(row.name, MakeCookie(row.value, false));
    // An unfit cookie is dropped whole, neither escaped nor cut, and the head is still written
    // without it.
    EXPECT_EQ(SetCookies(request).size(), row.written ? 1U : 0U);
  }
}

TEST(CookieTest, AuthMethodCookieForEveryKind) {
  struct Row {
    uint8_t kind;
    bool single;
    const char* value;
  };
  // The flag for a single session only appends +SINGLE to the word of the kind. Kinds without a
  // word, here 0 and 77, give UNKNOWN and keep the suffix.
  const Row rows[] = {
      {kAuthKindBasic, false, "BASIC"},
      {kAuthKindForm, true, "FORM+SINGLE"},
      {kAuthKindOauth, false, "OAUTH"},
      {kAuthKindInstant, false, "INSTANT"},
      {kAuthKindExternalOauth, true, "EXTOAUTH+SINGLE"},
      {kAuthKindLogout, false, "LOGOUT"},
      {0, false, "UNKNOWN"},
      {77, true, "UNKNOWN+SINGLE"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    HttpRequest request(true);
    request.protocol_flags = kProtocolHttp11;
    request.target_flags = kTargetHost;
    request.SetAuthMethodCookie(row.kind, row.single);
    // The cookie goes out without HttpOnly, so scripts in the page can read it; Secure comes from
    // the TLS request.
    EXPECT_EQ(SetCookies(request), std::vector<std::string>{std::string("Set-Cookie: cauth=") + row.value +
                                                            "; Path=/; Secure; SameSite=Lax"});
  }
}

TEST(CookieTest, AnAuthMethodCookieAlreadySetStays) {
  HttpRequest request(false);
  request.SetAuthMethodCookie(kAuthKindForm, false);
  // The first call wins. The second would have stored LOGOUT+SINGLE, so the value FORM shows that
  // neither the kind nor the suffix was overwritten.
  request.SetAuthMethodCookie(kAuthKindLogout, true);
  ASSERT_EQ(request.output_cookies.count("cauth"), 1U);
  EXPECT_EQ(request.output_cookies.at("cauth").value, "FORM");
}

}  // namespace
}  // namespace vantorel
