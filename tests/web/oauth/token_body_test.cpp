// The token request's body and its Basic client credentials: decoding,
// repeated names, and the inputs that make the request a bad one.
#include "web/oauth/token_body.h"

#include <gtest/gtest.h>

#include <string>

#include "oauth_world.h"
#include "web/oauth/basic_client.h"

namespace vantorel {
namespace {

TEST(TokenBodyTest, ReadsDecodesAndRefusesBadInput) {
  // Exactly the permitted length. The same text with one more byte must make the whole read fail,
  // so the limit itself is still allowed.
  const std::string longest(kMaxTokenValueBytes, 'a');
  struct Case {
    const char* name;
    std::string body;
    bool read;
    // The optional tells an absent parameter from an empty one: "client_id=" gives an empty
    // string, while "scope" without an equals sign stays unset.
    std::optional<std::string> grant_type;
    std::optional<std::string> client_id;
    std::optional<std::string> scope;
  };
  // Names are decoded before they are looked up, so grant%5Ftype counts as grant_type. Length and
  // escapes are checked for unknown names too, although their values are not kept; only the ban on
  // repeats is limited to the known names.
  const Case cases[] = {
      {"plain", "grant_type=client_credentials&client_id=app&scope=read", true, "client_credentials", "app", "read"},
      {"escapes and plus", "grant_type=a%26b&client_id=%C3%A9+x&scope=read+write", true, "a&b", "\xC3\xA9 x",
       "read write"},
      {"escaped name", "grant%5Ftype=x", true, "x", std::nullopt, std::nullopt},
      // A parameter the endpoint reads may not repeat; others may.
      {"repeated name", "client_id=one&client_id=two", false, std::nullopt, std::nullopt, std::nullopt},
      {"repeated with one empty", "grant_type=&grant_type=password", false, std::nullopt, std::nullopt, std::nullopt},
      {"repeated unknown name", "x=1&x=2&client_id=a", true, std::nullopt, "a", std::nullopt},
      {"empty value kept", "client_id=&scope", true, std::nullopt, "", std::nullopt},
      {"unknown names and empty pairs", "&x=1&&grant_type=g&", true, "g", std::nullopt, std::nullopt},
      {"longest value", "client_id=" + longest, true, std::nullopt, longest, std::nullopt},
      {"value too long", "client_id=" + longest + "a", false, std::nullopt, std::nullopt, std::nullopt},
      {"unknown name too long", std::string(kMaxTokenValueBytes + 1, 'n') + "=1", false, std::nullopt, std::nullopt,
       std::nullopt},
      {"lone percent", "client_id=a%", false, std::nullopt, std::nullopt, std::nullopt},
      {"short escape", "client_id=a%4", false, std::nullopt, std::nullopt, std::nullopt},
      {"not hex", "client_id=%G1", false, std::nullopt, std::nullopt, std::nullopt},
      {"bad escape in an unknown name", "x%zz=1&client_id=a", false, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // A new object for each case, so that no field set by an earlier body can pass for a result of
    // this one.
    TokenBody body;
    ASSERT_EQ(ReadTokenBody(c.body, body), c.read) << c.name;
    // After a refused read the fields are left unchecked; a caller should not rely on them.
    if (!c.read) continue;
    EXPECT_EQ(body.grant_type, c.grant_type) << c.name;
    EXPECT_EQ(body.client_id, c.client_id) << c.name;
    EXPECT_EQ(body.scope, c.scope) << c.name;
  }
}

TEST(TokenBodyTest, BasicCredentialsAreTheFormEncodedClientIdAndSecret) {
  using test_support::BasicCredentials;
  struct Case {
    const char* name;
    std::optional<std::string> header;
    BasicClient result;
    std::string id;
    std::string secret;
    bool has_secret;
  };
  // The first colon parts the id from the secret and later ones belong to the secret, so app:a:b
  // gives app and a:b. Both parts are form-decoded, which turns a%3Ab+c into "a:b c". The
  // substr(6) cuts off the scheme and its blank to put the same scheme in mixed case before the
  // credentials.
  const Case cases[] = {
      {"none", std::nullopt, BasicClient::kNone, "", "", false},
      {"bearer", "Bearer abc", BasicClient::kNone, "", "", false},
      {"id and secret", BasicCredentials("app:s3cret"), BasicClient::kRead, "app", "s3cret", true},
      {"scheme in any case, escapes", "bAsIc " + BasicCredentials("my%20app:a%3Ab+c").substr(6), BasicClient::kRead,
       "my app", "a:b c", true},
      {"colon in the secret", BasicCredentials("app:a:b"), BasicClient::kRead, "app", "a:b", true},
      {"empty secret", BasicCredentials("app:"), BasicClient::kRead, "app", "", true},
      {"no colon", BasicCredentials("app"), BasicClient::kRead, "app", "", false},
      {"not Base64", "Basic !!!", BasicClient::kInvalid, "", "", false},
      {"nothing behind the scheme", "Basic ", BasicClient::kInvalid, "", "", false},
      {"bad escape", BasicCredentials("app:%zz"), BasicClient::kInvalid, "", "", false},
  };
  for (const Case& c : cases) {
    // The results start with values that no case expects, so the test also shows that they are
    // reset when there is no Basic header or a bad one.
    std::string id = "left";
    std::string secret = "left";
    bool has_secret = true;
    // A null pointer stands for a request without the header, and the result is then kNone and not
    // kInvalid.
    EXPECT_EQ(ReadBasicClient(c.header ? c.header->c_str() : nullptr, id, secret, has_secret), c.result) << c.name;
    EXPECT_EQ(id, c.id) << c.name;
    EXPECT_EQ(secret, c.secret) << c.name;
    // This flag is the only difference between "app:" and "app", as the secret is empty in both.
    EXPECT_EQ(has_secret, c.has_secret) << c.name;
  }
}

}  // namespace
}  // namespace vantorel
