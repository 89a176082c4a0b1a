/*
 * Answers a login's questions about SMS from one message store and queues the code there, keeping
 * no state but the reference to the store.
 */
#include "sms/login/spooler_login_sms.h"

#include <algorithm>
#include <memory>

#include "sms/provider/sms_transport_provider.h"
#include "sms/sms_message.h"
#include "sms/sms_spooler.h"

namespace vantorel {

bool SpoolerLoginSms::Faulty() { return !spooler_.loaded(); }

bool SpoolerLoginSms::AnyTransportOpen() {
  bool open = false;
  // Once one provider is open, the short circuit leaves the later ones unasked.
  spooler_.ForEachProvider([&open](SMSTransportProvider& provider) { open = open || provider.IsOpen(); });
  return open;
}

bool SpoolerLoginSms::Send(std::string_view recipient, std::string_view text) {
  auto message = std::make_unique<SMSMessage>(&spooler_);
  message->phone.assign(recipient.substr(0, SMSMessage::kMaxPhone));
  message->text.emplace(text.substr(0, kMaxText));
  // The pointer goes in by reference and may come back empty, hence the test before the wipe.
  const bool queued = spooler_.Send(message);
  // A message the store refused is the caller's: its code is wiped with it.
  if (message && message->text) std::fill(message->text->begin(), message->text->end(), '\0');
  return queued;
}

}  // namespace vantorel
