#include "certificates/listeners/listener_record.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>

#include "foundation/log/general_log.h"
#include "foundation/tls/tls_listening_socket.h"

namespace vantorel {

std::string AddressText(uint32_t address, uint16_t port) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
  char text[32];
  std::snprintf(text, sizeof text, "%hhu.%hhu.%hhu.%hhu:%hu", bytes[0], bytes[1], bytes[2], bytes[3],
                static_cast<unsigned short>(ntohs(port)));
  return text;
}

ListenerRecord::ListenerRecord(bool tls, uint32_t address, uint16_t port, NSquemot::GeneralLog* log,
                               NSquemot::StopSignal* stop_signal, NSquemot::TlsContextProvider* provider)
    : tls_(tls) {
  std::unique_ptr<NSquemot::ListeningSocket> socket;
  if (tls) {
    socket = std::make_unique<NSquemot::TlsListeningSocket>(stop_signal, provider);
  } else {
    socket = std::make_unique<NSquemot::ListeningSocket>(stop_signal);
  }
  const int handle = socket->Handle();
  // A restarted server binds at once beside the old connections in TIME_WAIT.
  const int reuse = 1;
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = address;
  bound.sin_port = port;
  if (handle < 0 || setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
      bind(handle, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0) {
    if (log != nullptr) log->LogText(kMsgBindFailed, AddressText(address, port).c_str());
    return;
  }
  if (listen(handle, kListenBacklog) != 0) {
    if (log != nullptr) log->LogText(kMsgListenFailed, AddressText(address, port).c_str());
    return;
  }
  socket_ = std::move(socket);
  listening_.store(true, std::memory_order_release);
}

void ListenerRecord::StopListening() {
  if (!listening_.exchange(false, std::memory_order_acq_rel) || !socket_) return;
  // Only the handle's close waits for the last holder. A shut-down listening
  // socket leaves the listening state: the kernel refuses new connections on
  // it, lets another socket with SO_REUSEADDR bind its address, and wakes a
  // poll on it.
  shutdown(socket_->Handle(), SHUT_RDWR);
}

ListenerSite* ListenerRecord::SiteFor(std::string_view host) const {
  const auto found = hosts_.find(host);
  return found != hosts_.end() ? found->second.site : nullptr;
}

}  // namespace vantorel
