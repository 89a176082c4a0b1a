/*
 * Runs the process-wide set-up steps in order and joins their results, so a failed pipe step still
 * lets OpenSSL be initialised.
 */
#include "foundation/tls/tls_init.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include "foundation/tls/dh_params.h"
#include "platform/broken_pipe.h"

namespace NSquemot {

bool InitNetworkAndTls(const std::string& base_directory, bool /*start_network*/) {
  DhParamCache::Instance().SetDirectory(base_directory);
  const bool pipe_ignored = IgnoreBrokenPipe();
  // OpenSSL answers 1 for success; the string loading is skipped when the first call fails.
  const bool ssl_ready =
      OPENSSL_init_ssl(0, nullptr) == 1 &&
      OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) == 1;
  const bool crypto_ready =
      OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr) == 1;
  return pipe_ignored && ssl_ready && crypto_ready;
}

}  // namespace NSquemot
