#pragma once
// What the service actions reach of their instance: the service calls, the
// users a call may run as, the service registry with its stylesheets, the
// compiled pseudo-document stylesheets and the instance's own three
// services. The composition root implements it.
#include <cstdint>

namespace vantorel {

class ServiceCallExecutor;
class ServiceRegistry;
class UserManager;

// The instance's services as the service action controls them: the main
// service, the mail-synchronisation service and the SMS service, each named
// by its bit (actions/service_control_words.h).
class InstanceServiceControl {
 public:
  InstanceServiceControl() = default;
  InstanceServiceControl(const InstanceServiceControl&) = delete;
  InstanceServiceControl& operator=(const InstanceServiceControl&) = delete;

  // The service's state (ServiceStateName's codes); stopped for a mail or
  // SMS service that is not running.
  virtual uint32_t ServiceState(uint8_t service) = 0;
  // Gives `control` to `service`. A service that is not running takes no
  // control but start, which starts a mail or SMS service that is not
  // running (the main service runs already).
  virtual void ControlService(uint8_t service, uint8_t control) = 0;

 protected:
  ~InstanceServiceControl() = default;
};

class ServiceActionsHost {
 public:
  ServiceActionsHost() = default;
  ServiceActionsHost(const ServiceActionsHost&) = delete;
  ServiceActionsHost& operator=(const ServiceActionsHost&) = delete;

  virtual ServiceCallExecutor& ServiceCalls() = 0;
  virtual UserManager& ServiceCallUsers() = 0;
  virtual ServiceRegistry& LoadedServices() = 0;
  // Frees every compiled pseudo-document stylesheet.
  virtual void ClearPseudoDocumentTemplates() = 0;
  // Null while the instance has no services of its own (tests of the
  // context alone).
  virtual InstanceServiceControl* InstanceServices() = 0;

 protected:
  ~ServiceActionsHost() = default;
};

}  // namespace vantorel
