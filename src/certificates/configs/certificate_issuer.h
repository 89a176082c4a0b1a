#pragma once
// Where certificates of source 2 (ACME) come from. The ACME client will
// implement it; until then a stand-in refuses every order with a message.
#include <openssl/evp.h>

#include "certificates/listeners/certificate_config.h"

namespace NSquemot {
class GeneralLog;
}

namespace vantorel {

// Logged by the stand-in: ACME issuance is not available in this build.
inline constexpr uint32_t kMsgAcmeUnavailable = 1000903;

class CertificateIssuer {
 public:
  virtual ~CertificateIssuer() = default;
  // Orders a certificate for `parameters` (names, key kind and parameter)
  // and writes it to the chain and key files of `configuration`. `key` is the
  // key to certify, borrowed; null asks for a new key (private-key
  // regeneration, or no context yet). Messages go to `log`.
  [[nodiscard]] virtual bool OrderCertificate(const CertificateParams& parameters,
                                              const CertificateConfig& configuration, EVP_PKEY* key,
                                              NSquemot::GeneralLog& log) = 0;
};

// Answers false and logs kMsgAcmeUnavailable with the chain file name.
class UnavailableAcmeIssuer final : public CertificateIssuer {
 public:
  [[nodiscard]] bool OrderCertificate(const CertificateParams& parameters, const CertificateConfig& configuration,
                                      EVP_PKEY* key, NSquemot::GeneralLog& log) override;
};

// The issuer of the process until the ACME client replaces it.
CertificateIssuer& ProcessCertificateIssuer();

}  // namespace vantorel
