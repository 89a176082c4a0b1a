/*
 * Turns a plainly accepted connection into a TLS one in two stages: AcceptIf moves the handle into
 * an OpenSSLSocket, then the Ready variants pass it to AcceptHandShake, which runs RHandShake. The
 * handshake deadline is held as a count of polls.
 */
#include "foundation/tls/tls_listening_socket.h"

#include <openssl/err.h>

#include <cerrno>
#include <cstdio>

namespace NSquemot {

std::unique_ptr<Socket> TlsListeningSocketBase::AcceptIf(AcceptCondition condition, void* data) {
  // The plain accept does the work; its handle moves to the TLS socket.
  std::unique_ptr<Socket> plain = ListeningSocket::AcceptIf(condition, data);
  // Building and attaching the TLS socket may change errno, so the accept's own value is put back
  // before returning.
  const int error = errno;
  auto accepted = std::make_unique<OpenSSLSocket>(stop_signal_);
  if (plain->IsOpen()) {
    accepted->Attach(plain->Handle(), plain->PeerAddress());
    plain->Reset();
  }
  errno = error;
  return accepted;
}

std::unique_ptr<Socket> TlsListeningSocketBase::Accept() { return AcceptIf(nullptr, nullptr); }

std::unique_ptr<Socket> TlsListeningSocketBase::AcceptReadyIf(AcceptCondition condition, void* data) {
  std::unique_ptr<Socket> accepted = AcceptIf(condition, data);
  // A failed accept arrives here as a closed socket, which RHandShake refuses, so it ends as null
  // too.
  if (!AcceptHandShake(accepted.get())) return nullptr;
  return accepted;
}

std::unique_ptr<Socket> TlsListeningSocketBase::AcceptReady() {
  std::unique_ptr<Socket> accepted = Accept();
  if (!AcceptHandShake(accepted.get())) return nullptr;
  return accepted;
}

bool TlsListeningSocketBase::RHandShake(Socket* socket) {
  const SslContextRef context = DefaultContext();
  if (socket == nullptr || !socket->IsOpen() || socket->Kind() != 2 || context == nullptr) {
    return false;
  }
  auto* tls_socket = dynamic_cast<OpenSSLSocket*>(socket);
  return tls_socket != nullptr && tls_socket->ServerHandShake(context.get(), handshake_polls_);
}

void TlsListeningSocketBase::SetHandShakeDeadline(std::chrono::milliseconds deadline) {
  // Rounds up to whole polls: one millisecond over a full poll costs another poll, and zero or
  // less still gives one.
  const auto polls = (deadline.count() + kPollMilliseconds - 1) / kPollMilliseconds;
  handshake_polls_ = polls < 1 ? 1 : static_cast<int>(polls);
}

std::chrono::milliseconds TlsListeningSocketBase::HandShakeDeadline() const {
  return std::chrono::milliseconds(static_cast<long long>(handshake_polls_) * kPollMilliseconds);
}

const char* TlsListeningSocketBase::ErrorText(bool clear) {
  const int error = errno;
  error_text_.Prepare(clear);
  char oldest_error[256];
  ERR_error_string_n(ERR_get_error(), oldest_error, sizeof oldest_error);
  char line[300];
  std::snprintf(line, sizeof line, "Error: %s\n", oldest_error);
  // ERR_get_error took this entry off the queue, so the next call reports the following one.
  error_text_.Append(line);
  errno = error;
  return ListeningSocket::ErrorText(false);
}

}  // namespace NSquemot
