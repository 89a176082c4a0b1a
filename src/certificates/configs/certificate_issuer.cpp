#include "certificates/configs/certificate_issuer.h"

#include <cstdlib>

#include "foundation/log/general_log.h"

namespace vantorel {

bool AcmeIssuer::OrderCertificate(const CertificateParams& parameters, const CertificateConfig& configuration,
                                  EVP_PKEY* key, NSquemot::GeneralLog& log) {
  AcmeClient client(options_, &log);
  if (!client.account_url()) return false;
  return client.OrderCertificate(parameters, configuration, key, &log);
}

AcmeClientOptions ProcessAcmeOptions() {
  AcmeClientOptions options;
  if (const char* directory = std::getenv(kAcmeDirectoryVariable); directory != nullptr && *directory != '\0') {
    options.directory_url = directory;
  }
  if (const char* contact = std::getenv(kAcmeContactVariable); contact != nullptr) options.default_contact = contact;
  options.poll_step = AcmePollStepFromEnvironment();
  return options;
}

CertificateIssuer& ProcessCertificateIssuer() {
  static AcmeIssuer issuer(ProcessAcmeOptions());
  return issuer;
}

}  // namespace vantorel
