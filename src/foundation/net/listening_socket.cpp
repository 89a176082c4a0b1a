/*
 * Owns an IPv4 TCP listening handle and turns accepted connections into Socket objects that share
 * its stop signal. Accept is AcceptIf without a condition. When an accept fails or is refused, the
 * caller gets a closed Socket and finds the reason in errno.
 */
#include "foundation/net/listening_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace NSquemot {

ListeningSocket::ListeningSocket(StopSignal* stop_signal)
    : stop_signal_(stop_signal), handle_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP)) {}

ListeningSocket::~ListeningSocket() {
  if (handle_ != -1) {
    shutdown(handle_, SHUT_RDWR);
    close(handle_);
  }
}

std::unique_ptr<Socket> ListeningSocket::AcceptIf(AcceptCondition condition, void* data) {
  // The object comes first so that a failed accept still answers one.
  auto accepted = std::make_unique<Socket>(stop_signal_);
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  int handle;
  // A signal that interrupts accept4 is no failure, so the call is repeated.
  do {
    handle = accept4(handle_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  } while (handle < 0 && errno == EINTR);
  if (handle < 0) return accepted;
  if (condition != nullptr && !condition(peer, data)) {
    close(handle);
    // Set after close, which may change errno itself.
    errno = ECONNREFUSED;
    return accepted;
  }
  accepted->Attach(handle, peer);
  return accepted;
}

std::unique_ptr<Socket> ListeningSocket::Accept() { return AcceptIf(nullptr, nullptr); }

const char* ListeningSocket::ErrorText(bool clear) {
  // Saved first, because creating the buffer could overwrite errno.
  const int error = errno;
  error_text_.Prepare(clear);
  char line[32];
  std::snprintf(line, sizeof line, "WSA: %d\n", error);
  error_text_.Append(line);
  return error_text_.Get();
}

bool ListeningSocket::AcceptHandShake(Socket* socket) {
  return socket != nullptr && socket->IsOpen() && socket->Kind() == 0;
}

}  // namespace NSquemot
