#pragma once
// What the SMS host asks of the SMS subsystem: a spooler with its transport
// providers, and modem providers that configure themselves from the key and
// value lines of a "[MODEM]" section. The composition root builds the
// instance's real store (instance_sms_spooler.h); the stand-in spooler below
// keeps providers in a list for tests that need no database, and the
// stand-in modem refuses every section, so nothing pretends to send.
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "sms/provider/sms_transport_provider.h"

namespace vantorel {

class LoginSmsService;

using SmsTransportProvider = SMSTransportProvider;

class SmsSpooler {
 public:
  virtual ~SmsSpooler() = default;
  // Registers the provider; a refused one is deleted.
  virtual void AddProvider(std::unique_ptr<SmsTransportProvider> provider) = 0;
  virtual std::size_t ProviderCount() = 0;
  virtual void ForEachProvider(const std::function<void(SmsTransportProvider&)>& visit) = 0;
  // Closes and removes every provider.
  virtual void RemoveAllProviders() = 0;
  // The host's periodic call: writes rows that failed and retires overdue
  // delivery reports when there is anything to do.
  virtual void FlushIfDue() {}
  // What a login's SMS second factor sends through; none when this store
  // cannot send.
  virtual LoginSmsService* LoginSms() { return nullptr; }
};

class StandInSmsSpooler final : public SmsSpooler {
 public:
  ~StandInSmsSpooler() override { RemoveAllProviders(); }
  void AddProvider(std::unique_ptr<SmsTransportProvider> provider) override {
    if (provider) providers_.push_back(std::move(provider));
  }
  std::size_t ProviderCount() override { return providers_.size(); }
  void ForEachProvider(const std::function<void(SmsTransportProvider&)>& visit) override {
    for (const auto& provider : providers_) visit(*provider);
  }
  void RemoveAllProviders() override {
    for (const auto& provider : providers_) (void)provider->Close();  // the list lets it go anyway
    providers_.clear();
  }

 private:
  std::vector<std::unique_ptr<SmsTransportProvider>> providers_;
};

class StandInModemProvider final : public SmsTransportProvider {
 public:
  [[nodiscard]] bool Configure(const char* /*text*/, int64_t /*length*/) override { return false; }
  bool Start(bool /*force*/) override { return false; }
  bool IsOpen() override { return false; }
  bool IsRunning() override { return false; }
  void Wake() override {}
};

}  // namespace vantorel
