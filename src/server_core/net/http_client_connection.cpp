/*
 * Gives a connection its TLS context when it is constructed and, before it connects, a local
 * address if one is wanted. With a pool the context comes from the pool's shared ones; without a
 * pool the connection makes its own. A missing context does not throw but shows in flags_, so the
 * owner has to look at flags() before a handshake.
 */
#include "server_core/net/http_client_connection.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <ctime>

#include "foundation/tls/tls_context.h"
#include "server_core/net/http_client_pool.h"

namespace vantorel {
namespace {

// Outgoing connections are never stopped from outside: a request ends by
// its own deadline.
class NeverStopping final : public NSquemot::StopSignal {
 public:
  bool IsSet() const override { return false; }
};

NSquemot::StopSignal* NeverStoppingSignal() {
  static NeverStopping signal;
  return &signal;
}

}  // namespace

HttpClientConnection::HttpClientConnection(HttpClientPool* pool, uint16_t port, const char* certificate_file,
                                           const char* key_file)
    : StartTlsSocket(NeverStoppingSignal()),
      last_use_(pool != nullptr ? pool->Now() : std::time(nullptr)),
      port_(port) {
  if (pool != nullptr) {
    flags_ = pool->ChooseClientContext(*this, certificate_file, key_file);
    return;
  }
  NSquemot::SslContextRef context = certificate_file != nullptr && *certificate_file != '\0'
                                        ? MakeClientCertificateContext(certificate_file, key_file)
                                        : NSquemot::CreateTlsClientContext();
  if (!context) {
    flags_ = kConnectionNoContext;
    return;
  }
  // The socket keeps its own reference, so the local one may end here.
  SetContext(context.get());
}

bool HttpClientConnection::BindSource(uint32_t address) {
  if (handle_ == -1) {
    handle_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (handle_ == -1) return false;
  }
  // The port stays zero, so the kernel picks a free one.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = address;
  return ::bind(handle_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

bool HttpClientConnection::LooksStale() {
  if (!IsOpen()) return false;
  pollfd entry{Handle(), POLLIN | POLLPRI, 0};
  // A failing poll answers -1 and so counts as stale too.
  return ::poll(&entry, 1, 0) != 0;
}

}  // namespace vantorel
