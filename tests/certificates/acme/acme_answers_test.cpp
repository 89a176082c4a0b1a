// The answer readers take members where RFC 8555 puts them, and refuse
// what is not one JSON object or names a member twice.
#include "certificates/acme/acme_answers.h"

#include <gtest/gtest.h>

#include <string>

namespace vantorel {
namespace {

// Feeds fixed JSON texts to the ACME answer readers and compares each member they fill in. The
// order table mixes good answers with ones that must be refused, such as a repeated name at any
// depth, and the second test covers authorizations, problem types and string escaping.
TEST(AcmeAnswers, OrderMembersAreReadWhereTheyBelong) {
  const struct {
    const char* label;
    const char* answer;
    bool read;
    const char* status;
    bool has_authorizations;
    std::size_t authorizations;
    const char* finalize;
  } cases[] = {
      {"pending order",
       R"({"status": "pending", "authorizations": ["https://a/1", "https://a/2"], "finalize": "https://f"})", true,
       "pending", true, 2, "https://f"},
      {"status only in a nested problem", R"({"error": {"status": "valid"}, "authorizations": []})", true, "", true, 0,
       ""},
      {"authorizations not a list", R"({"status": "ready", "authorizations": "https://a/1"})", true, "ready", false, 0,
       ""},
      {"not JSON", "status: valid", false, "", false, 0, ""},
      {"a JSON list", R"(["status", "valid"])", false, "", false, 0, ""},
      {"status named twice", R"({"status": "invalid", "authorizations": [], "status": "ready"})", false, "", false, 0,
       ""},
      {"the same name escaped", R"({"status": "invalid", "st\u0061tus": "ready"})", false, "", false, 0, ""},
      {"duplicate inside a nested object", R"({"status": "ready", "x": {"a": [1], "b": 2, "a": [3]}})", false, "",
       false, 0, ""},
      {"equal names in different objects", R"({"status": "ready", "x": {"status": "y"}, "authorizations": []})", true,
       "ready", true, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    AcmeOrderAnswer order;
    EXPECT_EQ(ReadAcmeOrder(c.answer, order), c.read);
    // Refused rows expect empty members, so a reader that stored the first status before it met
    // the second would fail here even if it returned false.
    EXPECT_EQ(order.status, c.status);
    // The flag tells an empty list from a missing or wrongly typed one; the size is 0 in both
    // cases.
    EXPECT_EQ(order.has_authorizations, c.has_authorizations);
    EXPECT_EQ(order.authorizations.size(), c.authorizations);
    EXPECT_EQ(order.finalize, c.finalize);
  }
}

TEST(AcmeAnswers, AuthorizationChallengesKeepTheirOwnStatus) {
  AcmeAuthorizationAnswer authorization;
  // Three levels carry a status here: the authorization, its challenges and the error inside the
  // first challenge, where it is the number 400. None may overwrite another.
  ASSERT_TRUE(ReadAcmeAuthorization(
      R"({"status": "pending", "identifier": {"type": "dns", "value": "site.test"}, "challenges": [)"
      R"({"type": "http-01", "url": "https://c/1", "token": "t1", "status": "invalid",)"
      R"( "error": {"status": 400}}, {"type": "tls-alpn-01", "url": "https://c/2", "token": "t2", "status": "valid"}]})",
      authorization));
  EXPECT_EQ(authorization.identifier, "site.test");
  EXPECT_EQ(authorization.status, "pending");
  ASSERT_NE(authorization.Find("tls-alpn-01"), nullptr);
  EXPECT_EQ(authorization.Find("tls-alpn-01")->token, "t2");
  EXPECT_EQ(authorization.Find("tls-alpn-01")->status, "valid");
  EXPECT_EQ(authorization.Find("http-01")->status, "invalid");
  // A type that was not offered gives null, so callers must test the pointer before using it.
  EXPECT_EQ(authorization.Find("dns-01"), nullptr);
  EXPECT_EQ(AcmeProblemType(R"({"type": "urn:ietf:params:acme:error:badNonce"})"),
            "urn:ietf:params:acme:error:badNonce");
  EXPECT_EQ(AcmeJsonEscape("a\"b\\c\n"), "a\\\"b\\\\c\\u000a");
}

}  // namespace
}  // namespace vantorel
