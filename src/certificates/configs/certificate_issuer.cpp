#include "certificates/configs/certificate_issuer.h"

#include "foundation/log/general_log.h"

namespace vantorel {

bool UnavailableAcmeIssuer::OrderCertificate(const CertificateParams& /*parameters*/,
                                             const CertificateConfig& configuration, EVP_PKEY* /*key*/,
                                             NSquemot::GeneralLog& log) {
  log.LogText(kMsgAcmeUnavailable, configuration.chain_file.c_str());
  return false;
}

CertificateIssuer& ProcessCertificateIssuer() {
  static UnavailableAcmeIssuer issuer;
  return issuer;
}

}  // namespace vantorel
