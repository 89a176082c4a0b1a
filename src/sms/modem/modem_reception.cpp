// The receiving side of the modem provider: the receive pass (reading,
// the scan for indications and direct deliveries, acknowledgements, the
// reads of stored messages), the listing of the modem's storage, and the
// handling of one PDU: status reports applied, parts of concatenated
// messages kept for assembly, other messages filed.
#include <string_view>
#include <utility>
#include <vector>

#include "sms/modem/sms_modem_transport_provider.h"
#include "sms/modem/sms_pdu.h"

namespace vantorel {
namespace {

// The acknowledgement of a direct delivery in phase 2+: an
// SMS-DELIVER-REPORT for RP-ACK without optional fields.
constexpr std::string_view kDeliveryAcknowledgement = "AT+CNMA=1,2\r0000\x1A";

// The reserved coding groups 0x40-0xBF carry nothing we can read.
bool IsReservedCodingGroup(uint8_t scheme) { return (scheme >> 4) >= 4 && (scheme >> 4) <= 11; }

bool IsReceiveLineEnd(char c) { return c == '\r' || c == '\n'; }

// The line of `text` that starts at `from`, without its line end.
std::string_view LineAt(std::string_view text, size_t from) {
  if (from >= text.size()) return {};
  size_t end = from;
  while (end < text.size() && !IsReceiveLineEnd(text[end])) ++end;
  return text.substr(from, end - from);
}

// The PDU: the line after the first line break of `text`.
std::string_view PduLineOf(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && !IsReceiveLineEnd(text[at])) ++at;
  while (at < text.size() && IsReceiveLineEnd(text[at])) ++at;
  return LineAt(text, at);
}

// The header line and the PDU line of `text`, for the log.
std::string HeaderAndPdu(std::string_view text) {
  const std::string_view header = LineAt(text, 0);
  const std::string_view pdu = PduLineOf(text);
  std::string logged(header);
  if (!pdu.empty()) {
    logged += "\r\n";
    logged += pdu;
  }
  return logged;
}

// Collects what the scan of one read finds.
class ReceivePassSink final : public ReceiveScanSink {
 public:
  explicit ReceivePassSink(std::vector<int64_t>& indexes) : indexes_(indexes) {}
  void OnStoredIndex(int64_t index) override { indexes_.push_back(index); }
  void OnUnreadableIndex(std::string_view text) override { unreadable.emplace_back(text); }
  void OnDelivery(std::string_view text, uint16_t length) override { deliveries.emplace_back(text, length); }

  std::vector<std::string> unreadable;
  std::vector<std::pair<std::string, uint16_t>> deliveries;

 private:
  std::vector<int64_t>& indexes_;
};

}  // namespace

bool SMSModemTransportProvider::ReceivePass() {
  bool failed = false;
  std::vector<int64_t> indexes;
  std::vector<std::string> acknowledgements;
  const uint8_t bits = state2() & kIndicationBits;
  const int wait_ms = wait_timeout() != 0 ? static_cast<int>(wait_timeout()) : static_cast<int>(kDefaultWaitTimeout);
  bool read_any = false;
  bool incomplete = false;
  GiveUpStaleParts();
  // What a command left in the pending input is scanned before reading.
  bool arrived = !pending_input().empty();
  while (true) {
    if (arrived) {
      ReceivePassSink sink(indexes);
      incomplete = ScanReceivedInput(pending_input(), bits, sink);
      for (const std::string& text : sink.unreadable) {
        LogText(kMsgModemReplyForm, text);
        failed = true;
      }
      for (auto& [text, length] : sink.deliveries) {
        const bool handled = HandlePdu(text, PduRecord::kNoStorageIndex, 0, length);
        if (handled && (state() & kPhase2Plus) != 0) {
          acknowledgements.emplace_back(kDeliveryAcknowledgement);
        } else if (!handled || !DeleteFromSource()) {
          // Kept in the modem: read when handled, unread when not.
          int64_t stored = 0;
          if (!WriteStored(stored, std::string(PduLineOf(text)), handled ? 1 : 0)) {
            failed = true;
          } else if (!handled) {
            LogText(kMsgSmsNotReceived, std::string(LineAt(text, 0)));
            failed = true;
          }
        }
      }
    }
    // Waits only for the rest of an incomplete indication.
    if (!ReceiveInput(incomplete ? wait_ms : 0, arrived)) {
      if (!read_any) return false;
      break;
    }
    if (!arrived) break;
    read_any = true;
  }
  if (!HasVisibleChar(pending_input())) pending_input().clear();
  for (const std::string& text : acknowledgements) {
    ModemCommand acknowledge;
    if (!Run(text, kModemModeVerbose, acknowledge) || acknowledge.outcome != 0) failed = true;
  }
  if (!ReadStoredIndexes(indexes)) failed = true;
  return !failed || !ResetOnError();
}

