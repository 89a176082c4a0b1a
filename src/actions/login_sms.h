#pragma once
// The SMS service through which a login's second factor is sent: the login
// handler asks whether it works and queues the code message with it. The
// composition root answers with the instance's SMS service, or with none
// while the instance has no service that can send.
#include <string_view>

namespace vantorel {

class LoginSmsService {
 public:
  LoginSmsService() = default;
  LoginSmsService(const LoginSmsService&) = delete;
  LoginSmsService& operator=(const LoginSmsService&) = delete;

  // Whether the service has flagged itself faulty.
  virtual bool Faulty() = 0;
  // Whether any of its transports reports itself open.
  virtual bool AnyTransportOpen() = 0;
  // Queues `text` for the ASCII number `recipient`; false when the spooler
  // refused the message.
  [[nodiscard]] virtual bool Send(std::string_view recipient, std::string_view text) = 0;

 protected:
  ~LoginSmsService() = default;
};

}  // namespace vantorel
