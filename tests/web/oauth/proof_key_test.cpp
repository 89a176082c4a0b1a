// Proof keys (S256) and the client secret check.
#include <gtest/gtest.h>

#include <string>

#include "web/oauth/client_secret.h"
#include "web/oauth/pkce.h"

namespace vantorel {
namespace {

// The example of RFC 7636, Appendix B.
TEST(ProofKeyTest, S256OfTheRfcExampleAndTheVerifierRules) {
  // Both texts are 43 characters long. A SHA-256 digest has 32 bytes, which unpadded base64url
  // writes as 43 characters, and 43 is also the shortest verifier the cases below accept.
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  const std::string challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
  EXPECT_EQ(S256Challenge(verifier), challenge);
  EXPECT_TRUE(VerifierMatches(verifier, challenge));
  // Only the last character changes, from M to N. 43 characters hold 258 bits and the digest fills
  // 256, so these two letters (values 12 and 13) differ only in a spare bit. The texts themselves
  // must be compared, as a lenient decoder could take both for the same digest.
  EXPECT_FALSE(VerifierMatches(verifier, challenge.substr(0, 42) + "N"));
  // The challenge has the length and characters of a valid verifier, so this fails on its hash and
  // not on its form.
  EXPECT_FALSE(VerifierMatches(challenge, challenge)) << "the challenge is no verifier of itself";

  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  // The length limits are tested from both sides, 42 against 43 and 128 against 129. The rows with
  // a forbidden character have 43 or 45 characters, so only the character can be what fails them.
  const Case cases[] = {
      {"42 characters", std::string(42, 'a'), false},
      {"43 characters", std::string(43, 'a'), true},
      {"128 characters", std::string(128, 'a'), true},
      {"129 characters", std::string(129, 'a'), false},
      {"every unreserved kind", "AZaz09-._~" + std::string(33, 'x'), true},
      {"plus", "+" + std::string(42, 'a'), false},
      {"slash", "/" + std::string(42, 'a'), false},
      {"blank", " " + std::string(42, 'a'), false},
      {"percent", "%41" + std::string(42, 'a'), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsProofKeyText(c.text), c.valid) << c.name;
    // A malformed verifier fails even against its own challenge.
    EXPECT_EQ(VerifierMatches(c.text, S256Challenge(c.text)), c.valid) << c.name;
  }
}

TEST(ClientSecretTest, RegisteredAndGivenSecrets) {
  const std::string right = "s3cret";
  const std::string wrong = "s3cres";
  const std::string longer = "s3cret ";
  const std::string empty;
  struct Case {
    const char* name;
    std::optional<std::string> registered;
    // A null pointer means that the request gave no secret, which differs from a given but empty
    // one. The pointers refer to the locals above, which must outlive the table.
    const std::string* given;
    bool required;
    bool passes;
  };
  // A missing and an empty registered secret behave alike: they pass with no secret or an empty
  // one, and fail once a secret is given or one is required.
  const Case cases[] = {
      {"same", "s3cret", &right, false, true},
      {"same, required", "s3cret", &right, true, true},
      {"last byte differs", "s3cret", &wrong, false, false},
      {"longer", "s3cret", &longer, false, false},
      {"none given", "s3cret", nullptr, false, false},
      {"empty given", "s3cret", &empty, false, false},
      {"no registered secret, none given", std::nullopt, nullptr, false, true},
      {"no registered secret, empty given", std::nullopt, &empty, false, true},
      {"empty registered secret, empty given", "", &empty, false, true},
      {"no registered secret, one given", std::nullopt, &right, false, false},
      {"empty registered secret, one given", "", &right, false, false},
      {"no registered secret where one is required", std::nullopt, &empty, true, false},
      {"empty registered secret where one is required", "", nullptr, true, false},
  };
  for (const Case& c : cases) {
    // The check gets the digest of the registered secret and the plain text of the given one, so
    // the two steps are tested as a pair.
    const std::optional<SecretDigest> registered = RegisteredSecretDigest(c.registered);
    EXPECT_EQ(ClientSecretPasses(registered, c.given, c.required), c.passes) << c.name;
  }
}

}  // namespace
}  // namespace vantorel
