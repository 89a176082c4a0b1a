#pragma once
// Where certificates of source 2 (ACME) come from: the process's issuer runs
// the ACME client; tests put their own in.
#include <openssl/evp.h>

#include "certificates/acme/acme_client.h"
#include "certificates/listeners/certificate_config.h"

namespace NSquemot {
class GeneralLog;
}

namespace vantorel {

// Name the directory and the default contact of the process's issuer, for
// orders whose parameters name no directory (an instance's always do: its
// settings give one).
inline constexpr const char* kAcmeDirectoryVariable = "VANTOREL_ACME_DIRECTORY";
inline constexpr const char* kAcmeContactVariable = "VANTOREL_ACME_CONTACT";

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

// Makes an AcmeClient for each order, with the directory and contact of the
// order's parameters when they name a directory and its own options
// otherwise, and orders with it when the client has an account.
class AcmeIssuer final : public CertificateIssuer {
 public:
  explicit AcmeIssuer(AcmeClientOptions options) : options_(std::move(options)) {}
  [[nodiscard]] bool OrderCertificate(const CertificateParams& parameters, const CertificateConfig& configuration,
                                      EVP_PKEY* key, NSquemot::GeneralLog& log) override;

 private:
  AcmeClientOptions options_;
};

// The options of the process's issuer: the directory and contact from the
// environment (the defaults otherwise), the poll step from
// AcmePollStepFromEnvironment.
AcmeClientOptions ProcessAcmeOptions();
// The issuer of the process, made on first use.
CertificateIssuer& ProcessCertificateIssuer();

}  // namespace vantorel
