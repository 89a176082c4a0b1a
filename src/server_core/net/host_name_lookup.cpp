/*
 * Forwards each step of a name lookup to glibc's asynchronous resolver, one request per call.
 */
#include "server_core/net/host_name_lookup.h"

namespace vantorel {
namespace {

class GlibcHostNameLookup final : public HostNameLookup {
 public:
  int Start(gaicb& request) override {
    gaicb* list[1] = {&request};
    // Returns before the lookup ends, so `request` must stay alive until it has completed or been
    // cancelled.
    return getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
  }
  int Suspend(gaicb& request, const timespec* timeout) override {
    const gaicb* list[1] = {&request};
    return gai_suspend(list, 1, timeout);
  }
  int Cancel(gaicb& request) override { return gai_cancel(&request); }
  int Error(gaicb& request) override { return gai_error(&request); }
};

}  // namespace

HostNameLookup& SystemHostNameLookup() {
  static GlibcHostNameLookup lookup;
  return lookup;
}

}  // namespace vantorel
