#include "foundation/tls/tls_context.h"

#include <gtest/gtest.h>

#include <string>

#include "tls_test_support.h"

namespace NSquemot {
namespace {

using test_support::TestPki;

TEST(TlsContext, FromFilesNeedsAMatchingChainAndKeyAndAValidCipherList) {
  REQUIRE_OPENSSL_TOOL();
  TestPki pki;
  ASSERT_TRUE(pki.Ok());
  const std::string a_chain = pki.Certificate("a");
  const std::string a_key = pki.Key("a");
  const std::string b_key = pki.Key("b");
  const std::string missing = pki.Path("missing.pem");
  struct Case {
    const char* name;
    TlsFileSettings settings;
    bool built;
  };
  const Case cases[] = {
      {"chain and key", {nullptr, a_chain.c_str(), a_key.c_str()}, true},
      {"explicit cipher list", {"ECDHE+AESGCM", a_chain.c_str(), a_key.c_str()}, true},
      {"no chain", {nullptr, nullptr, a_key.c_str()}, false},
      {"missing chain file", {nullptr, missing.c_str(), a_key.c_str()}, false},
      {"no key", {nullptr, a_chain.c_str(), nullptr}, false},
      {"key of another certificate", {nullptr, a_chain.c_str(), b_key.c_str()}, false},
      {"unknown ciphers", {"NO-SUCH-CIPHER", a_chain.c_str(), a_key.c_str()}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SslContextRef context = CreateTlsContextFromFiles(c.settings, TLS_server_method());
    EXPECT_EQ(context != nullptr, c.built);
    if (context) {
      EXPECT_EQ(SSL_CTX_get_min_proto_version(context.get()), TLS1_2_VERSION);
    }
  }
}

TEST(TlsContext, ClientContextsVerifyTheirPeer) {
  SslContextRef context = CreateTlsClientContext();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(SSL_CTX_get_verify_mode(context.get()), SSL_VERIFY_PEER);
  EXPECT_EQ(SSL_CTX_get_min_proto_version(context.get()), TLS1_2_VERSION);
  EXPECT_FALSE(InstallTlsServerCallbacks(nullptr, context.get()));
}

}  // namespace
}  // namespace NSquemot
