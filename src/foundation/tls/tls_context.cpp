#include "foundation/tls/tls_context.h"

namespace NSquemot {
namespace {

constexpr const char* kDefaultCipherList = "DEFAULT";

int ServerNameCallback(SSL* session, int* alert, void* argument) {
  auto* provider = static_cast<TlsContextProvider*>(argument);
  if (SSL_get_servername_type(session) == TLSEXT_NAMETYPE_host_name) {
    SSL_CTX* context = provider->ContextFor(SSL_get_servername(session, TLSEXT_NAMETYPE_host_name));
    if (context != nullptr) {
      if (SSL_get_SSL_CTX(session) != context) SSL_set_SSL_CTX(session, context);
      return SSL_TLSEXT_ERR_OK;
    }
  }
  *alert = SSL_AD_UNRECOGNIZED_NAME;
  return SSL_TLSEXT_ERR_ALERT_WARNING;
}

int AlpnCallback(SSL* session, const unsigned char** selected, unsigned char* selected_length,
                 const unsigned char* offered, unsigned offered_length, void* argument) {
  auto* provider = static_cast<TlsContextProvider*>(argument);
  if (offered != nullptr && provider->UsesAlpn()) {
    // Each entry: a length byte, then that many bytes.
    unsigned position = 0;
    while (position < offered_length) {
      const unsigned length = offered[position];
      const unsigned char* protocol = offered + position + 1;
      if (position + 1 + length > offered_length) break;
      if (provider->AcceptAlpnProtocol(protocol, length, session)) {
        *selected = protocol;
        *selected_length = static_cast<unsigned char>(length);
        return SSL_TLSEXT_ERR_OK;
      }
      position += 1 + length;
    }
  }
  return provider->AlpnMismatchIsFatal() ? SSL_TLSEXT_ERR_ALERT_FATAL : SSL_TLSEXT_ERR_NOACK;
}

// What every context made here gets before its keys.
SslContextRef NewContext(const SSL_METHOD* method) {
  SslContextRef context(SSL_CTX_new(method));
  if (!context) return nullptr;
  if (SSL_CTX_set_min_proto_version(context.get(), kMinimumTlsVersion) != 1) return nullptr;
  // Parameters matched to the key's strength (RFC 7919 groups); nothing is
  // ever generated during a handshake.
  if (SSL_CTX_set_dh_auto(context.get(), 1) != 1) return nullptr;
  return context;
}

bool MakeVerifying(SSL_CTX* context) {
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  return SSL_CTX_set_default_verify_paths(context) == 1;
}

}  // namespace

SslContextRef CreateTlsContextFromFiles(const TlsFileSettings& settings, const SSL_METHOD* method) {
  SslContextRef context = NewContext(method);
  if (!context) return nullptr;
  if (method != TLS_server_method() && !MakeVerifying(context.get())) return nullptr;
  if (settings.certificate_chain_file == nullptr ||
      SSL_CTX_use_certificate_chain_file(context.get(), settings.certificate_chain_file) != 1) {
    return nullptr;
  }
  if (settings.private_key_file == nullptr ||
      SSL_CTX_use_PrivateKey_file(context.get(), settings.private_key_file, SSL_FILETYPE_PEM) != 1) {
    return nullptr;
  }
  const char* cipher_list = settings.cipher_list != nullptr ? settings.cipher_list : kDefaultCipherList;
  if (SSL_CTX_set_cipher_list(context.get(), cipher_list) != 1) return nullptr;
  return context;
}

SslContextRef CreateTlsContextFromKeys(TlsContextProvider* provider, X509* certificate, EVP_PKEY* private_key) {
  SslContextRef context = NewContext(TLS_server_method());
  if (!context) return nullptr;
  if (SSL_CTX_use_cert_and_key(context.get(), certificate, private_key, nullptr, 0) != 1) {
    return nullptr;
  }
  if (SSL_CTX_set_cipher_list(context.get(), kDefaultCipherList) != 1) return nullptr;
  if (!InstallTlsServerCallbacks(provider, context.get())) return nullptr;
  return context;
}

bool InstallTlsServerCallbacks(TlsContextProvider* provider, SSL_CTX* context) {
  if (provider == nullptr || context == nullptr) return false;
  SSL_CTX_set_alpn_select_cb(context, AlpnCallback, provider);
  const bool callback_set = SSL_CTX_set_tlsext_servername_callback(context, ServerNameCallback) == 1;
  const bool argument_set = SSL_CTX_set_tlsext_servername_arg(context, provider) == 1;
  return callback_set && argument_set;
}

SslContextRef CreateTlsClientContext() {
  SslContextRef context(SSL_CTX_new(TLS_client_method()));
  if (!context) return nullptr;
  if (SSL_CTX_set_min_proto_version(context.get(), kMinimumTlsVersion) != 1) return nullptr;
  if (!MakeVerifying(context.get())) return nullptr;
  return context;
}

}  // namespace NSquemot
