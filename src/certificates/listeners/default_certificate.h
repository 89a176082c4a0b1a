#pragma once
// The self-signed certificate of the default TLS listeners (those opened
// without a site): a fresh RSA 2048 key, a year of validity, no extensions.
#include <cstdint>
#include <memory>
#include <string>

#include "certificates/listeners/certificate_config.h"

namespace NSquemot {
class TlsContextProvider;
}

namespace vantorel {

inline constexpr int kDefaultCertificateKeyBits = 2048;
inline constexpr int64_t kDefaultCertificateLifetime = 31536000;  // 365 days

// The common name of the default certificate: the machine's host name until
// set. Process-wide; safe to read and set from any thread.
std::string DefaultCertificateCommonName();
void SetDefaultCertificateCommonName(std::string name);

// A configuration serving a new default certificate from a context with
// `provider`'s callbacks; null when the key, the certificate or the context
// cannot be made.
std::unique_ptr<CertificateConfig> MakeDefaultCertificate(NSquemot::TlsContextProvider* provider, int64_t now);

}  // namespace vantorel
