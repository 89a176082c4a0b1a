#pragma once
// The services of the process that take controls, standing in for the
// handler registration of a service manager: outside console mode every
// service enters when it is made and leaves before it is destroyed. The
// process-wide controls (the signal thread's reload, pause, continue and
// power event) go through it to the main services.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

namespace NSquemot {

class Service;

class ServiceControlRegistry {
 public:
  void Register(Service& service);
  // Once this returns, no control is being handed to `service`.
  void Unregister(const Service& service);

  bool IsRegistered(std::string_view service_name) const;
  std::size_t count() const;

  // Hands `control` through the control handler to every registered main
  // service that accepts it at this moment; answers how many got it.
  std::size_t DeliverToMainServices(uint32_t control);

 private:
  // Held while a control is handed on, so that Unregister waits for it.
  mutable std::mutex mutex_;
  std::vector<Service*> services_;  // guarded by mutex_
};

// The registry of this process.
ServiceControlRegistry& ProcessControlRegistry();

}  // namespace NSquemot
