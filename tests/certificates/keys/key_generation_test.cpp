/*
 * Checks that key generation gives the requested type and size and refuses impossible requests
 * with an empty result. A second table holds the numeric key kinds against their OpenSSL types and
 * names, and against the words the settings writer uses.
 */
#include "certificates/keys/key_generation.h"

#include <gtest/gtest.h>

#include "server_core/settings/settings_value_writers.h"
#include "test_keys.h"

namespace vantorel {
namespace {

TEST(KeyGenerationTest, EveryKindGivesAKeyOfThatTypeAndSize) {
  // These are the sizes OpenSSL reports, which need not be a multiple of 8: X25519 counts 253 bits
  // and Ed448 456.
  const std::map<std::string, int> bits = {{"RSA2048", 2048}, {"P256", 256}, {"P384", 384},    {"P521", 521},
                                           {"X25519", 253},   {"X448", 448}, {"Ed25519", 256}, {"Ed448", 456}};
  for (const auto& key_case : test_support::kKeyCases) {
    SCOPED_TRACE(key_case.label);
    EVP_PKEY* key = test_support::SharedKey(key_case);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EVP_PKEY_get_base_id(key), key_case.kind);
    EXPECT_EQ(EVP_PKEY_get_bits(key), bits.at(key_case.label));
  }
  EXPECT_FALSE(GenerateKey(EVP_PKEY_EC, 0));           // no curve
  EXPECT_FALSE(GenerateKey(EVP_PKEY_EC, NID_sha256));  // not a curve
  EXPECT_FALSE(GenerateKey(EVP_PKEY_RSA, 16));         // far too small
  EXPECT_FALSE(GenerateKey(NID_commonName, 0));        // not a key type
}

TEST(KeyGenerationTest, KindCodesNameTheirKeyTypesAsTheSettingsWriterDoes) {
  struct Case {
    int code;
    int nid;
    const char* name;
  };
  // Codes outside 1 to 4 give 0 and an empty name. 258 is 256 + 2, so a code cut to one byte would
  // pass for EC.
  const Case cases[] = {{1, EVP_PKEY_RSA, "RSA"},
                        {2, EVP_PKEY_EC, "EC"},
                        {3, EVP_PKEY_X25519, "X25519"},
                        {4, EVP_PKEY_X448, "X448"},
                        {0, 0, ""},
                        {5, 0, ""},
                        {-1, 0, ""},
                        {258, 0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(KeyTypeNid(c.code), c.nid);
    EXPECT_EQ(KeyTypeName(c.code), c.name);
    // The cast to the enumeration is made only for the four known codes.
    if (c.nid != 0) {
      EXPECT_EQ(KeyTypeName(c.code), KeyTypeWord(static_cast<CertKeyKind>(c.code)));
    }
  }
}

}  // namespace
}  // namespace vantorel
