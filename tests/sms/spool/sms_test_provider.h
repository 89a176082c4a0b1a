#pragma once
// A transport provider for the store's tests: an open flag, a count of
// wakes, the answer Close gives, and a count of deletions.
#include <atomic>
#include <string>

#include "sms/provider/sms_transport_provider.h"

namespace vantorel::test_support {

class SmsTestProvider final : public SMSTransportProvider {
 public:
  SmsTestProvider(int64_t id, const char16_t* name, std::atomic<int>* deleted = nullptr) : deleted_(deleted) {
    SetId(id);
    if (name != nullptr) SetName(name, -1);
  }
  ~SmsTestProvider() override {
    if (deleted_ != nullptr) ++*deleted_;
  }
  SmsTestProvider(const SmsTestProvider&) = delete;
  SmsTestProvider& operator=(const SmsTestProvider&) = delete;

  bool Start(bool /*force*/) override {
    open = true;
    return true;
  }
  bool Close() override {
    if (!close_answer) return false;
    open = false;
    return SMSTransportProvider::Close();
  }
  bool IsOpen() override { return open; }
  bool IsRunning() override { return open; }
  void Wake() override { ++wakes; }

  std::atomic<bool> open{true};
  std::atomic<int> wakes{0};
  std::atomic<bool> close_answer{true};

 private:
  std::atomic<int>* deleted_;
};

}  // namespace vantorel::test_support
