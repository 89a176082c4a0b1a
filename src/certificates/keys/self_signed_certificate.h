#pragma once
// Self-signed X.509 v3 certificates valid for a year: the server's default
// certificate, the configured self-signed ones and the tls-alpn-01 challenge
// certificates.
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <map>
#include <span>
#include <string>
#include <string_view>

#include "certificates/keys/key_handles.h"

namespace vantorel {

// Longest subjectAltName text ("DNS:a,DNS:b,...") a certificate carries; a
// longer list is refused, never cut.
inline constexpr std::size_t kMaxSubjectAltNameText = 2048;

// Fills in everything but the extensions and the signature: version 3, a
// random 32-bit serial number, a validity from now for 365 days, the public
// part of `key` and the subject (and issuer) C=CZ, CN=`common_name` ("*" when
// empty), O=vantorel. An empty `key` is first generated with GenerateKey(kind,
// parameter); an empty `certificate` is made. `context` is prepared with the
// certificate as issuer and subject. On failure whatever was made here is
// freed and false answered.
[[nodiscard]] bool PrepareSelfSignedCertificate(X509V3_CTX& context, X509Certificate& certificate, EvpPkey& key,
                                                std::string_view common_name, int kind, int parameter);

// PrepareSelfSignedCertificate, then a subjectAltName of "DNS:" items for
// `dns_names` (in order, "*" for an empty name; none when the list is empty),
// then each of `extra_extensions` (extension name or object identifier to
// its text in OpenSSL's extension configuration syntax, for example
// "critical,DER:04:20:..."; one that cannot be made is left out), signed
// with `key` and `digest` (keys that sign without a digest, Ed25519 and
// Ed448, ignore it). Keys that cannot sign (X25519, X448) and a name list
// longer than its room are refused before anything is made, leaving both
// outputs as they were; any later failure empties both `certificate` and
// `key`. False on failure.
[[nodiscard]] bool MakeSelfSignedCertificate(X509Certificate& certificate, EvpPkey& key, std::string_view common_name,
                                             std::span<const std::string> dns_names, int kind, int parameter,
                                             const std::map<std::string, std::string>& extra_extensions,
                                             const EVP_MD* digest);

}  // namespace vantorel
