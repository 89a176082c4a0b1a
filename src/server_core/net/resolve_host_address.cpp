#include "server_core/net/resolve_host_address.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string_view>

namespace vantorel {
namespace {

// Frees the lookup's result list when the lookup is over.
class LookupResult {
 public:
  explicit LookupResult(gaicb& request) : request_(request) {}
  LookupResult(const LookupResult&) = delete;
  LookupResult& operator=(const LookupResult&) = delete;
  ~LookupResult() {
    if (request_.ar_result != nullptr) freeaddrinfo(request_.ar_result);
  }

 private:
  gaicb& request_;
};

// Waits until the lookup has ended one way or the other.
void WaitForEnd(gaicb& request, HostNameLookup& lookup) {
  while (lookup.Error(request) == EAI_INPROGRESS) (void)lookup.Suspend(request, nullptr);
}

uint32_t Lookup(const char* name, uint32_t timeout_ms, HostNameLookup& lookup) {
  addrinfo hints{};
  hints.ai_flags = AI_PASSIVE;
  hints.ai_family = AF_INET;
  gaicb request{};
  request.ar_name = name;
  request.ar_request = &hints;
  if (lookup.Start(request) != 0) return 0;
  LookupResult result_owner(request);

  const timespec timeout{static_cast<time_t>(timeout_ms / 1000), static_cast<long>(timeout_ms % 1000) * 1000000L};
  int state = lookup.Error(request);
  if (state == EAI_INPROGRESS) {
    (void)lookup.Suspend(request, &timeout);
    state = lookup.Error(request);
  }
  if (state == EAI_INPROGRESS) {
    // Time is up. A request that cannot be cancelled any more is finishing:
    // wait for it, so that it writes nothing after we answered.
    if (lookup.Cancel(request) == EAI_NOTCANCELED) WaitForEnd(request, lookup);
    return 0;
  }
  if (state != 0 || request.ar_result == nullptr) return 0;
  for (const addrinfo* entry = request.ar_result; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
    sockaddr_in address{};
    std::memcpy(&address, entry->ai_addr, sizeof(address));
    return address.sin_addr.s_addr;
  }
  return 0;
}

}  // namespace

uint32_t ResolveHostAddress(const char* name, HttpClientPool* pool, uint32_t timeout_ms, HostNameLookup& lookup) {
  if (name == nullptr) return 0;
  const std::size_t length = std::strlen(name);
  if (length == 0 || length > kMaxHostNameLength) return 0;
  const std::string_view key(name, length);
  if (pool != nullptr) {
    const uint32_t cached = pool->FindHostAddress(key);
    if (cached != 0) return cached;
  }
  const uint32_t address = Lookup(name, timeout_ms, lookup);
  if (address != 0 && pool != nullptr) (void)pool->AddHostAddress(key, address);  // a racing insert stays
  return address;
}

}  // namespace vantorel
