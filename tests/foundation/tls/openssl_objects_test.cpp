/*
 * Checks short-name lookup by NID and who owns an X509 extension after a push. A successful push
 * hands it to the stack, whose deleter frees it, whereas a refused one leaves it with the caller.
 */
#include "foundation/tls/openssl_objects.h"

#include <gtest/gtest.h>
#include <openssl/obj_mac.h>
#include <openssl/x509v3.h>

#include <string>

namespace NSquemot {
namespace {

TEST(OpenSslObjects, NidShortNames) {
  struct Case {
    int nid;
    const char* name;
  };
  const Case cases[] = {{NID_X9_62_prime256v1, "prime256v1"},
                        {NID_secp384r1, "secp384r1"},
                        {NID_sha256, "SHA256"},
                        {NID_subject_alt_name, "subjectAltName"}};
  for (const auto& c : cases) EXPECT_STREQ(NidShortName(c.nid), c.name);
  // An unknown NID gives null, not an empty name.
  EXPECT_EQ(NidShortName(-5), nullptr);
}

TEST(OpenSslObjects, ExtensionStackOwnsWhatWasPushed) {
  X509ExtensionStack stack(sk_X509_EXTENSION_new_null());
  ASSERT_NE(stack, nullptr);
  for (const char* value : {"DNS:a.test", "DNS:b.test"}) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, value);
    ASSERT_NE(extension, nullptr);
    // From here on the extension must not be freed separately, or it would be freed twice.
    ASSERT_TRUE(PushX509Extension(stack.get(), extension));
  }
  EXPECT_EQ(sk_X509_EXTENSION_num(stack.get()), 2);
  X509_EXTENSION* orphan = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "DNS:c.test");
  EXPECT_FALSE(PushX509Extension(nullptr, orphan));
  // The null stack took nothing, so the test still has to free this one.
  X509_EXTENSION_free(orphan);
  // The stack's deleter frees both extensions (the leak checker watches).
}

}  // namespace
}  // namespace NSquemot
