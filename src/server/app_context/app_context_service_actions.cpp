/*
 * Connects the service actions to the application context and, when there is one, to its instance.
 * The calls, users, registry and templates come straight from the context. State queries and
 * control words first pass through ServiceObject, which turns a service number into a shared
 * pointer. That pointer is null for a service that is not running, and this decides between
 * starting, controlling and doing nothing.
 */
#include "server/app_context/app_context_service_actions.h"

#include <memory>

#include "actions/service_control_words.h"
#include "server/app_context/app_context.h"
#include "server/instance/server_instance.h"
#include "server_core/service/service.h"

namespace vantorel {
namespace {

// The object of one of the instance's services; none while it is not
// running.
std::shared_ptr<NSquemot::Service> ServiceObject(ServerInstance& instance, uint8_t service) {
  switch (service) {
    case kServiceMain:
      return instance.main_service();
    case kServiceMailSync:
      return instance.mail_sync_service();
    case kServiceSms:
      return instance.sms_service();
    default:
      return nullptr;
  }
}

}  // namespace

ServiceCallExecutor& AppContextServiceActions::ServiceCalls() { return context_; }

UserManager& AppContextServiceActions::ServiceCallUsers() { return context_.user_manager(); }

ServiceRegistry& AppContextServiceActions::LoadedServices() { return context_.service_registry(); }

void AppContextServiceActions::ClearPseudoDocumentTemplates() { context_.ClearRoleTemplates(); }

InstanceServiceControl* AppContextServiceActions::InstanceServices() {
  return context_.instance() != nullptr ? this : nullptr;
}

// No instance, an unknown number and a service without an object all read as stopped. The local
// shared pointer keeps the object alive while its state is read.
uint32_t AppContextServiceActions::ServiceState(uint8_t service) {
  ServerInstance* instance = context_.instance();
  const std::shared_ptr<NSquemot::Service> object = instance != nullptr ? ServiceObject(*instance, service) : nullptr;
  return object != nullptr ? object->status().current_state.load(std::memory_order_acquire) : NSquemot::kServiceStopped;
}

// Start is handled before the null test because it is the one control that needs the object to be
// absent; the others act on an existing object and are dropped without one.
void AppContextServiceActions::ControlService(uint8_t service, uint8_t control) {
  ServerInstance* instance = context_.instance();
  if (instance == nullptr) return;
  const std::shared_ptr<NSquemot::Service> object = ServiceObject(*instance, service);
  if (control == kControlStart) {
    // The main service runs already; a running sub-service is left alone.
    if (object == nullptr && service != kServiceMain) {
      (void)instance->sub_service_starts().Start(*instance, service == kServiceMailSync);
    }
    return;
  }
  if (object == nullptr) return;
  switch (control) {
    case kControlStop:
      object->Stop();
      break;
    case kControlPause:
      object->Pause();
      break;
    case kControlContinue:
      object->Continue();
      break;
    case kControlSave:
      object->RequestSave();
      break;
    case kControlLoop:
      object->Wake();
      break;
    default:
      break;
  }
}

}  // namespace vantorel
