/*
 * Makes self-signed certificates and reads them back by two routes, the OpenSSL library and the
 * text printed by the openssl command. The first test covers the contents for a generated key and
 * for keys handed in; the rest cover refusals and what they leave in the two outputs. The key is
 * both input and output: an empty one asks for a new key, and a failed signature empties even one
 * that was handed in, so shared keys are passed as owned copies.
 */
#include "certificates/keys/self_signed_certificate.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "certificates/keys/asn1_time.h"
#include "test_keys.h"

namespace vantorel {
namespace {

using test_support::KeyCaseNamed;
using test_support::OwnedCopy;
using test_support::SharedKey;
using test_support::TemporaryDirectory;

// The dotted form serves as the extension's name in the request and as the text looked for in the
// openssl output.
constexpr char kAcmeIdentifier[] = "1.3.6.1.5.5.7.1.31";

// The certificate as `openssl x509 -text` shows it.
std::string OpenSslText(X509* certificate) {
  TemporaryDirectory directory;
  const std::string file = directory / "certificate.pem";
  FILE* out = std::fopen(file.c_str(), "w");
  if (out == nullptr) return {};
  const bool written = PEM_write_X509(out, certificate) == 1;
  // Closed before the command runs, so that the buffered text has reached the file.
  std::fclose(out);
  if (!written) return {};
  std::string text;
  EXPECT_EQ(test_support::RunCommand("openssl x509 -noout -text -in " + file, text), 0) << text;
  return text;
}

std::string HexDigits(std::size_t count) {
  std::string hex;
  // Since 7 is odd, the digits run through all 16 values before repeating, beginning 3, a, 1, 8. A
  // swapped or lost byte therefore changes the text, and each run gives the same one.
  for (std::size_t i = 0; i < count; ++i) hex += "0123456789abcdef"[(i * 7 + 3) % 16];
  return hex;
}

TEST(MakeSelfSignedCertificateTest, OpenSslReadsBackTheVersionValiditySubjectNamesAndExtensions) {
  struct Case {
    const char* label;
    const char* key;  // a shared key, or null to have one generated
    std::string common_name;
    std::vector<std::string> dns_names;
    const char* subject;
    const char* alt_names;
  };
  // An empty name becomes an asterisk, both as common name and among the DNS names, while an empty
  // list leaves the extension out altogether.
  const Case cases[] = {
      {"generated P-256",
       nullptr,
       "host.test",
       {"host.test", "", "www.host.test"},
       "Subject: C = CZ, CN = host.test, O = vantorel",
       "DNS:host.test, DNS:*, DNS:www.host.test"},
      {"RSA without a name", "RSA2048", "", {"a.test"}, "Subject: C = CZ, CN = *, O = vantorel", "DNS:a.test"},
      {"Ed25519", "Ed25519", "ed.test", {}, "Subject: C = CZ, CN = ed.test, O = vantorel", nullptr},
  };
  const std::string digest_hex = HexDigits(64);
  // 04 is the DER tag of an octet string and 20 its length in hex, 32 bytes, which matches the 64
  // digits. The loop adds them in pairs, giving 04:20:3a:18 and so on.
  std::string acme_value = "critical, DER:04:20:";
  for (std::size_t i = 0; i < digest_hex.size(); i += 2) {
    if (i > 0) acme_value += ':';
    acme_value += digest_hex.substr(i, 2);
  }
  // The second name is unknown to OpenSSL; the certificate must be made all the same.
  const std::map<std::string, std::string> extensions = {{kAcmeIdentifier, acme_value},
                                                         {"noSuchExtension", "whatever"}};
  std::set<std::string> serials;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    X509Certificate certificate;
    EvpPkey key = c.key != nullptr ? OwnedCopy(SharedKey(KeyCaseNamed(c.key))) : nullptr;
    // The key type and curve are the same for all rows, but matter only where no key is handed in.
    // The digest is passed for Ed25519 too, although that algorithm takes none.
    ASSERT_TRUE(MakeSelfSignedCertificate(certificate, key, c.common_name, c.dns_names, EVP_PKEY_EC,
                                          NID_X9_62_prime256v1, extensions, EVP_sha256()));
    ASSERT_TRUE(certificate);
    ASSERT_TRUE(key);
    if (c.key == nullptr) {
      EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_EC);
    }
    EXPECT_EQ(X509_verify(certificate.get(), key.get()), 1);

    const int64_t not_before = Asn1TimeToTime(X509_get0_notBefore(certificate.get()), nullptr);
    const int64_t not_after = Asn1TimeToTime(X509_get0_notAfter(certificate.get()), nullptr);
    EXPECT_NEAR(static_cast<double>(not_before), static_cast<double>(std::time(nullptr)), 5.0);
    EXPECT_EQ(not_after - not_before, 365 * 24 * 3600);

