#pragma once
// The SMS second factor of a login over an instance's store: the store
// is faulty while it is not loaded, a transport counts when a registered
// provider reports itself open, and the code goes out as a new message
// through the store's outbox.
#include <string_view>

#include "actions/login_sms.h"

namespace vantorel {

class SMSSpooler;

class SpoolerLoginSms final : public LoginSmsService {
 public:
  // The longest text of a login message.
  static constexpr size_t kMaxText = 160;

  // `spooler` outlives this object.
  explicit SpoolerLoginSms(SMSSpooler& spooler) : spooler_(spooler) {}
  ~SpoolerLoginSms() = default;

  bool Faulty() override;
  bool AnyTransportOpen() override;
  // A new message (new id, created now, status 255, flags 0) with at most
  // 160 characters of `text` for the ASCII number `recipient`.
  [[nodiscard]] bool Send(std::string_view recipient, std::string_view text) override;

 private:
  SMSSpooler& spooler_;
};

}  // namespace vantorel
