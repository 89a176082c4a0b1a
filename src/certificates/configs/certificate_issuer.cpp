/*
 * Runs each ACME order with a client of its own, built from a copy of the issuer's options so that
 * one order's directory does not carry over to the next.
 */
#include "certificates/configs/certificate_issuer.h"

#include <cstdlib>

#include "foundation/log/general_log.h"

namespace vantorel {

bool AcmeIssuer::OrderCertificate(const CertificateParams& parameters, const CertificateConfig& configuration,
                                  EVP_PKEY* key, NSquemot::GeneralLog& log) {
  AcmeClientOptions options = options_;
  // The instance that asks names its own directory and contact; the
  // process's options hold only for an order that names none.
  if (!parameters.acme_directory.empty()) {
    options.directory_url = parameters.acme_directory;
    options.default_contact = parameters.acme_contact;
  }
  AcmeClient client(options, &log);
  // Without an account URL no order is started.
  if (!client.account_url()) return false;
  return client.OrderCertificate(parameters, configuration, key, &log);
}

AcmeClientOptions ProcessAcmeOptions() {
  AcmeClientOptions options;
  // An empty directory variable counts as unset, while an empty contact is taken over.
  if (const char* directory = std::getenv(kAcmeDirectoryVariable); directory != nullptr && *directory != '\0') {
    options.directory_url = directory;
  }
  if (const char* contact = std::getenv(kAcmeContactVariable); contact != nullptr) options.default_contact = contact;
  options.poll_step = AcmePollStepFromEnvironment();
  return options;
}

CertificateIssuer& ProcessCertificateIssuer() {
  // Built once, on the first call: later changes to the environment variables have no effect.
  static AcmeIssuer issuer(ProcessAcmeOptions());
  return issuer;
}

}  // namespace vantorel
