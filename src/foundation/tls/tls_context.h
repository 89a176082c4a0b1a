#pragma once
// Building TLS contexts: server contexts from files or from keys in memory,
// the server-name and protocol-selection callbacks, and the client context a
// socket makes for itself. Every context made here refuses protocol
// versions below TLS 1.2; server contexts take OpenSSL's automatic
// Diffie-Hellman parameters, client contexts verify their peer against the
// system store (SSL_CERT_FILE and SSL_CERT_DIR override its location).
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "foundation/tls/openssl_handles.h"
#include "foundation/tls/tls_context_provider.h"

namespace NSquemot {

inline constexpr int kMinimumTlsVersion = TLS1_2_VERSION;

// Texts are borrowed, not owned.
struct TlsFileSettings {
  const char* cipher_list = nullptr;             // null: "DEFAULT"
  const char* certificate_chain_file = nullptr;  // PEM
  const char* private_key_file = nullptr;        // PEM
};

// A context for `method` with the chain and key of `settings`; null when a
// file is missing or does not load, or the cipher list is refused. A
// context for a client method also verifies its peer.
SslContextRef CreateTlsContextFromFiles(const TlsFileSettings& settings, const SSL_METHOD* method);

// A server context for a certificate and key in memory, with the callbacks
// of `provider` installed; null on any failure.
SslContextRef CreateTlsContextFromKeys(TlsContextProvider* provider, X509* certificate, EVP_PKEY* private_key);

// Installs the client-hello, protocol-selection and server-name callbacks
// with `provider` as their argument. The client-hello callback reads the
// server name and the offered protocols and lets the provider choose a
// context for the whole handshake (ContextForClientHello); the protocol
// callback then only selects. Unless the hello chose, the server-name callback moves a session to the
// provider's context for the name the client sent; a client without a name,
// or with one the provider does not know, gets a warning alert
// (unrecognized_name) and keeps the context it has.
[[nodiscard]] bool InstallTlsServerCallbacks(TlsContextProvider* provider, SSL_CTX* context);

// The client context a socket makes when it was given none: peer
// verification against the system store.
SslContextRef CreateTlsClientContext();

}  // namespace NSquemot
