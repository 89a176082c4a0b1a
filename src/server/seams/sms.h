#pragma once
// What the SMS host asks of the SMS subsystem: a spooler with its transport
// providers, and modem providers that configure themselves from the key and
// value lines of a "[MODEM]" section. The SMS subsystem implements it; until
// then the program runs with the stand-ins below, whose modem refuses every
// section, so nothing pretends to send.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantorel {

class SmsTransportProvider {
 public:
  virtual ~SmsTransportProvider() = default;
  // Parses the section's lines; false when they do not configure a provider.
  [[nodiscard]] virtual bool Configure(const std::string& text) = 0;
  virtual bool IsRunning() = 0;
  virtual void Start(int mode) = 0;
  virtual void Stop() = 0;
};

class SmsSpooler {
 public:
  virtual ~SmsSpooler() = default;
  virtual void AddProvider(std::unique_ptr<SmsTransportProvider> provider) = 0;
  virtual std::size_t ProviderCount() = 0;
  virtual void ForEachProvider(const std::function<void(SmsTransportProvider&)>& visit) = 0;
  // Stops and removes every provider.
  virtual void RemoveAllProviders() = 0;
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
    for (const auto& provider : providers_) provider->Stop();
    providers_.clear();
  }

 private:
  std::vector<std::unique_ptr<SmsTransportProvider>> providers_;
};

class StandInModemProvider final : public SmsTransportProvider {
 public:
  [[nodiscard]] bool Configure(const std::string& /*text*/) override { return false; }
  bool IsRunning() override { return false; }
  void Start(int /*mode*/) override {}
  void Stop() override {}
};

}  // namespace vantorel
