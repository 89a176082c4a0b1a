// The outbox of the modem provider: it collects the messages waiting for
// this provider, writes each part into the modem's storage and sends it
// from there, registers requested delivery reports and files sent messages
// through the store's sent route. A message whose attempts are used up is
// marked failed where it lies, never filed as sent. A login code is masked
// once its message is sent or given up.
#include <charconv>
#include <string_view>

#include "sms/login/login_code_mask.h"
#include "sms/modem/sms_modem_transport_provider.h"
#include "sms/sms_spooler.h"

namespace vantorel {
namespace {

constexpr SmsFileTime kTicksPerMinute = 600000000LL;
// The status of a message that could not be sent: a permanent error.
constexpr uint8_t kStatusNotSent = 64;

// Whether an earlier pass gave the message up; it then stays unsent.
bool IsGivenUp(const SMSMessage& message) {
  return message.sent == 0 && message.status == kStatusNotSent && message.Has(SMSMessage::kReport);
}

bool SkipGivenUp(SMSMessage& message, void* /*user_data*/) { return !IsGivenUp(message); }

// The number after `prefix` at the start of `reply`, blanks skipped.
template <typename Number>
std::optional<Number> ReplyNumber(std::string_view reply, std::string_view prefix) {
  if (!reply.starts_with(prefix)) return std::nullopt;
  reply.remove_prefix(prefix.size());
  while (!reply.empty() && (reply.front() == ' ' || reply.front() == '\t')) reply.remove_prefix(1);
  Number value{};
  const auto [end, error] = std::from_chars(reply.data(), reply.data() + reply.size(), value);
  if (error != std::errc() || end == reply.data()) return std::nullopt;
  return value;
}

}  // namespace

SmsFileTime RelativeValidityPeriod(uint8_t v) {
  constexpr SmsFileTime kHalfDay = kTicksPerMinute * 60 * 12;
  constexpr SmsFileTime kDay = kTicksPerMinute * 60 * 24;
  const SmsFileTime value = v;
  if (value < 144) return kTicksPerMinute * 5 * (value + 1);
  if (value < 168) return kHalfDay + kTicksPerMinute * 30 * (value - 143);
  if (value < 197) return kDay * (value - 166);
  return kDay * 7 * (value - 192);
}

bool SMSModemTransportProvider::OutboxPass() {
  SMSSpooler* spooler = owner();
  if (spooler == nullptr || spooler->outbox() == nullptr) {
    CountPass();  // nothing to send: an empty pass
    return true;
  }
  SMSFolder& outbox = *spooler->outbox();
  std::vector<SMSMessage*> collected;
  (void)outbox.Lock(SMSFolder::kRead);  // a waiting read lock is always had
  const std::u16string* name = Name();
  SMSFolder* own = name != nullptr ? outbox.FindSubfolder(*name, SMSFolder::kRead) : nullptr;
  if (own != nullptr) {
    (void)own->CollectMessages(collected, true, true, 0, SkipGivenUp, nullptr);
    own->Unlock(SMSFolder::kRead);
  }
  // Messages in the Outbox itself go to whichever provider holds them
  // first: the hold, taken without waiting, decides.
  if ((spooler->flags() & SMSSpooler::kSingleProvider) != 0) {
    (void)outbox.CollectMessages(collected, false, true, 0, SkipGivenUp, nullptr);
  }
  outbox.Unlock(SMSFolder::kRead);
  const bool result = SendBatch(collected);
  CountPass();
  return result;
}

bool SMSModemTransportProvider::SendBatch(std::vector<SMSMessage*>& messages) {
  bool all = true;
  for (SMSMessage* message : messages) {
    const uint8_t limit = MaxAttempts();
    if (limit != 0 && message->attempts[Id()] >= limit) {
      // Used up in an earlier pass of this run: given up, not a failure of
      // the line.
      MarkFailed(*message);
    } else if (SendMessage(*message)) {
      // The row holds the masked code whether or not Sent takes the message;
      // a failed save leaves the store dirty for the flush.
      if (MaskLoginCode(*message)) (void)message->Save();
      (void)MoveToSent(*message);  // signals the message's event
    } else {
      all = false;
    }
    message->UnlockWrite();
  }
  return all;
}

void SMSModemTransportProvider::MarkFailed(SMSMessage& message) {
  message.sent = 0;
  message.status = kStatusNotSent;
  message.SetFlags(SMSMessage::kReport);
  (void)MaskLoginCode(message);
  (void)message.Save();  // a failed save leaves the store dirty for the flush
  if (message.event) message.event->Set();
}

bool SMSModemTransportProvider::SendMessage(SMSMessage& message) {
  SMSSpooler* spooler = owner();
  const int64_t id = Id();
  uint8_t& counter = message.attempts[id];
  std::vector<PduRecord> parts;
  bool sent = EncodeSubmit(*this, message, parts);
  const bool report = message.Has(SMSMessage::kReport);
  bool registered = false;
  for (size_t part = 0; sent && part < parts.size(); ++part) {
    if (!SendStoredPart(parts[part])) {
      sent = false;
      break;
    }
    if (report && spooler != nullptr) {
      if (!registered) {
        message.provider = id;
        registered = true;
      }
      const NSquemot::ScopedWriteHold hold(*spooler);
      spooler->AddReportEntry(id, SmsReportKey{parts[part].message_reference, message.phone}, message);
      // A failed save marks the reports unsaved for the flush.
      (void)spooler->SaveReportEntry(id, parts[part].message_reference, message.id);
    }
  }
  if (!sent) {
    LogInt(kMsgSmsNotSent, message.id);
    const uint8_t limit = MaxAttempts();
    const bool last = limit != 0 && counter + 1 == limit;
    if (last) LogInt(kMsgSmsLastAttemptFailed, message.id);
    if (report && registered && spooler != nullptr) (void)spooler->DropReports(message, true);
    ++counter;
    if (last) MarkFailed(message);
    return false;
  }
  message.sent = SmsNow();
  if (message.valthru == 0) message.valthru = message.sent + RelativeValidityPeriod(message.validity);
  if (report && spooler != nullptr) spooler->WatchExpiry(message);
  ++counter;
  return true;
}

bool SMSModemTransportProvider::SendStoredPart(PduRecord& part) {
  part.storage_status = 2;  // stored unsent
  int64_t index = 0;
  if (!WriteStored(index, part.pdu_text, part.storage_status)) return false;
  part.storage_index = index;
  const std::string text = "AT+CMSS=" + std::to_string(index) + "\r";
  ModemCommand send;
  if (!Run(text, kModemModeVerbose, send) || send.outcome != 0) return false;
  const std::optional<uint16_t> reference = ReplyNumber<uint16_t>(*send.reply, "+CMSS:");
  if (!reference) {
    LogText(kMsgModemReplyForm, *send.reply + "(" + LoggedCommand(text) + ")");
    return false;
  }
  part.message_reference = static_cast<uint8_t>(*reference);
  if (DeleteFromSource() && (part.flags & PduRecord::kReportFlag) == 0) {
    (void)DeleteStored(index);  // a copy left behind costs storage, not the message
    part.storage_index = 0;
  }
  part.storage_status = 3;  // stored sent
  return true;
}

bool SMSModemTransportProvider::WriteStored(int64_t& index, const std::string& pdu, uint8_t status) {
  // The TPDU length counts the octets after the service-centre field.
  unsigned centre = 0;
  if (pdu.size() < 2 || std::from_chars(pdu.data(), pdu.data() + 2, centre, 16).ptr != pdu.data() + 2) return false;
  const size_t skipped = 2 + 2 * static_cast<size_t>(centre);
  if (pdu.size() < skipped) return false;
  const std::string text =
      "AT+CMGW=" + std::to_string((pdu.size() - skipped) / 2) + "," + std::to_string(status) + "\r" + pdu + "\x1A";
  ModemCommand write;
  if (!Run(text, kModemModeVerbose, write) || write.outcome != 0) return false;
  const std::optional<int64_t> stored = ReplyNumber<int64_t>(*write.reply, "+CMGW:");
  if (!stored) {
    LogText(kMsgModemReplyForm, *write.reply + "(" + LoggedCommand(text) + ")");
    return false;
  }
  index = *stored;
  return true;
}

bool SMSModemTransportProvider::DeleteStored(int64_t index) {
  ModemCommand erase;
  return Run("AT+CMGD=" + std::to_string(index) + "\r", kModemModeVerbose, erase) && erase.outcome == 0;
}

}  // namespace vantorel
