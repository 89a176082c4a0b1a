#pragma once
// Owning handles for the OpenSSL objects the TLS code keeps.
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <memory>

namespace NSquemot {

struct SslContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslSessionFree {
  void operator()(SSL* session) const { SSL_free(session); }
};
struct EvpPkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// One reference on a context; SSL_CTX_free drops it.
using SslContextRef = std::unique_ptr<SSL_CTX, SslContextFree>;
using SslSession = std::unique_ptr<SSL, SslSessionFree>;
// Diffie-Hellman parameters (a key object holding only the domain).
using DhParams = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

}  // namespace NSquemot
