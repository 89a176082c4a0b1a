// Outside texts made fit for a log: secrets masked in forms, XML attributes
// and JSON, control characters replaced and the length bounded.
#include "users/secret_texts.h"

#include <gtest/gtest.h>

#include <string>

namespace vantorel {
namespace {

// Names match whole and in either case: PASSWORD is masked, while codes, mycode and token_type
// keep their values. A quoted value runs to its real closing quote, so the escaped quote in the
// first access_token and the & in "a b&c" stay inside the mask.
TEST(SecretTexts, SecretsAreMaskedInFormsAndJson) {
  struct Case {
    const char* text;
    const char* masked;
  };
  const Case cases[] = {
      {"username=ann&password=S3cret&state=x", "username=ann&password=***&state=x"},
      {"psw=a&pwd=b&PASSWORD=c", "psw=***&pwd=***&PASSWORD=***"},
      {"grant_type=authorization_code&code=abc&code_verifier=v&client_secret=s",
       "grant_type=authorization_code&code=***&code_verifier=***&client_secret=***"},
      {"refresh_token=r&access_token=t&codes=keep&mycode=keep",
       "refresh_token=***&access_token=***&codes=keep&mycode=keep"},
      {R"({"access_token": "eyJ\"x", "token_type":"Bearer","refresh_token":"r1","expires_in":3600})",
       R"({"access_token": "***", "token_type":"Bearer","refresh_token":"***","expires_in":3600})"},
      {R"({"code" : 1234, "error":"invalid_grant"})", R"({"code" : ***, "error":"invalid_grant"})"},
      {"<solve usr=\"ann\" psw=\"a b&c\" session='1'/>", "<solve usr=\"ann\" psw=\"***\" session='1'/>"},
      {R"({"id_token":"eyJhbGciOi.x.y","scope":"read"})", R"({"id_token":"***","scope":"read"})"},
      {"id_token=a.b.c&token_type=Bearer", "id_token=***&token_type=Bearer"},
      {"", ""},
  };
  // The input is added to the failure message because the cases have no names.
  for (const Case& c : cases) EXPECT_EQ(MaskSecrets(c.text), c.masked) << c.text;
}

TEST(SecretTexts, OutsideTextsLoseControlsAndLength) {
  struct Case {
    std::string text;
    std::string logged;
  };
  // Each control character becomes one question mark, so CR LF gives two. The explicit length 6
  // keeps the bytes after the embedded NUL. Bytes above 0x7F pass, which leaves UTF-8 text whole,
  // and secrets are masked in the same call.
  const Case cases[] = {
      {"error=invalid_client\r\nX-Forged: 1", "error=invalid_client??X-Forged: 1"},
      {std::string("a\0b\x7F\tc", 6), "a?b??c"},
      {"{\"error\":\"bad\",\n\"access_token\":\"t1\"}", "{\"error\":\"bad\",?\"access_token\":\"***\"}"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(LoggableOutsideText(c.text), c.logged) << c.text;

  // A text over the bound is cut to exactly kMostLoggedOutsideText characters, with no mark added
  // for the cut.
  const std::string long_text(5000, 'x');
  EXPECT_EQ(LoggableOutsideText(long_text), std::string(kMostLoggedOutsideText, 'x'));
}

}  // namespace
}  // namespace vantorel
