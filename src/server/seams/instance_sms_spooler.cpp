#include "server/seams/instance_sms_spooler.h"

#include "server/instance/server_instance.h"

namespace vantorel {

InstanceSmsSpooler::InstanceSmsSpooler(std::unique_ptr<SMSSpooler> spooler) : spooler_(std::move(spooler)) {
  spooler_->SetFlags(SMSSpooler::kOwnsProviders);
}

InstanceSmsSpooler::~InstanceSmsSpooler() = default;

void InstanceSmsSpooler::AddProvider(std::unique_ptr<SmsTransportProvider> provider) {
  // Registered, the provider belongs to the spooler, which deletes it when
  // it removes it.
  if (provider && spooler_->AddProvider(provider.get())) (void)provider.release();
}

std::size_t InstanceSmsSpooler::ProviderCount() { return spooler_->CountProviders(); }

void InstanceSmsSpooler::ForEachProvider(const std::function<void(SmsTransportProvider&)>& visit) {
  spooler_->ForEachProvider(visit);
}

void InstanceSmsSpooler::RemoveAllProviders() {
  (void)spooler_->RemoveAllProviders();  // a provider that refuses to close stays registered
}

void InstanceSmsSpooler::FlushIfDue() {
  if (spooler_->FlushDue()) (void)spooler_->Flush();  // what it could not write stays dirty for the next one
}

std::unique_ptr<SmsSpooler> MakeInstanceSmsSpooler(ServerInstance& instance) {
  ServerSettings* settings = instance.settings();
  if (settings == nullptr) return nullptr;
  return std::make_unique<InstanceSmsSpooler>(
      std::make_unique<SMSSpooler>(settings->main_connection, instance.main_database_name(), &instance.log()));
}

}  // namespace vantorel
