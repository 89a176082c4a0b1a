#pragma once
// One open listening socket of the listener registry and the hosts it serves
// for which site. Sites that listen on the same address and port share it.
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "foundation/crypto/string_key_hash.h"
#include "foundation/net/listening_socket.h"

namespace NSquemot {
class GeneralLog;
class TlsContextProvider;
}  // namespace NSquemot

namespace vantorel {

class ListenerSite;
struct CertificateConfig;

inline constexpr uint32_t kMsgBindFailed = 1011105;
inline constexpr uint32_t kMsgListenFailed = 1011106;
// Connections the kernel queues until a worker accepts them. A short
// queue drops the connects of a burst, and each dropped one waits a second
// or more for the client's retry.
inline constexpr int kListenBacklog = SOMAXCONN;

// "%hhu.%hhu.%hhu.%hhu:%hu": the address bytes in order, then the port.
std::string AddressText(uint32_t address, uint16_t port);

class ListenerRecord {
 public:
  // One host of a site on this socket, and the configuration whose host entry
  // it counted (null when it counted none).
  struct HostClaim {
    ListenerSite* site = nullptr;
    CertificateConfig* counted = nullptr;
  };
  using HostMap = std::unordered_map<std::string, HostClaim, NSquemot::Crc64NoCaseKeyHash, NSquemot::NoCaseKeyEqual>;

  // Opens a TLS (with `provider` for its contexts) or plain listening socket on
  // `address` and `port` (both in network byte order), reusing the address
  // beside connections in TIME_WAIT, with a backlog of kListenBacklog. A
  // failed bind or listen leaves the record without a socket and logs
  // 1011105 or 1011106 with the address text when `log` is given.
  ListenerRecord(bool tls, uint32_t address, uint16_t port, NSquemot::GeneralLog* log,
                 NSquemot::StopSignal* stop_signal, NSquemot::TlsContextProvider* provider);
  ListenerRecord(const ListenerRecord&) = delete;
  ListenerRecord& operator=(const ListenerRecord&) = delete;

  bool IsTls() const { return tls_; }
  bool HasSocket() const { return socket_ != nullptr; }
  // The handle closes with the record, when its last holder lets it go.
  NSquemot::ListeningSocket* Socket() const { return socket_.get(); }
  // Under the registry's write lock, when the record leaves the registry: the
  // socket stops listening at once, so that the port can be bound again
  // while a worker still holds the record, and a worker waiting on it wakes.
  void StopListening();
  // False once StopListening ran; read by workers without the lock.
  bool IsListening() const { return listening_.load(std::memory_order_acquire); }

  // The registry's lock guards everything below.
  HostMap& Hosts() { return hosts_; }
  const HostMap& Hosts() const { return hosts_; }
  // The nameless entry of the default listeners.
  bool ServesNameless() const { return serves_nameless_; }
  void SetServesNameless(bool serves) { serves_nameless_ = serves; }
  bool Unused() const { return hosts_.empty() && !serves_nameless_; }
  // The site that answers for `host` here (null: none).
  ListenerSite* SiteFor(std::string_view host) const;

 private:
  bool tls_;
  std::unique_ptr<NSquemot::ListeningSocket> socket_;
  std::atomic<bool> listening_{false};
  HostMap hosts_;
  bool serves_nameless_ = false;
};

}  // namespace vantorel
