#pragma once
// A call's hold on its service, as ServiceRegistry::GetService gave it
// (exclusive for a sync service, shared otherwise), given back when the
// owner goes, on every way out of the call.
#include <utility>

#include "services/service_registry.h"

namespace vantorel {

class ServiceHold {
 public:
  ServiceHold() = default;
  explicit ServiceHold(SoapService& service) : service_(&service) {}
  ServiceHold(ServiceHold&& other) noexcept : service_(std::exchange(other.service_, nullptr)) {}
  ServiceHold& operator=(ServiceHold&& other) noexcept {
    if (this != &other) {
      Release();
      service_ = std::exchange(other.service_, nullptr);
    }
    return *this;
  }
  ServiceHold(const ServiceHold&) = delete;
  ServiceHold& operator=(const ServiceHold&) = delete;
  ~ServiceHold() { Release(); }

  void Release() {
    if (service_ != nullptr) ServiceRegistry::ReleaseService(*std::exchange(service_, nullptr));
  }
  SoapService* service() const { return service_; }

 private:
  SoapService* service_ = nullptr;
};

}  // namespace vantorel
