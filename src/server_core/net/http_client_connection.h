#pragma once
// One outgoing HTTP connection: plain until it shakes hands, TLS from then
// on. It answers to no stop signal, so its waits end only by their
// time-outs; the request engine owns it while a request runs, the pool
// while it is parked.
#include <cstdint>

#include "foundation/net/start_tls_socket.h"

namespace vantorel {

class HttpClientPool;

class HttpClientConnection final : public NSquemot::StartTlsSocket {
 public:
  // Stores the port, sets last use to now and picks the TLS client context:
  // the pool's default or client-certificate context, or without a pool one
  // of its own. Problems with the certificate files show in flags().
  HttpClientConnection(HttpClientPool* pool, uint16_t port, const char* certificate_file, const char* key_file);

  int64_t last_use() const { return last_use_; }
  void set_last_use(int64_t seconds) { last_use_ = seconds; }
  uint16_t keep_alive() const { return keep_alive_; }
  void set_keep_alive(uint16_t seconds) { keep_alive_ = seconds; }
  uint16_t port() const { return port_; }
  void set_port(uint16_t port) { port_ = port; }
  uint8_t flags() const { return flags_; }
  void set_flag(uint8_t flag) { flags_ = static_cast<uint8_t>(flags_ | flag); }
  void clear_flag(uint8_t flag) { flags_ = static_cast<uint8_t>(flags_ & ~flag); }
  // Forgets the peer address, so that the next connect resolves the host.
  void ClearPeerAddress() { peer_address_ = {}; }
  void SetPeerAddress(const sockaddr_in& address) { peer_address_ = address; }
  // Binds the socket (made now when there is none) to the IPv4 `address`
  // (network order) with any port.
  [[nodiscard]] bool BindSource(uint32_t address);
  // Later writes give up once the peer took nothing for `timeout_ms`. A
  // socket connected just now gets its send slice set (one system call); a
  // reused one only takes the new limit.
  void LimitSends(int timeout_ms, bool connected_now) {
    if (connected_now) {
      (void)SetSendTimeout(timeout_ms);  // without the slice, writes still end by the stop-free poll loop
    } else {
      send_timeout_ms_ = timeout_ms > 0 ? timeout_ms : 0;
    }
  }
  // Whether a zero-time poll finds the open socket readable or failed: the
  // server closed it or sent something nobody asked for.
  bool LooksStale();

 private:
  int64_t last_use_ = 0;
  uint16_t keep_alive_ = 0;
  uint16_t port_ = 0;
  uint8_t flags_ = 0;
};

}  // namespace vantorel
