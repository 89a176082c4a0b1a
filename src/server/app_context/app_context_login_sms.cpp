// The SMS second factor of a login: the instance's SMS service, reached
// through its store's login service for the length of each call.
#include <memory>

#include "server/app_context/app_context.h"
#include "server/instance/server_instance.h"
#include "server/instance/sub_services.h"

namespace vantorel {
namespace {

// Gives null for a missing instance, a missing service or one of another type. The shared pointer
// keeps the service alive for as long as the caller holds it.
std::shared_ptr<SmsService> SmsServiceOf(ServerInstance* instance) {
  return instance != nullptr ? std::dynamic_pointer_cast<SmsService>(instance->sms_service()) : nullptr;
}

// The result is a bare pointer that keeps nothing alive, so callers hold `service` in a local
// while they use it.
LoginSmsService* LoginSmsOf(const std::shared_ptr<SmsService>& service) {
  SmsSpooler* spooler = service ? service->spooler() : nullptr;
  return spooler != nullptr ? spooler->LoginSms() : nullptr;
}

}  // namespace

LoginSmsService* AppContext::WebActionsOfInstance::ActionLoginSms() {
  // Hands out the context's own wrapper, not the service just found, whose shared pointer ends
  // with this expression. The wrapper looks the service up again on each call.
  return LoginSmsOf(SmsServiceOf(context_.instance_)) != nullptr ? &context_.login_sms_of_instance_ : nullptr;
}

bool AppContext::LoginSmsOfInstance::Faulty() {
  const std::shared_ptr<SmsService> service = SmsServiceOf(context_.instance_);
  LoginSmsService* sms = LoginSmsOf(service);
  // A service that has gone away since the login began reads as faulty, whereas the two calls
  // below answer false.
  return sms == nullptr || sms->Faulty();
}

bool AppContext::LoginSmsOfInstance::AnyTransportOpen() {
  const std::shared_ptr<SmsService> service = SmsServiceOf(context_.instance_);
  LoginSmsService* sms = LoginSmsOf(service);
  return sms != nullptr && sms->AnyTransportOpen();
}

bool AppContext::LoginSmsOfInstance::Send(std::string_view recipient, std::string_view text) {
  const std::shared_ptr<SmsService> service = SmsServiceOf(context_.instance_);
  LoginSmsService* sms = LoginSmsOf(service);
  return sms != nullptr && sms->Send(recipient, text);
}

}  // namespace vantorel
