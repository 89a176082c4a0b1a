#pragma once
// The asynchronous name lookup that ResolveHostAddress drives: glibc's
// getaddrinfo_a family, one request at a time. Tests put a scripted lookup in
// its place to show what happens to a lookup that never completes.
#include <netdb.h>
#include <time.h>

namespace vantorel {

class HostNameLookup {
 public:
  HostNameLookup() = default;
  HostNameLookup(const HostNameLookup&) = delete;
  HostNameLookup& operator=(const HostNameLookup&) = delete;

  // getaddrinfo_a(GAI_NOWAIT) of the one request; 0 when it was queued.
  virtual int Start(gaicb& request) = 0;
  // gai_suspend for the request; `timeout` null waits without limit.
  virtual int Suspend(gaicb& request, const timespec* timeout) = 0;
  // gai_cancel: EAI_CANCELED, EAI_NOTCANCELED (still running) or EAI_ALLDONE.
  virtual int Cancel(gaicb& request) = 0;
  // gai_error: 0 done, EAI_INPROGRESS, or the lookup's error.
  virtual int Error(gaicb& request) = 0;

 protected:
  ~HostNameLookup() = default;
};

// The process's lookup through glibc.
HostNameLookup& SystemHostNameLookup();

}  // namespace vantorel
