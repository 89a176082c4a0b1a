#pragma once
// The SMTP side of a mail account: its server, options, credentials and
// socket, and what it learned of the server. It is the stop signal of its
// socket: waits end once the owner service stops.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/net/start_tls_socket.h"
#include "foundation/net/stop_signal.h"
#include "foundation/sync/basic_lock.h"
#include "mail/imap/plain_credentials.h"
#include "mail/smtp/mail_sender.h"

namespace vantorel {

// Bits of the option byte.
inline constexpr std::uint8_t kSmtpConnectionDown = 0x01;
inline constexpr int kSmtpLoginShift = 1;  // bits 1-2: 0 LOGIN, 1 PLAIN, 2 CRAM-MD5, 3 XOAUTH2
inline constexpr std::uint8_t kSmtpLoginMask = 0x06;
inline constexpr int kSmtpSecurityShift = 3;  // bits 3-4: 0 none, 1 TLS from the start, 2 STARTTLS
inline constexpr std::uint8_t kSmtpSecurityMask = 0x18;
inline constexpr std::uint8_t kSmtpPipelining = 0x20;

// A profile's SMTP server did not answer the probe (argument: the profile
// name), or its name gave no address ("profile(server)").
inline constexpr std::uint32_t kMsgSmtpServerUnreachable = 1021206;
inline constexpr std::uint32_t kMsgSmtpServerUnknown = 1021207;

// The SMTP server, port, options text, login and OAuth settings an account
// is made with.
struct SmtpSettings {
  std::u16string_view server;
  std::uint16_t port = 0;
  std::u16string_view options;
  std::u16string_view user;
  std::u16string_view password;
  std::int64_t oauth_profile_id = 0;
  std::string_view oauth_scope;
};

class SmtpSender : public MailSender, public NSquemot::StopSignal {
 public:
  ~SmtpSender() override;

  bool IsSet() const override { return IsStopRequested(); }

  // The security word ("NOCR", "SSL", "STLS") and the login word (" LOGIN",
  // " PLAIN", " CRAM-MD5", " XOAUTH2") of the option byte, for logs and
  // replies.
  std::string OptionText() const;
  // The silent probe a new profile account makes once, never under the
  // service's locks (it waits on the network): the server's first IPv4
  // address, a connection to the profile's port (else 587, 465, 25 in
  // turn) and its "220" greeting, then QUIT. Sets or clears the
  // connection-down bit and logs a failure; true without a server.
  bool ProbeSmtp();
  const char* AuthName() const;
  const char* SecurityName() const;

  std::uint8_t option_byte() const { return options_.load(std::memory_order_acquire); }
  void SetOptionByte(std::uint8_t options) { options_.store(options, std::memory_order_release); }
  std::uint64_t messages_sent() const { return sent_count_.load(std::memory_order_relaxed); }
  const std::u16string& smtp_server() const { return server_; }
  std::uint16_t smtp_port() const { return port_; }
  const std::u16string& smtp_options() const { return options_text_; }
  const PlainCredentialBlock& smtp_credentials() const { return credentials_; }
  std::int64_t smtp_oauth_profile_id() const { return oauth_profile_id_; }
  const std::string& smtp_oauth_scope() const { return oauth_scope_; }

 protected:
  // The credentials are built only when `build_credentials` is set.
  SmtpSender(MailServiceHost* owner, std::uint8_t settings, std::int64_t profile_id, std::u16string_view profile_name,
             std::u16string_view from_address, std::u16string_view sender_name, std::int64_t service_user_id,
             const SmtpSettings& smtp, bool build_credentials);

  void CountSentMessage() { sent_count_.fetch_add(1, std::memory_order_relaxed); }

 private:
  NSquemot::BasicLock transaction_lock_;  // held for a whole SMTP transaction
  std::atomic<std::uint8_t> options_{0};
  std::atomic<std::uint64_t> sent_count_{0};
  std::u16string server_;
  std::string server_utf8_;  // made on first use
  std::u16string options_text_;
  std::uint16_t port_;
  std::unique_ptr<NSquemot::StartTlsSocket> socket_;
  PlainCredentialBlock credentials_;
  std::string oauth_scope_;
  std::int64_t oauth_profile_id_;
};

}  // namespace vantorel
