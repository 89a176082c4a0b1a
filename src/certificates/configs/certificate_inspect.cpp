#include "certificates/configs/certificate_environment.h"
#include "certificates/listeners/certificate_config.h"

namespace vantorel {

bool CertificateConfig::RefreshFileTime() { return false; }

bool CertificateConfig::CheckParams(const CertificateParams& /*wanted*/, NSquemot::GeneralLog* /*log*/) const {
  return false;
}

bool CertificateConfig::Inspect(const CertificateEnvironment& /*environment*/, const CertificateParams& /*wanted*/,
                                int64_t /*now*/, bool* needs_renewal) {
  if (needs_renewal != nullptr) *needs_renewal = true;
  return false;
}

bool CertificateConfig::Issue(const CertificateEnvironment& /*environment*/, const CertificateParams& /*parameters*/) {
  return false;
}

}  // namespace vantorel
