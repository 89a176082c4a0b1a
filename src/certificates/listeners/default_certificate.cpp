#include "certificates/listeners/default_certificate.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <mutex>

#include "foundation/crypto/random_bytes.h"
#include "foundation/tls/tls_context.h"
#include "server_core/web_site/cert_params.h"

namespace vantorel {
namespace {

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using CertificateHandle = std::unique_ptr<X509, X509Free>;
using KeyHandle = std::unique_ptr<EVP_PKEY, NSquemot::EvpPkeyFree>;

std::mutex& CommonNameMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& CommonNameSetting() {
  static std::string name = [] {
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return std::string("localhost");
    return std::string(host);
  }();
  return name;
}

bool AddNameEntry(X509_NAME* name, const char* field, const std::string& value) {
  return X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC, reinterpret_cast<const unsigned char*>(value.c_str()),
                                    -1, -1, 0) == 1;
}

CertificateHandle MakeCertificate(EVP_PKEY* key, int64_t now) {
  CertificateHandle certificate(X509_new());
  if (!certificate || X509_set_version(certificate.get(), X509_VERSION_3) != 1) return nullptr;
  // A positive serial from the secure source (RFC 5280 forbids 0).
  uint32_t serial = 0;
  NSquemot::RandomFill(&serial, sizeof serial);
  if (serial == 0) serial = 1;
  if (ASN1_INTEGER_set_uint64(X509_get_serialNumber(certificate.get()), serial) != 1) return nullptr;
  if (ASN1_TIME_set(X509_getm_notBefore(certificate.get()), static_cast<time_t>(now)) == nullptr ||
      ASN1_TIME_set(X509_getm_notAfter(certificate.get()), static_cast<time_t>(now + kDefaultCertificateLifetime)) ==
          nullptr) {
    return nullptr;
  }
  if (X509_set_pubkey(certificate.get(), key) != 1) return nullptr;
  X509_NAME* name = X509_get_subject_name(certificate.get());
  if (!AddNameEntry(name, "C", "CZ") || !AddNameEntry(name, "CN", DefaultCertificateCommonName()) ||
      !AddNameEntry(name, "O", "vantorel") || X509_set_issuer_name(certificate.get(), name) != 1) {
    return nullptr;
  }
  if (X509_sign(certificate.get(), key, EVP_sha256()) == 0) return nullptr;
  return certificate;
}

}  // namespace

std::string DefaultCertificateCommonName() {
  const std::lock_guard<std::mutex> hold(CommonNameMutex());
  return CommonNameSetting();
}

void SetDefaultCertificateCommonName(std::string name) {
  const std::lock_guard<std::mutex> hold(CommonNameMutex());
  CommonNameSetting() = std::move(name);
}

std::unique_ptr<CertificateConfig> MakeDefaultCertificate(NSquemot::TlsContextProvider* provider, int64_t now) {
  const KeyHandle key(EVP_RSA_gen(kDefaultCertificateKeyBits));
  if (!key) return nullptr;
  const CertificateHandle certificate = MakeCertificate(key.get(), now);
  if (!certificate) return nullptr;
  NSquemot::SslContextRef context = NSquemot::CreateTlsContextFromKeys(provider, certificate.get(), key.get());
  if (!context) return nullptr;
  auto configuration = std::make_unique<CertificateConfig>();
  configuration->SetKeyKind(static_cast<uint8_t>(CertKeyKind::kRsa));
  configuration->key_parameter = kDefaultCertificateKeyBits;
  configuration->context = std::move(context);
  configuration->not_after = now + kDefaultCertificateLifetime;
  return configuration;
}

}  // namespace vantorel
