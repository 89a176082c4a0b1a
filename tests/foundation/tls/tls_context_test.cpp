/*
 * Checks the contexts that CreateTlsContextFromFiles and CreateTlsClientContext hand out: which
 * inputs make a build fail, which TLS 1.2 suites a server context offers, and how a client context
 * treats its peer. The server tests work on certificates and keys made afresh by the openssl tool;
 * the client test needs neither. TlsFileSettings takes plain char pointers, so each path is kept
 * in a named string that outlives the settings pointing into it.
 */
#include "foundation/tls/tls_context.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tls_test_support.h"

namespace NSquemot {
namespace {

using test_support::TestPki;

// A failing row spoils one input of a row that builds, so a null result can be put down to that
// input. In "key of another certificate" both files are good by themselves, and only the pairing
// of a's chain with b's key is wrong.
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

// A server context without a cipher list of its settings offers TLS 1.2
// suites with forward secrecy and AEAD only, in its own order.
TEST(TlsContext, ServerContextsOfferNoStaticRsaNorCbcAndPreferTheirOrder) {
  REQUIRE_OPENSSL_TOOL();
  TestPki pki;
  ASSERT_TRUE(pki.Ok());
  const std::string chain = pki.Certificate("a");
  const std::string key = pki.Key("a");
  // TLS 1.3 suites are left out because their names do not fix a key exchange, so the ECDHE or DHE
  // check below would reject them.
  const auto tls12_names = [](SSL_CTX* context) {
    std::vector<const SSL_CIPHER*> found;
    const STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(context);
    for (int i = 0; ciphers != nullptr && i < sk_SSL_CIPHER_num(ciphers); ++i) {
      const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
      if (std::string_view(SSL_CIPHER_get_version(cipher)) != "TLSv1.3") found.push_back(cipher);
    }
    return found;
  };
  // No list, or "DEFAULT" (the settings' default): the server's own.
  for (const char* list : {static_cast<const char*>(nullptr), "DEFAULT"}) {
    SCOPED_TRACE(list != nullptr ? list : "(none)");
    SslContextRef context = CreateTlsContextFromFiles({list, chain.c_str(), key.c_str()}, TLS_server_method());
    ASSERT_NE(context, nullptr);
    EXPECT_NE(SSL_CTX_get_options(context.get()) & SSL_OP_CIPHER_SERVER_PREFERENCE, 0U);
    const std::vector<const SSL_CIPHER*> offered = tls12_names(context.get());
    // An empty list would let the loop below pass without checking a single suite.
    EXPECT_FALSE(offered.empty());
    for (const SSL_CIPHER* cipher : offered) {
      SCOPED_TRACE(SSL_CIPHER_get_name(cipher));
      EXPECT_TRUE(SSL_CIPHER_get_kx_nid(cipher) == NID_kx_ecdhe || SSL_CIPHER_get_kx_nid(cipher) == NID_kx_dhe);
      EXPECT_EQ(SSL_CIPHER_is_aead(cipher), 1);
    }
  }
  // A list the settings name is used as given.
  SslContextRef named = CreateTlsContextFromFiles({"AES128-SHA", chain.c_str(), key.c_str()}, TLS_server_method());
  ASSERT_NE(named, nullptr);
  const std::vector<const SSL_CIPHER*> as_named = tls12_names(named.get());
  // AES128-SHA uses static RSA and CBC, both kept out of the server's own list, so finding exactly
  // this one suite shows that a named list is neither filtered nor extended.
  ASSERT_EQ(as_named.size(), 1U);
  EXPECT_STREQ(SSL_CIPHER_get_name(as_named[0]), "AES128-SHA");
  // Clients keep the library's defaults.
  SslContextRef client = CreateTlsClientContext();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(SSL_CTX_get_options(client.get()) & SSL_OP_CIPHER_SERVER_PREFERENCE, 0U);
}

TEST(TlsContext, ClientContextsVerifyTheirPeer) {
  SslContextRef context = CreateTlsClientContext();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(SSL_CTX_get_verify_mode(context.get()), SSL_VERIFY_PEER);
  EXPECT_EQ(SSL_CTX_get_min_proto_version(context.get()), TLS1_2_VERSION);
  // Without a provider the callbacks would have nothing to ask, so the install has to report
  // failure even for a valid context.
  EXPECT_FALSE(InstallTlsServerCallbacks(nullptr, context.get()));
}

}  // namespace
}  // namespace NSquemot
