#pragma once
// How the server-name and protocol-selection callbacks of a server context
// reach the per-host contexts. The listener registry implements it; the
// TLS listeners and the callbacks only borrow it.
#include <openssl/ssl.h>

#include <string_view>

#include "foundation/tls/openssl_handles.h"

namespace NSquemot {

class TlsContextProvider {
 public:
  virtual ~TlsContextProvider() = default;
  // The context serving `server_name` (null: a client that sent no name),
  // or null when none does. The answer is a counted reference of its own,
  // so a context replaced or removed meanwhile stays alive until the caller
  // has handed it to its session and dropped the reference.
  virtual SslContextRef ContextFor(const char* server_name) = 0;
  // Asked once per handshake as the client hello arrives, before the
  // server-name step: a context that serves this handshake whatever the
  // server-name step would choose (a challenge certificate), or null to leave
  // the choice to that step. `alpn_protocols` is the client's protocol list
  // in its wire form (length-prefixed entries); `server_name` may be null.
  virtual SslContextRef ContextForClientHello(const char* /*server_name*/, std::string_view /*alpn_protocols*/) {
    return nullptr;
  }
  // True when the server takes the offered protocol (length-counted bytes).
  virtual bool AcceptAlpnProtocol(const unsigned char* /*protocol*/, unsigned /*length*/, SSL* /*session*/) {
    return false;
  }
  // True makes a client whose protocols were all declined fail with a
  // fatal alert; false lets its handshake go on without a protocol.
  virtual bool AlpnMismatchIsFatal() { return false; }
  // False leaves protocol selection out entirely.
  virtual bool UsesAlpn() { return false; }
};

// A second reference on `context` (null stays null).
inline SslContextRef ShareContext(SSL_CTX* context) {
  if (context == nullptr || SSL_CTX_up_ref(context) != 1) return nullptr;
  return SslContextRef(context);
}

}  // namespace NSquemot
