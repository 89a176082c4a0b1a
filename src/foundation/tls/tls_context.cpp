#include "foundation/tls/tls_context.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/tls/client_hello_fields.h"

namespace NSquemot {
namespace {

constexpr const char* kDefaultCipherList = "DEFAULT";
// What a server offers for TLS 1.2 unless its settings name a list: forward
// secret key exchange and AEAD only (no static RSA, no CBC); TLS 1.3 suites
// are all of that kind already.
constexpr const char* kServerCipherList = "ECDHE+AESGCM:ECDHE+CHACHA20:DHE+AESGCM:DHE+CHACHA20:!aNULL:!eNULL";

// Marks on a session, set by the client-hello step: the hello was seen
// (a second hello after a retry request changes nothing), and the context
// was chosen there, so the server-name step keeps it.
constexpr char kHelloSeen = 1;
constexpr char kContextChosenAtHello = 2;

int HelloMarkIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

int ClientHelloCallback(SSL* session, int* /*alert*/, void* argument) {
  auto* provider = static_cast<TlsContextProvider*>(argument);
  const int index = HelloMarkIndex();
  if (index < 0 || SSL_get_ex_data(session, index) != nullptr) return SSL_CLIENT_HELLO_SUCCESS;
  const unsigned char* body = nullptr;
  std::size_t length = 0;
  std::string server_name;
  if (SSL_client_hello_get0_ext(session, TLSEXT_TYPE_server_name, &body, &length) == 1) {
    server_name = ReadServerName(body, length);
  }
  std::string_view protocols;
  if (SSL_client_hello_get0_ext(session, TLSEXT_TYPE_application_layer_protocol_negotiation, &body, &length) == 1) {
    protocols = ReadAlpnProtocols(body, length);
  }
  const char* mark = &kHelloSeen;
  if (!protocols.empty()) {
    SslContextRef context =
        provider->ContextForClientHello(server_name.empty() ? nullptr : server_name.c_str(), protocols);
    if (context) {
      if (SSL_get_SSL_CTX(session) != context.get()) SSL_set_SSL_CTX(session, context.get());
      mark = &kContextChosenAtHello;
    }
  }
  SSL_set_ex_data(session, index, const_cast<char*>(mark));  // only its address is ever compared
  return SSL_CLIENT_HELLO_SUCCESS;
}

int ServerNameCallback(SSL* session, int* alert, void* argument) {
  auto* provider = static_cast<TlsContextProvider*>(argument);
  const int index = HelloMarkIndex();
  if (index >= 0 && SSL_get_ex_data(session, index) == &kContextChosenAtHello) return SSL_TLSEXT_ERR_OK;
  if (SSL_get_servername_type(session) == TLSEXT_NAMETYPE_host_name) {
    // Our reference keeps the context alive until the session holds its own.
    const SslContextRef context = provider->ContextFor(SSL_get_servername(session, TLSEXT_NAMETYPE_host_name));
    if (context) {
      if (SSL_get_SSL_CTX(session) != context.get()) SSL_set_SSL_CTX(session, context.get());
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
  // A server picks from the client's offer in its own order.
  if (method == TLS_server_method()) SSL_CTX_set_options(context.get(), SSL_OP_CIPHER_SERVER_PREFERENCE);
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
  // "DEFAULT", the settings' own default, names no choice of the site: a
  // server then takes its own list.
  const bool server = method == TLS_server_method();
  const bool named =
      settings.cipher_list != nullptr && !(server && std::string_view(settings.cipher_list) == "DEFAULT");
  const char* cipher_list = named ? settings.cipher_list : server ? kServerCipherList : kDefaultCipherList;
  if (SSL_CTX_set_cipher_list(context.get(), cipher_list) != 1) return nullptr;
  return context;
}

SslContextRef CreateTlsContextFromKeys(TlsContextProvider* provider, X509* certificate, EVP_PKEY* private_key) {
  SslContextRef context = NewContext(TLS_server_method());
  if (!context) return nullptr;
  if (SSL_CTX_use_cert_and_key(context.get(), certificate, private_key, nullptr, 0) != 1) {
    return nullptr;
  }
  if (SSL_CTX_set_cipher_list(context.get(), kServerCipherList) != 1) return nullptr;
  if (!InstallTlsServerCallbacks(provider, context.get())) return nullptr;
  return context;
}

bool InstallTlsServerCallbacks(TlsContextProvider* provider, SSL_CTX* context) {
  if (provider == nullptr || context == nullptr) return false;
  SSL_CTX_set_alpn_select_cb(context, AlpnCallback, provider);
  SSL_CTX_set_client_hello_cb(context, ClientHelloCallback, provider);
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
