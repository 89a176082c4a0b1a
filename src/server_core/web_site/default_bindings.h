#pragma once
// The bindings a web site uses when it brings no binding table of its own:
// HTTP on port 80 and HTTPS on port 443, each on every local address.
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

namespace vantorel {

// Port (network byte order) to the IPv4 addresses (network byte order) it is
// opened on; 0.0.0.0 means every local address.
using PortBindings = std::unordered_map<uint16_t, std::unordered_set<uint32_t>>;

const PortBindings& DefaultHttpBindings();
const PortBindings& DefaultHttpsBindings();

}  // namespace vantorel
