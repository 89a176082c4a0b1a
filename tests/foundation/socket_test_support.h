#pragma once
// Loopback peers for the socket tests: a listener on 127.0.0.1 with an
// ephemeral port and client sockets connected to it.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>

#include "foundation/net/listening_socket.h"
#include "foundation/net/socket.h"
#include "foundation/net/stop_signal.h"

namespace NSquemot::test_support {

class FlagStopSignal : public StopSignal {
 public:
  bool IsSet() const override { return set.load(); }
  std::atomic<bool> set{false};
};

inline sockaddr_in LoopbackAddress(in_port_t port_network_order) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = port_network_order;
  return address;
}

// Binds `handle` to 127.0.0.1 with an ephemeral port and answers the address.
inline sockaddr_in BindLoopback(int handle) {
  sockaddr_in address = LoopbackAddress(0);
  if (bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  socklen_t length = sizeof address;
  getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
  return address;
}

// A listening loopback socket and connected pairs on it.
struct LoopbackListener {
  explicit LoopbackListener(StopSignal* stop_signal = nullptr, int backlog = 6)
      : listener(stop_signal), address(BindLoopback(listener.Handle())) {
    listen(listener.Handle(), backlog);
  }

  std::unique_ptr<Socket> ConnectClient(StopSignal* stop_signal = nullptr) {
    auto client = std::make_unique<Socket>(stop_signal);
    if (!client->Connect(address, 4)) return nullptr;
    return client;
  }

  ListeningSocket listener;
  sockaddr_in address;
};

struct ConnectedPair {
  std::unique_ptr<Socket> client;
  std::unique_ptr<Socket> server;
};

inline ConnectedPair Connect(LoopbackListener& loopback, StopSignal* client_stop = nullptr) {
  ConnectedPair pair;
  pair.client = loopback.ConnectClient(client_stop);
  pair.server = loopback.listener.Accept();
  return pair;
}

}  // namespace NSquemot::test_support
