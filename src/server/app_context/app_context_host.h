#pragma once
// What the application context needs of the instance that owns it: the
// counter of the bytes the cache-trim passes freed, and what the service
// subsystem's objects read of the instance. Tests give the context a host of
// their own instead of a whole instance.
#include <cstdint>

#include "services/service_instance.h"

namespace vantorel {

class AppContextHost : public ServiceInstance {
 public:
  // Adds to the instance's count of trimmed bytes; called by the trim thread
  // beside request threads.
  virtual void AddTrimmedBytes(uint64_t bytes) = 0;

 protected:
  ~AppContextHost() = default;
};

}  // namespace vantorel
