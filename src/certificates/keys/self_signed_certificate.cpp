#include "certificates/keys/self_signed_certificate.h"

namespace vantorel {

bool PrepareSelfSignedCertificate(X509V3_CTX&, X509Certificate&, EvpPkey&, std::string_view, int, int) { return false; }

bool MakeSelfSignedCertificate(X509Certificate&, EvpPkey&, std::string_view, std::span<const std::string>, int, int,
                               const std::map<std::string, std::string>&, const EVP_MD*) {
  return false;
}

}  // namespace vantorel
