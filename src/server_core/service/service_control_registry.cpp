/*
 * Keeps pointers to the registered services and hands process-wide controls to the main ones. One
 * mutex covers the list and the whole delivery, so a service that has left the registry can be
 * destroyed without a control still running in it.
 */
#include "server_core/service/service_control_registry.h"

#include <algorithm>

#include "server_core/service/service.h"
#include "server_core/service/service_control_handler.h"

namespace NSquemot {

void ServiceControlRegistry::Register(Service& service) {
  std::lock_guard<std::mutex> lock(mutex_);
  services_.push_back(&service);
}

void ServiceControlRegistry::Unregister(const Service& service) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase(services_, &service);
}

bool ServiceControlRegistry::IsRegistered(std::string_view service_name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(services_.begin(), services_.end(),
                     [&](const Service* service) { return service->name() == service_name; });
}

std::size_t ServiceControlRegistry::count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return services_.size();
}

std::size_t ServiceControlRegistry::DeliverToMainServices(uint32_t control) {
  const uint32_t accept_bit = AcceptBitOfControl(control);
  // Stays locked while the handlers run. The mutex is not recursive, so an OnControl override must
  // not register, unregister or query here.
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t delivered = 0;
  for (Service* service : services_) {
    if (service->role() != ServiceRole::kInstanceMain) continue;
    // A control without an accept bit reaches no service. Of three main services, one stop pending
    // with 0 accepted controls is passed over and the answer is at most 2.
    if (accept_bit == 0 || (service->status().controls_accepted.load(std::memory_order_acquire) & accept_bit) == 0) {
      continue;
    }
    (void)ServiceControlHandler(control, 0, nullptr, service);  // always answers NO_ERROR
    ++delivered;
  }
  return delivered;
}

ServiceControlRegistry& ProcessControlRegistry() {
  static ServiceControlRegistry registry;
  return registry;
}

}  // namespace NSquemot
