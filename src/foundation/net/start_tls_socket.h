#pragma once
// The client form of the TLS socket: a plain connection until HandShake
// succeeds (so a client can speak plain text first, as with STARTTLS), TLS
// from then on. CloseForReuse makes it plain and unconnected again but
// keeps its context for the next connection.
#include "foundation/tls/openssl_socket.h"

namespace NSquemot {

// Plain mode calls past OpenSSLSocket to the plain Socket on purpose.
// NOLINTBEGIN(bugprone-parent-virtual-call)
class StartTlsSocket : public OpenSSLSocket {
 public:
  explicit StartTlsSocket(StopSignal* stop_signal) : OpenSSLSocket(stop_signal) {}

  [[nodiscard]] int Read(char* buffer, int size, std::uint16_t polls, std::uint16_t extra_polls) override {
    return IsSecure() ? OpenSSLSocket::Read(buffer, size, polls, extra_polls)
                      : Socket::Read(buffer, size, polls, extra_polls);
  }
  [[nodiscard]] int Write(const char* data, int length) override {
    return IsSecure() ? OpenSSLSocket::Write(data, length) : Socket::Write(data, length);
  }
  int Kind() const override { return 3; }
  // Connects without a handshake; the client asks for it when it is ready.
  [[nodiscard]] bool ConnectStored(std::uint16_t polls) override { return Socket::ConnectStored(polls); }
};
// NOLINTEND(bugprone-parent-virtual-call)

}  // namespace NSquemot
