#include "mail/smtp/mail_sender.h"

#include "foundation/encoding/mime_words.h"
#include "foundation/text/utf.h"

namespace vantorel {

std::string PrepareSenderName(std::u16string_view name) {
  const std::string utf8 = NSquemot::ToUtf8(name);
  const auto length = static_cast<std::int64_t>(utf8.size());
  std::string prepared(static_cast<std::size_t>(NSquemot::EncodeMimeWord(utf8.data(), length, nullptr, nullptr)), '\0');
  prepared.resize(static_cast<std::size_t>(NSquemot::EncodeMimeWord(utf8.data(), length, prepared.data(), nullptr)));
  return prepared;
}

MailSender::MailSender(MailServiceHost* owner, std::uint8_t settings, std::int64_t profile_id,
                       std::u16string_view profile_name, std::u16string_view from_address,
                       std::u16string_view sender_name, std::int64_t service_user_id)
    : settings_(settings),
      owner_(owner),
      profile_id_(profile_id),
      profile_name_(profile_name),
      from_address_(NSquemot::ToUtf8(from_address)),
      sender_name_(sender_name.empty() ? std::string() : PrepareSenderName(sender_name)),
      service_user_id_(service_user_id) {}

MailSender::~MailSender() {
  const NSquemot::ListSpinHold hold(service_context_lock_);
  service_context_.Reset();
}

}  // namespace vantorel
