#include "server_core/web_site/default_bindings.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace vantorel {
namespace {

uint16_t PortFromEnvironment(const char* variable, uint16_t fallback) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return fallback;
  unsigned port = 0;
  const char* end = text + std::strlen(text);
  const auto [stop, error] = std::from_chars(text, end, port);
  if (error != std::errc() || stop != end || port == 0 || port > 0xFFFF) return fallback;
  return static_cast<uint16_t>(port);
}

// One table per port ever asked for, kept for the process's life, so that a
// reference handed out never dangles when the environment changes.
const PortBindings& BindingsOnEveryAddress(uint16_t port) {
  static std::mutex mutex;
  static std::map<uint16_t, PortBindings> tables;
  const std::lock_guard<std::mutex> hold(mutex);
  PortBindings& bindings = tables[port];
  if (bindings.empty()) bindings[htons(port)] = {htonl(INADDR_ANY)};
  return bindings;
}

}  // namespace

const PortBindings& DefaultHttpBindings() {
  return BindingsOnEveryAddress(PortFromEnvironment(kDefaultHttpPortVariable, 80));
}

const PortBindings& DefaultHttpsBindings() {
  return BindingsOnEveryAddress(PortFromEnvironment(kDefaultHttpsPortVariable, 443));
}

}  // namespace vantorel
