#pragma once
// Listening sockets that accept OpenSSLSocket objects and run the server
// handshake on them. The handshake has a deadline (20 s unless set), so a
// client that stalls mid-handshake cannot hold the accepting thread.
#include <openssl/ssl.h>

#include <chrono>
#include <memory>

#include "foundation/net/listening_socket.h"
#include "foundation/tls/openssl_handles.h"
#include "foundation/tls/openssl_socket.h"
#include "foundation/tls/tls_context_provider.h"

namespace NSquemot {

class TlsListeningSocketBase : public ListeningSocket {
 public:
  explicit TlsListeningSocketBase(StopSignal* stop_signal) : ListeningSocket(stop_signal) {}

  // Accepted sockets are OpenSSLSocket objects without a session.
  std::unique_ptr<Socket> AcceptIf(AcceptCondition condition, void* data) override;
  std::unique_ptr<Socket> Accept() override;
  // Accept, then the server handshake; null when the handshake fails (the
  // accepted socket is closed).
  std::unique_ptr<Socket> AcceptReadyIf(AcceptCondition condition, void* data) override;
  std::unique_ptr<Socket> AcceptReady() override;
  bool LacksDefaultContext() const override = 0;
  // Appends the oldest queued OpenSSL error and "WSA: errno".
  const char* ErrorText(bool clear) override;
  bool IsSecure() const override { return true; }
  [[nodiscard]] bool AcceptHandShake(Socket* socket) override { return RHandShake(socket); }

  // Server handshake with the default context on an open OpenSSLSocket
  // (Kind 2) accepted here; false for any other socket, without a default
  // context, on failure and at the deadline.
  [[nodiscard]] bool RHandShake(Socket* socket);
  // The context for a client that sends no server name.
  // A counted reference: the context lives until the session holds its own.
  virtual SslContextRef DefaultContext() const = 0;

  void SetHandShakeDeadline(std::chrono::milliseconds deadline);
  std::chrono::milliseconds HandShakeDeadline() const;

  static constexpr std::chrono::milliseconds kDefaultHandShakeDeadline{20000};

 private:
  int handshake_polls_ = static_cast<int>(kDefaultHandShakeDeadline.count() / kPollMilliseconds);
};

class TlsListeningSocket : public TlsListeningSocketBase {
 public:
  // `provider` is borrowed (the listener registry's).
  TlsListeningSocket(StopSignal* stop_signal, TlsContextProvider* provider)
      : TlsListeningSocketBase(stop_signal), provider_(provider) {}

  SslContextRef DefaultContext() const override { return provider_->ContextFor(nullptr); }
  bool LacksDefaultContext() const override { return DefaultContext() == nullptr; }

 private:
  TlsContextProvider* provider_;  // not owned
};

}  // namespace NSquemot
