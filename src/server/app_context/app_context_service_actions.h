#pragma once
// The instance behind the service actions: the context's service calls,
// users, service registry and pseudo-document stylesheets, and the
// instance's main, mail-synchronisation and SMS services.
#include <cstdint>

#include "services/actions/service_actions_host.h"

namespace vantorel {

class AppContext;

class AppContextServiceActions final : public ServiceActionsHost, public InstanceServiceControl {
 public:
  explicit AppContextServiceActions(AppContext& context) : context_(context) {}

  ServiceCallExecutor& ServiceCalls() override;
  UserManager& ServiceCallUsers() override;
  ServiceRegistry& LoadedServices() override;
  void ClearPseudoDocumentTemplates() override;
  // Null for a context without an instance.
  InstanceServiceControl* InstanceServices() override;

  uint32_t ServiceState(uint8_t service) override;
  void ControlService(uint8_t service, uint8_t control) override;

 private:
  AppContext& context_;
};

}  // namespace vantorel
