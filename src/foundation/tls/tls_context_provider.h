#pragma once
// How the server-name and protocol-selection callbacks of a server context
// reach the per-host contexts. The listener registry implements it; the
// TLS listeners and the callbacks only borrow it.
#include <openssl/ssl.h>

namespace NSquemot {

class TlsContextProvider {
 public:
  virtual ~TlsContextProvider() = default;
  // The context serving `server_name` (null: a client that sent no name),
  // or null when none does. The provider keeps ownership.
  virtual SSL_CTX* ContextFor(const char* server_name) = 0;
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

}  // namespace NSquemot
