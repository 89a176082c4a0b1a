#pragma once
// The PKCS #10 request an ACME order is finalized with.
#include <openssl/evp.h>

#include <set>
#include <string>

#include "foundation/text/key_value_file.h"

namespace NSquemot {
class GeneralLog;
}

namespace vantorel {

// The DER request for `key`: the subject from the parameters named by one
// or two characters (in the map's order), then C=CZ, L=Prague, O=Ombrisal,
// OU=vantorel and CN=`host_name` for those no parameter gave; a
// subjectAltName of `names`; an extension for every "EXT_" parameter (name
// after the prefix, value in OpenSSL's extension configuration syntax);
// signed with CERT_HASH (SHA-256 when absent). False after 1011032 with the
// failing item.
[[nodiscard]] bool MakeAcmeCertificateRequest(EVP_PKEY* key, const std::string& host_name,
                                              const std::set<std::string>& names,
                                              const NSquemot::KeyValueMap& parameters, std::string& der,
                                              NSquemot::GeneralLog* log);

}  // namespace vantorel
