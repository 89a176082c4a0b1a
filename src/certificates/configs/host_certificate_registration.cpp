#include "certificates/configs/host_certificate_registration.h"

namespace vantorel {

bool RegisterHostCertificate(const CertificateEnvironment& /*environment*/, ListenerSite* /*site*/,
                             const CertificateFiles& /*files*/, const CertificateParams& /*wanted*/) {
  return false;
}

bool UnregisterHostCertificate(const CertificateEnvironment& /*environment*/, ListenerSite* /*site*/,
                               std::string_view /*chain_file*/) {
  return false;
}

}  // namespace vantorel