bool SMSModemTransportProvider::ReadStoredIndexes(const std::vector<int64_t>& indexes) {
  bool all = true;
  for (const int64_t index : indexes) {
    const std::string text = "AT+CMGR=" + std::to_string(index) + "\r";
    ModemCommand read;
    if (!Run(text, kModemModeVerbose, read) || read.outcome != 0) {
      all = false;
      continue;
    }
    const std::string_view reply(*read.reply);
    size_t line = reply.rfind("+CMGR:", 0) == 0 ? 0 : reply.find("\n+CMGR:");
    if (line != std::string_view::npos && line != 0) ++line;
    const std::optional<StoredHeader> header =
        line == std::string_view::npos ? std::nullopt : ParseReadHeader(reply.substr(line));
    if (!header || header->length == 0) {
      LogText(kMsgModemReplyForm, *read.reply + "(" + LoggedCommand(text) + ")");
      all = false;
      continue;
    }
    // The record's own path deletes the stored copy (filed, assembled or
    // queued), so it is deleted exactly once.
    if (!HandlePdu(reply.substr(line), index, header->status, header->length)) all = false;
  }
  return all;
}

bool SMSModemTransportProvider::ListStored(uint8_t status) {
  const std::string text = "AT+CMGL=" + std::to_string(status) + "\r";
  ModemCommand list;
  if (!Run(text, kModemModeVerbose, list) || list.outcome != 0) return false;
  const std::string_view reply(*list.reply);
  size_t at = 0;
  while (true) {
    const size_t found = reply.find("+CMGL:", at);
    if (found == std::string_view::npos) break;
    at = found + 1;
    if (found != 0 && !IsReceiveLineEnd(reply[found - 1])) continue;  // not at a line start
    const std::string_view rest = reply.substr(found);
    const std::optional<StoredHeader> header = ParseListHeader(rest);
    if (header && header->length != 0) {
      (void)HandlePdu(rest, header->index, header->status, header->length);  // a failure is logged and stays
    } else {
      // Only the refused line: the entries after it may hold stored login
      // codes, which never go to the log.
      LogText(kMsgModemReplyForm, std::string(LineAt(rest, 0)) + "(" + LoggedCommand(text) + ")");
    }
  }
  return true;
}

bool SMSModemTransportProvider::HandlePdu(std::string_view text, int64_t index, uint8_t status, uint16_t /*length*/) {
  PduRecord record;
  record.Init();
  if (!DecodePdu(PduLineOf(text), record)) {
    LogText(kMsgSmsPduUnsupported, HeaderAndPdu(text));
    return false;
  }
  record.storage_status = status;
  record.storage_index = index;
  if (record.message_type() != PduRecord::kStatusReport && IsReservedCodingGroup(record.coding_scheme)) {
    LogText(kMsgSmsTypeUnsupported, HeaderAndPdu(text));
    return false;
  }
  if (status == 1 && DeleteFromSource()) status = 0;
  const bool part = record.total_parts != 0;
  if (status == 0) {
    if (record.message_type() == PduRecord::kStatusReport) {
      ApplyReport(record);
    } else if (part) {
      const SmsPartKey key{record.address, record.reference, record.total_parts};
      part_store_[key].push_back(std::move(record));
      (void)AssembleParts(key);  // incomplete parts wait for the rest
    } else {
      (void)StoreReceived(record);
    }
    return true;
  }
  if (status == 1) {
    // Already handled once: it is only finished, with its whole message.
    if (record.message_type() == PduRecord::kStatusReport) {
      ApplyReport(record);
    } else if (part) {
      const SmsPartKey key{record.address, record.reference, record.total_parts};
      std::vector<PduRecord>& group = part_store_[key];
      group.push_back(std::move(record));
      if (group.size() >= key.total) {
        for (PduRecord& waiting : group) FinishRecord(waiting);
        part_store_.erase(key);
      }
    } else {
      FinishRecord(record);
    }
    return true;
  }
  FinishRecord(record);
  return true;
}

void SMSModemTransportProvider::ApplyReport(PduRecord& record) {
  // A report on an unknown message changes nothing.
  (void)ApplyStatusReport(record.message_reference, record.address, record.validity_or_status, record.time_stamp);
  FinishRecord(record);
}

void SMSModemTransportProvider::FinishRecord(PduRecord& record) {
  if (DeleteFromSource() && record.storage_index != PduRecord::kNoStorageIndex) {
    QueueDeletion(std::move(record));
    return;
  }
  record.Free();
}

}  // namespace vantorel
