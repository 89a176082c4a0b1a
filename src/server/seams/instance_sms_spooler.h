#pragma once
// The instance's SMS store behind the SMS host's seam: an SMSSpooler on the
// main database's connection settings and name, logging to the instance,
// owning its providers.
#include <chrono>
#include <memory>

#include "server/seams/sms.h"
#include "sms/login/spooler_login_sms.h"
#include "sms/sms_spooler.h"

namespace vantorel {

class ServerInstance;

class InstanceSmsSpooler final : public SmsSpooler {
 public:
  // The spooler must own its providers.
  explicit InstanceSmsSpooler(std::unique_ptr<SMSSpooler> spooler);
  ~InstanceSmsSpooler() override;

  void AddProvider(std::unique_ptr<SmsTransportProvider> provider) override;
  std::size_t ProviderCount() override;
  void ForEachProvider(const std::function<void(SmsTransportProvider&)>& visit) override;
  void RemoveAllProviders() override;
  void FlushIfDue() override;
  LoginSmsService* LoginSms() override { return &login_sms_; }

  SMSSpooler& spooler() { return *spooler_; }

 private:
  std::unique_ptr<SMSSpooler> spooler_;
  SpoolerLoginSms login_sms_{*spooler_};
};

// The store of `instance`; null when the instance has no settings.
std::unique_ptr<SmsSpooler> MakeInstanceSmsSpooler(ServerInstance& instance);

}  // namespace vantorel
