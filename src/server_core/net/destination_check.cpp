#include "server_core/net/destination_check.h"

#include <arpa/inet.h>

namespace vantorel {

bool IsLocalDestination(uint32_t address) {
  const uint32_t host = ntohl(address);
  const uint32_t first = host >> 24;
  if (first == 0 || first == 127) return true;  // this host, this network
  if ((host >> 16) == 0xA9FEu) return true;     // 169.254.0.0/16 link-local
  if ((first & 0xF0u) == 0xE0u) return true;    // 224.0.0.0/4 multicast
  return host == 0xFFFFFFFFu;                   // limited broadcast
}

}  // namespace vantorel
