/*
 * Passes each step of a lookup on to SystemHostNameLookup unchanged, so a test sees real answers
 * and can also tell how many lookups were started.
 */
#pragma once
// A host-name lookup that counts the lookups reaching the system's resolver.
#include <atomic>

#include "server_core/net/resolve_host_address.h"

namespace vantorel::test_support {

class CountingHostLookup final : public HostNameLookup {
 public:
  int Start(gaicb& request) override {
    // Counted before the call, so a start that fails counts too.
    ++starts;
    return SystemHostNameLookup().Start(request);
  }
  int Suspend(gaicb& request, const timespec* timeout) override {
    return SystemHostNameLookup().Suspend(request, timeout);
  }
  int Cancel(gaicb& request) override { return SystemHostNameLookup().Cancel(request); }
  int Error(gaicb& request) override { return SystemHostNameLookup().Error(request); }

  std::atomic<int> starts{0};
};

}  // namespace vantorel::test_support
