#pragma once
// The bindings a web site uses when it brings no binding table of its own:
// HTTP on port 80 and HTTPS on port 443, each on every local address. Tests
// move the two ports through the environment, so that what listens on the
// default bindings needs no privileged port.
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

namespace vantorel {

// Port (network byte order) to the IPv4 addresses (network byte order) it is
// opened on; 0.0.0.0 means every local address.
using PortBindings = std::unordered_map<uint16_t, std::unordered_set<uint32_t>>;

// A port number from 1 to 65535 in these replaces 80 and 443; anything else
// is ignored. Read at every call.
inline constexpr const char* kDefaultHttpPortVariable = "VANTOREL_DEFAULT_HTTP_PORT";
inline constexpr const char* kDefaultHttpsPortVariable = "VANTOREL_DEFAULT_HTTPS_PORT";

// The references stay valid for the life of the process.
const PortBindings& DefaultHttpBindings();
const PortBindings& DefaultHttpsBindings();

}  // namespace vantorel
