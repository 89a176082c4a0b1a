#pragma once
// A site's certificate file pairs as configurations of the listener
// registry: registering adds the site to a configuration with the same files
// and wishes, or loads (making it when missing or due and the source allows)
// a new one; unregistering removes the site and drops a configuration that
// no site uses any more. Both keep the registry's earliest renewal time and
// wake the housekeeping loop when it moves.
#include <string_view>

#include "certificates/configs/certificate_environment.h"
#include "certificates/listeners/certificate_config.h"

namespace vantorel {

class ListenerSite;

// The files a site names for one certificate; texts are borrowed, null for
// none.
struct CertificateFiles {
  const char* cipher_list = nullptr;  // null: "DEFAULT"
  const char* chain_file = nullptr;
  const char* key_file = nullptr;
};

// False when a file name is missing (1011018), the files or wishes conflict
// with a configuration (1011015, 1011014), or no usable certificate could be
// loaded or made (1011012); the registry is then as it was.
[[nodiscard]] bool RegisterHostCertificate(const CertificateEnvironment& environment, ListenerSite* site,
                                           const CertificateFiles& files, const CertificateParams& wanted);
// True when a configuration with `chain_file` (compared byte for byte) was
// found.
bool UnregisterHostCertificate(const CertificateEnvironment& environment, ListenerSite* site,
                               std::string_view chain_file);

}  // namespace vantorel
