#pragma once
// Ports of 127.0.0.1 for tests: one a server binds itself, or a socket
// bound to one the kernel chose.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace vantorel::test_support {

// A TCP socket bound to a port of 127.0.0.1 that the kernel chose, and
// that address in `address`; -1 (the socket closed) when binding failed.
inline int BindLoopbackSocket(sockaddr_in& address) {
  const int handle = socket(AF_INET, SOCK_STREAM, 0);
  address = sockaddr_in{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (handle >= 0 && bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    return handle;
  }
  if (handle >= 0) close(handle);
  return -1;
}

// A port on 127.0.0.1 that was free a moment ago (host order); 0 when none
// could be found.
inline uint16_t FreeLoopbackPort() {
  sockaddr_in address{};
  const int probe = BindLoopbackSocket(address);
  if (probe < 0) return 0;
  close(probe);
  return ntohs(address.sin_port);
}

}  // namespace vantorel::test_support
