#include "platform/notify_socket.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace NSquemot {
namespace {

// A datagram socket blocks its sender while the receiver's queue is full. A
// manager that has not read for this long has stopped reading: its notice is
// lost rather than holding the server (a stop would otherwise hang on it).
constexpr timeval kNoticeSendLimit{0, 500'000};

class DatagramSocket {
 public:
  DatagramSocket() : fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  DatagramSocket(const DatagramSocket&) = delete;
  DatagramSocket& operator=(const DatagramSocket&) = delete;
  ~DatagramSocket() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool SendNotice(const char* address, std::string_view text) {
  if (address == nullptr) return false;
  const std::size_t length = std::strlen(address);
  sockaddr_un target{};
  target.sun_family = AF_UNIX;
  socklen_t target_length = 0;
  if (address[0] == '@') {
    // The abstract namespace: a leading zero byte and no terminator.
    if (length < 2 || length > sizeof target.sun_path) return false;
    std::memcpy(target.sun_path + 1, address + 1, length - 1);
    target_length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  } else if (address[0] == '/') {
    if (length >= sizeof target.sun_path) return false;
    std::memcpy(target.sun_path, address, length);
    target_length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + 1);
  } else {
    return false;
  }
  DatagramSocket socket;
  if (socket.fd() < 0) return false;
  if (setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &kNoticeSendLimit, sizeof kNoticeSendLimit) != 0) return false;
  ssize_t sent = -1;
  do {
    sent = sendto(socket.fd(), text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&target),
                  target_length);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(text.size());
}

}  // namespace NSquemot