    const std::string text = OpenSslText(certificate.get());
    EXPECT_NE(text.find("Version: 3 (0x2)"), std::string::npos) << text;
    EXPECT_NE(text.find(c.subject), std::string::npos) << text;
    // Adding 9 skips "Subject: ", so the issuer is held against the same name, as self-signing
    // demands.
    EXPECT_NE(text.find(std::string("Issuer: ") + (c.subject + 9)), std::string::npos) << text;
    if (c.alt_names != nullptr) {
      // The line break at the end makes the list complete: a further name after the expected ones
      // would fail.
      EXPECT_NE(text.find("X509v3 Subject Alternative Name: \n                " + std::string(c.alt_names) + "\n"),
                std::string::npos)
          << text;
    } else {
      EXPECT_EQ(text.find("Subject Alternative Name"), std::string::npos) << text;
    }
    // The identifier is critical and holds the octet string as given.
    EXPECT_NE(text.find(std::string(kAcmeIdentifier) + ": critical"), std::string::npos) << text;
    // The 1 makes OpenSSL read the text as a dotted number only, never as a name.
    const std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> acme_object(OBJ_txt2obj(kAcmeIdentifier, 1),
                                                                                ASN1_OBJECT_free);
    const int index = X509_get_ext_by_OBJ(certificate.get(), acme_object.get(), -1);
    ASSERT_GE(index, 0);
    X509_EXTENSION* acme = X509_get_ext(certificate.get(), index);
    EXPECT_EQ(X509_EXTENSION_get_critical(acme), 1);
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(acme);
    // Two bytes of tag and length plus the 32 of the digest; the loop below starts at 2 to skip
    // the former.
    ASSERT_EQ(ASN1_STRING_length(data), 34);
    std::string hex;
    for (int i = 2; i < 34; ++i) {
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02x", ASN1_STRING_get0_data(data)[i]);
      hex += pair;
    }
    EXPECT_EQ(hex, digest_hex);

    // A positive serial of 128 random bits, another for each certificate.
    const Bignum serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate.get()), nullptr));
    ASSERT_TRUE(serial);
    EXPECT_FALSE(BN_is_negative(serial.get()));
    EXPECT_LE(BN_num_bits(serial.get()), 128);
    EXPECT_GT(BN_num_bits(serial.get()), 96);  // fails once in 2^32 draws
    const std::unique_ptr<char, void (*)(char*)> serial_hex(BN_bn2hex(serial.get()),
                                                            [](char* text) { OPENSSL_free(text); });
    // insert reports false for a value already in the set, so a repeated serial fails.
    EXPECT_TRUE(serials.insert(serial_hex.get()).second) << serial_hex.get();
  }
}

TEST(MakeSelfSignedCertificateTest, KeysThatCannotSignAreRefusedBeforeAnythingIsMade) {
  for (const char* label : {"X25519", "X448"}) {
    SCOPED_TRACE(label);
    const test_support::KeyCase& key_case = KeyCaseNamed(label);
    // Asked to generate one, and handed one.
    X509Certificate certificate;
    EvpPkey key;
    // These two types only agree on keys and cannot sign. The key stays empty as well, so none was
    // generated and left behind.
    EXPECT_FALSE(MakeSelfSignedCertificate(certificate, key, "x.test", std::vector<std::string>{"x.test"},
                                           key_case.kind, 0, {}, EVP_sha256()));
    EXPECT_FALSE(certificate);
    EXPECT_FALSE(key);

    key = OwnedCopy(SharedKey(key_case));
    // The requested type could sign here, so the refusal has to come from looking at the key
    // handed in.
    EXPECT_FALSE(
        MakeSelfSignedCertificate(certificate, key, "x.test", {}, EVP_PKEY_EC, NID_X9_62_prime256v1, {}, EVP_sha256()));
    EXPECT_FALSE(certificate);
  }
}

TEST(MakeSelfSignedCertificateTest, ASubjectAltNameTextOverItsRoomIsRefusedNotCut) {
  // Names of 26 characters ("DNS:" and a comma make 31 bytes each), then one
  // that brings the text to exactly its room.
  std::vector<std::string> names;
  std::size_t text_length = 0;
  // A pass starts with at least 62 bytes free and uses at most 31, which leaves 31 or more for the
  // last name with its comma and prefix.
  while (text_length + 62 <= kMaxSubjectAltNameText) {
    names.push_back(std::to_string(1000 + names.size()) + "-abcdefghijklmnopqrstu");
    // The size is read after the name was added, so the first name is counted without a comma.
    text_length += (names.size() > 1 ? 1 : 0) + 4 + names.back().size();
  }
  // The 5 bytes taken off are the comma and "DNS:", so the text ends exactly at its limit.
  names.push_back(std::string(kMaxSubjectAltNameText - text_length - 5, 'z'));
  X509Certificate certificate;
  EvpPkey key = OwnedCopy(SharedKey(KeyCaseNamed("P256")));
  // Curve 0 could not generate a key, but none is needed because one is handed in.
  ASSERT_TRUE(MakeSelfSignedCertificate(certificate, key, "full.test", names, EVP_PKEY_EC, 0, {}, EVP_sha256()));
  GENERAL_NAMES* alt_names =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate.get(), NID_subject_alt_name, nullptr, nullptr));
  ASSERT_NE(alt_names, nullptr);
  // An equal count shows that no name was lost at the full length.
  EXPECT_EQ(static_cast<std::size_t>(sk_GENERAL_NAME_num(alt_names)), names.size());
  GENERAL_NAMES_free(alt_names);

  // One byte over the limit. The certificate is emptied first, so the last check sees only what
  // the refused call left.
  names.back() += 'z';
  certificate.reset();
  EXPECT_FALSE(MakeSelfSignedCertificate(certificate, key, "full.test", names, EVP_PKEY_EC, 0, {}, EVP_sha256()));
  EXPECT_FALSE(certificate);
}

TEST(MakeSelfSignedCertificateTest, AFailedSignatureEmptiesBothOutputs) {
  X509Certificate certificate;
  EvpPkey key = OwnedCopy(SharedKey(KeyCaseNamed("P256")));
  // ECDSA does not sign with an extendable-output function.
  EXPECT_FALSE(MakeSelfSignedCertificate(certificate, key, "a.test", {}, EVP_PKEY_EC, 0, {}, EVP_shake256()));
  EXPECT_FALSE(certificate);
  // The key handed in is gone too, so a caller cannot go on using it after this failure.
  EXPECT_FALSE(key);
}

}  // namespace
}  // namespace vantorel
