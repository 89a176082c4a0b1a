#pragma once
// Load for the concurrency tests of the listener registry: as many server
// threads as clients accept on one registry listener and read until the
// peer closes, while each client thread makes a fixed number of TLS
// handshakes, asking for the server name its turn chooses. Any certificate
// is taken: which one a name gets is the other tests' business.
#include <openssl/ssl.h>
#include <poll.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "../foundation/tls_test_support.h"
#include "certificates/listeners/listener_registry.h"
#include "foundation/net/start_tls_socket.h"
#include "foundation/tls/openssl_handles.h"
#include "listener_test_support.h"

namespace vantorel::test_support {

class HandshakeLoad {
 public:
  // The server name client `client` asks for in its handshake `turn`.
  using NameChoice = std::function<const char*(int client, int turn)>;

  // Starts the servers and the clients at once; `client_setup` may adjust
  // the clients' context (ALPN) before the first handshake and answers
  // whether it could (see SetUp()).
  HandshakeLoad(ListenerRegistry& registry, int port, int clients, int handshakes_per_client, const NameChoice& name,
                const std::function<bool(SSL_CTX*)>& client_setup = {})
      : registry_(registry), expected_(clients * handshakes_per_client), clients_left_(clients) {
    registry.LockRead();
    NSquemot::ListeningSocket* listener = registry.FindListener(NetworkPort(port), LoopbackIp())->Socket();
    registry.UnlockRead();
    client_context_.reset(SSL_CTX_new(TLS_client_method()));
    SSL_CTX_set_verify(client_context_.get(), SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
    set_up_ = client_context_ && (!client_setup || client_setup(client_context_.get()));
    servers_.reserve(clients);
    for (int i = 0; i < clients; ++i) servers_.emplace_back([this, listener] { Serve(listener); });
    clients_.reserve(clients);
    for (int i = 0; i < clients; ++i) {
      clients_.emplace_back([this, port, i, handshakes_per_client, name] {
        for (int turn = 0; turn < handshakes_per_client; ++turn) Handshake(port, name(i, turn));
        --clients_left_;
      });
    }
  }
  HandshakeLoad(const HandshakeLoad&) = delete;
  HandshakeLoad& operator=(const HandshakeLoad&) = delete;
  ~HandshakeLoad() { Finish(); }

  bool Running() const { return clients_left_.load() > 0; }
  // Whether the clients' context was made and set up.
  bool SetUp() const { return set_up_; }

  // Waits for the clients, then stops the servers; answers whether every
  // handshake completed.
  bool Finish() {
    for (std::thread& client : clients_) client.join();
    clients_.clear();
    stop_ = true;
    registry_.SignalStop();  // ends the accepts still waiting for a connection
    for (std::thread& server : servers_) server.join();
    servers_.clear();
    return failed_.load() == 0 && completed_.load() == expected_;
  }

  int completed() const { return completed_.load(); }
  int failed() const { return failed_.load(); }

 private:
  void Serve(NSquemot::ListeningSocket* listener) {
    char buffer[64];
    while (!stop_) {
      pollfd entry{listener->Handle(), POLLIN, 0};
      if (poll(&entry, 1, 20) != 1) continue;
      std::unique_ptr<NSquemot::Socket> socket = listener->AcceptReady();
      if (!socket) continue;
      while (socket->Read(buffer, sizeof buffer, 8, 0) > 0) {
      }
    }
  }

  void Handshake(int port, const char* name) {
    NSquemot::StartTlsSocket client(nullptr);
    client.SetContext(client_context_.get());
    if (!client.Connect(NSquemot::test_support::LoopbackAddress(NetworkPort(port)), 40)) {
      ++failed_;
      return;
    }
    client.SetServerName(name);
    if (client.HandShake()) {
      ++completed_;
    } else {
      ++failed_;
    }
    (void)client.CloseForReuse();  // the server reads until this close either way
  }

  ListenerRegistry& registry_;
  const int expected_;
  NSquemot::SslContextRef client_context_;
  bool set_up_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> completed_{0};
  std::atomic<int> failed_{0};
  std::atomic<int> clients_left_;
  std::vector<std::thread> servers_;
  std::vector<std::thread> clients_;
};

}  // namespace vantorel::test_support
