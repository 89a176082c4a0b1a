/*
 * Compares two fixed tables with outside references. Curve names are looked up by OpenSSL
 * identifier and must equal the NIST names OpenSSL returns, except 721, which OpenSSL calls K-163
 * and which is therefore checked apart. The default bindings must each hold one port with one
 * address, 0, which means any address.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include "server_core/web_site/default_bindings.h"
#include "server_core/web_site/nid_curve_names.h"

namespace vantorel {
namespace {

TEST(CurveNamesTest, NamesTheFifteenCurvesAsOpenSslDoes) {
  const int nids[] = {409, 713, 415, 715, 716, 723, 726, 727, 729, 730, 731, 732, 733, 734};
  for (int nid : nids) {
    const char* expected = EC_curve_nid2nist(nid);
    ASSERT_NE(expected, nullptr) << nid;
    ASSERT_NE(CurveNameFromNid(nid), nullptr) << nid;
    EXPECT_STREQ(CurveNameFromNid(nid), expected) << nid;
  }
  EXPECT_EQ(NID_X9_62_prime256v1, 415);
  EXPECT_STREQ(CurveNameFromNid(415), "P-256");
  // sect163k1 keeps the name the exported keys have always carried.
  EXPECT_EQ(NID_sect163k1, 721);
  EXPECT_STREQ(CurveNameFromNid(721), "P-163");
}

TEST(CurveNamesTest, AnIdentifierOutsideTheTableHasNoName) {
  // 714 lies between the table's 713 and 715, so a plain range check would not be enough.
  for (int nid : {0, -1, 714, NID_secp256k1, NID_X25519}) {
    EXPECT_EQ(CurveNameFromNid(nid), nullptr) << nid;
  }
}

TEST(DefaultBindingsTest, OpenPort80And443OnEveryAddress) {
  struct Case {
    const PortBindings& bindings;
    uint16_t port;
  };
  const Case cases[] = {{DefaultHttpBindings(), 80}, {DefaultHttpsBindings(), 443}};
  for (const Case& c : cases) {
    ASSERT_EQ(c.bindings.size(), 1u) << c.port;
    // The keys are in network byte order; on a little-endian machine port 80 (0x0050) is stored as
    // 0x5000.
    const auto it = c.bindings.find(htons(c.port));
    ASSERT_NE(it, c.bindings.end()) << c.port;
    ASSERT_EQ(it->second.size(), 1u);
    EXPECT_EQ(*it->second.begin(), 0u);
  }
}

}  // namespace
}  // namespace vantorel
