/*
 * Builds the default listeners' certificate in memory: a key and certificate are generated, put
 * into a TLS context and wrapped in a configuration without file names. The common name is a
 * process-wide setting, and its mutex is held only while the string is copied or replaced, not
 * during key generation.
 */
#include "certificates/listeners/default_certificate.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <climits>
#include <mutex>

#include "certificates/keys/key_handles.h"
#include "certificates/keys/self_signed_certificate.h"
#include "foundation/tls/tls_context.h"
#include "server_core/web_site/cert_params.h"

namespace vantorel {
namespace {

std::mutex& CommonNameMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& CommonNameSetting() {
  static std::string name = [] {
    char host[HOST_NAME_MAX + 1] = {};
    // The buffer is zeroed and its last byte withheld from gethostname, so even a truncated name
    // stays terminated.
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return std::string("localhost");
    return std::string(host);
  }();
  return name;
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
  // No names and no extensions: C=CZ, CN=the setting, O=vantorel, a year.
  X509Certificate certificate;
  EvpPkey key;
  if (!MakeSelfSignedCertificate(certificate, key, DefaultCertificateCommonName(), {}, EVP_PKEY_RSA,
                                 kDefaultCertificateKeyBits, {}, EVP_sha256())) {
    return nullptr;
  }
  NSquemot::SslContextRef context = NSquemot::CreateTlsContextFromKeys(provider, certificate.get(), key.get());
  if (!context) return nullptr;
  auto configuration = std::make_unique<CertificateConfig>();
  configuration->SetKeyKind(static_cast<uint8_t>(CertKeyKind::kRsa));
  configuration->key_parameter = kDefaultCertificateKeyBits;
  configuration->context = std::move(context);
  // Derived from the caller's clock, not read back from the certificate: a `now` of 1000 gives
  // 31537000. With lead_days left at 0, RenewalTime returns this same value.
  configuration->not_after = now + kDefaultCertificateLifetime;
  return configuration;
}

}  // namespace vantorel
