/*
 * Sets up and tears down the SMTP state of an account and turns its option byte into words. The
 * byte starts at 0 whatever the options text says, so a new sender reads as "NOCR LOGIN" until
 * SetOptionByte stores something else.
 */
#include "mail/smtp/smtp_sender.h"

namespace vantorel {

// The socket receives this object as its stop signal and so must not outlive it.
SmtpSender::SmtpSender(MailServiceHost* owner, std::uint8_t settings, std::int64_t profile_id,
                       std::u16string_view profile_name, std::u16string_view from_address,
                       std::u16string_view sender_name, std::int64_t service_user_id, const SmtpSettings& smtp,
                       bool build_credentials)
    : MailSender(owner, settings, profile_id, profile_name, from_address, sender_name, service_user_id),
      server_(smtp.server),
      options_text_(smtp.options),
      port_(smtp.port),
      socket_(std::make_unique<NSquemot::StartTlsSocket>(this)),
      oauth_scope_(smtp.oauth_scope),
      oauth_profile_id_(smtp.oauth_profile_id) {
  if (build_credentials) BuildPlainCredentials(smtp.user, smtp.password, credentials_);
}

SmtpSender::~SmtpSender() {
  // A transaction still running on another thread finishes first.
  transaction_lock_.Lock();
  (void)socket_->Close();  // the account goes away; a failed close changes nothing
  // Cleared under the lock, so no transaction can still be using them.
  credentials_.Clear();
  transaction_lock_.Unlock();
}

// The byte is loaded once, so both words describe the same state. 0x16 gives security 0x10 >> 3 =
// 2 and login 0x06 >> 1 = 3, hence "STLS XOAUTH2". Each two-bit field stays within its four-entry
// table.
std::string SmtpSender::OptionText() const {
  static constexpr const char* kSecurityWords[] = {"NOCR", "SSL", "STLS", "NOCR"};
  static constexpr const char* kLoginWords[] = {" LOGIN", " PLAIN", " CRAM-MD5", " XOAUTH2"};
  const std::uint8_t options = option_byte();
  std::string text = kSecurityWords[(options & kSmtpSecurityMask) >> kSmtpSecurityShift];
  text += kLoginWords[(options & kSmtpLoginMask) >> kSmtpLoginShift];
  return text;
}

const char* SmtpSender::AuthName() const {
  static constexpr const char* kLoginNames[] = {"LOGIN", "PLAIN", "CRAM-MD5", "XOAUTH2"};
  return kLoginNames[(option_byte() & kSmtpLoginMask) >> kSmtpLoginShift];
}

// Differs from OptionText in wording: 2 is "STARTTLS" here, and both 0 and the unassigned 3 give
// "NONE".
const char* SmtpSender::SecurityName() const {
  switch ((option_byte() & kSmtpSecurityMask) >> kSmtpSecurityShift) {
    case 1:
      return "SSL";
    case 2:
      return "STARTTLS";
    default:
      return "NONE";
  }
}

}  // namespace vantorel
