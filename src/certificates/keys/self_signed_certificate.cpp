#include "certificates/keys/self_signed_certificate.h"

#include <openssl/err.h>

#include <cstddef>
#include <cstdint>

#include "certificates/keys/key_generation.h"
#include "certificates/keys/key_handles.h"
#include "foundation/crypto/random_bytes.h"

namespace vantorel {

namespace {

constexpr long kValiditySeconds = 31536000;  // 365 days
constexpr std::size_t kSerialBytes = 16;

// X25519 and X448 keys only agree on secrets: a certificate they would sign
// cannot be made.
bool KindCanSign(int kind) { return kind != EVP_PKEY_X25519 && kind != EVP_PKEY_X448; }

// Ed25519 and Ed448 sign the whole message themselves and take no digest.
bool SignsWithoutDigest(const EVP_PKEY* key) {
  const int type = EVP_PKEY_get_base_id(key);
  return type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED448;
}

bool AddNameEntry(X509_NAME* name, const char* field, std::string_view value) {
  return X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC, reinterpret_cast<const unsigned char*>(value.data()),
                                    static_cast<int>(value.size()), -1, 0) == 1;
}

// A positive serial of 128 random bits (at most 17 octets in DER, within
// RFC 5280's 20): no two certificates of the server share one, and none can
// be guessed.
bool SetRandomSerial(X509* certificate) {
  unsigned char bytes[kSerialBytes];
  NSquemot::RandomFill(bytes, sizeof bytes);
  bytes[kSerialBytes - 1] |= 1;  // never zero
  const Bignum number(BN_bin2bn(bytes, sizeof bytes, nullptr));
  return number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate)) != nullptr;
}

bool FillCertificate(X509* certificate, EVP_PKEY* key, std::string_view common_name) {
  if (X509_set_version(certificate, 2) != 1 || !SetRandomSerial(certificate) ||
      X509_gmtime_adj(X509_getm_notBefore(certificate), 0) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(certificate), kValiditySeconds) == nullptr ||
      X509_set_pubkey(certificate, key) != 1) {
    return false;
  }
  X509_NAME* subject = X509_get_subject_name(certificate);
  return AddNameEntry(subject, "C", "CZ") && AddNameEntry(subject, "CN", common_name.empty() ? "*" : common_name) &&
         AddNameEntry(subject, "O", "vantorel") && X509_set_issuer_name(certificate, subject) == 1;
}

// Adds the extension `name` made from its configuration text `value`.
bool AddExtension(X509* certificate, X509V3_CTX& context, const char* name, const char* value) {
  X509Extension extension(X509V3_EXT_nconf(nullptr, &context, name, value));
  return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

// "DNS:a,DNS:b" for the names in order, "*" for an empty one; false when
// the text would not fit the room a certificate gives it.
bool SubjectAltNameText(std::span<const std::string> dns_names, std::string& text) {
  for (const std::string& name : dns_names) {
    if (!text.empty()) text += ',';
    text += "DNS:";
    text += name.empty() ? "*" : name;
    if (text.size() > kMaxSubjectAltNameText) return false;
  }
  return true;
}

}  // namespace

bool PrepareSelfSignedCertificate(X509V3_CTX& context, X509Certificate& certificate, EvpPkey& key,
                                  std::string_view common_name, int kind, int parameter) {
  if (!key) {
    key = GenerateKey(kind, parameter);
    if (!key) return false;
  }
  if (!certificate) {
    certificate.reset(X509_new());
    if (!certificate) {
      key.reset();
      return false;
    }
  }
  if (!FillCertificate(certificate.get(), key.get(), common_name)) {
    certificate.reset();
    key.reset();
    return false;
  }
  X509V3_set_ctx(&context, certificate.get(), certificate.get(), nullptr, nullptr, 0);
  return true;
}

bool MakeSelfSignedCertificate(X509Certificate& certificate, EvpPkey& key, std::string_view common_name,
                               std::span<const std::string> dns_names, int kind, int parameter,
                               const std::map<std::string, std::string>& extra_extensions, const EVP_MD* digest) {
  if (!KindCanSign(key ? EVP_PKEY_get_base_id(key.get()) : kind)) return false;
  std::string alt_names;
  if (!SubjectAltNameText(dns_names, alt_names)) return false;

  X509V3_CTX context;
  if (!PrepareSelfSignedCertificate(context, certificate, key, common_name, kind, parameter)) return false;
  bool made = alt_names.empty() || AddExtension(certificate.get(), context, SN_subject_alt_name, alt_names.c_str());
  if (made) {
    for (const auto& [name, value] : extra_extensions) {
      // An extension that cannot be made from its text is left out.
      if (!AddExtension(certificate.get(), context, name.c_str(), value.c_str())) ERR_clear_error();
    }
    made = X509_sign(certificate.get(), key.get(), SignsWithoutDigest(key.get()) ? nullptr : digest) > 0;
  }
  if (!made) {
    certificate.reset();
    key.reset();
  }
  return made;
}

}  // namespace vantorel
