// Received messages of the modem provider: filing one into the inbox, and
// the part store that joins concatenated messages (grouped by sender,
// reference and total) or gives them up after 72 hours.
#include <algorithm>
#include <memory>
#include <vector>

#include "sms/modem/sms_modem_transport_provider.h"
#include "sms/sms_spooler.h"

namespace vantorel {
namespace {

// Message class 0: a general scheme with its class bit and class 0, or a
// data-coding scheme with class 0.
bool IsFlashScheme(uint8_t scheme) {
  // Bit 4 says that the class bits count, so 0x10 is flash, while 0x00 has class bits of 0 but no
  // class and is not. From 0xF0 up the class is always given: 0xF0 and 0xF4 are flash, 0xF1 is
  // not.
  if (scheme < 0x40) return (scheme & 0x10) != 0 && (scheme & 0x03) == 0;
  return scheme >= 0xF0 && (scheme & 0x03) == 0;
}

}  // namespace

// Sorts the parts into one bucket per sequence number, then takes one index from each in order.
// With total 3 and sequences 2, 1, 3, 1 stored in that order, the chain is 1, 0, 2 and
// `duplicates` is true.
std::vector<size_t> FindPartChain(const std::vector<PduRecord>& parts, uint8_t total, bool& duplicates) {
  duplicates = false;
  std::vector<std::vector<size_t>> buckets(total);
  for (size_t at = 0; at < parts.size(); ++at) {
    const uint8_t sequence = parts[at].sequence;
    // A sequence of 0 or above `total` has no bucket and would index outside the vector, so that
    // part never enters a chain.
    if (sequence >= 1 && sequence <= total) buckets[sequence - 1U].push_back(at);
  }
  for (const std::vector<size_t>& bucket : buckets) duplicates = duplicates || bucket.size() > 1;
  std::vector<size_t> chain;
  chain.reserve(total);
  const PduRecord* first = nullptr;
  for (const std::vector<size_t>& bucket : buckets) {
    bool chosen = false;
    for (const size_t candidate : bucket) {
      const PduRecord& part = parts[candidate];
      if (first != nullptr && (part.protocol_id != first->protocol_id || part.coding_scheme != first->coding_scheme ||
                               part.total_parts != first->total_parts)) {
        break;
      }
      if (first == nullptr) first = &part;
      chain.push_back(candidate);
      chosen = true;
      break;
    }
    // One number without a part voids the whole chain, so an empty result means that the message
    // cannot be joined yet.
    if (!chosen) return {};
  }
  return chain;
}

// Needs a chain that is not empty, as the shared fields come from its last part. The texts are
// copied, so the stored parts stay whole if filing the result fails.
PduRecord JoinParts(const std::vector<PduRecord>& parts, const std::vector<size_t>& chain, bool duplicates) {
  const PduRecord& last = parts[chain.back()];
  PduRecord joined;
  joined.Init();
  joined.flags =
      static_cast<uint8_t>(last.flags | PduRecord::kAssembled | (duplicates ? PduRecord::kDuplicateParts : 0));
  joined.type_bits = last.type_bits;
  joined.protocol_id = last.protocol_id;
  joined.coding_scheme = last.coding_scheme;
  joined.address = last.address;
  joined.address_length = last.address_length;
  joined.reference = last.reference;
  joined.total_parts = last.total_parts;
  joined.storage_status = 0;
  // The joined record has no copy of its own in the modem; AssembleParts deletes those of the
  // parts.
  joined.storage_index = PduRecord::kNoStorageIndex;
  unsigned length = 0;
  for (const size_t at : chain) {
    const PduRecord& part = parts[at];
    // The message gets the latest time stamp of its parts; Init set the starting value to 0.
    joined.time_stamp = std::max(joined.time_stamp, part.time_stamp);
    joined.septets += part.septets;
    joined.octets.insert(joined.octets.end(), part.octets.begin(), part.octets.end());
    joined.ucs2 += part.ucs2;
    length += part.text_length;
  }
  // 255 parts of at most 160 characters stay below 65536.
  joined.text_length = static_cast<uint16_t>(std::min<unsigned>(length, UINT16_MAX));
  return joined;
}

// Moves the text out of `record`, so it cannot be filed a second time from the same record. Each
// false return comes before the deletion and leaves the modem's copy alone.
bool SMSModemTransportProvider::StoreReceived(PduRecord& record) {
  SMSSpooler* spooler = owner();
  if (spooler == nullptr || spooler->inbox() == nullptr) return false;  // it stays in the modem
  auto message = std::make_unique<SMSMessage>(spooler);
  if (record.IsUcs2()) {
    message->unicode = std::move(record.ucs2);
  } else if (record.Is8Bit()) {
    message->data = std::move(record.octets);
  } else {
    message->text = std::move(record.septets);
  }
  message->received = record.time_stamp;
  message->phone = record.address;
  message->status = 0;
  uint8_t flags = 0;
  if ((record.flags & PduRecord::kReplyPath) != 0) flags |= SMSMessage::kReplyPath;
  if ((record.flags & PduRecord::kReportFlag) != 0) flags |= SMSMessage::kReport;
  if (IsFlashScheme(record.coding_scheme)) flags |= SMSMessage::kFlash;
  message->SetFlags(flags);
  message->SetType(record.message_type());
  SMSMessage& filed = *message;
  // The route is given the finished message, so text, sender, flags and type are set before this
  // call.
  SMSFolder* folder = spooler->inbox_route(spooler->inbox(), filed);
  if (folder == nullptr) return false;
  // A new message has a new id, so the inbox takes it.
  const bool added = folder->AddMessage(message, SMSFolder::kWriteHeld) != nullptr;
  // The folder is unlocked whether or not the message was added, so this comes before the check.
  folder->UnlockWrite();
  if (!added) return false;
  filed.UnlockWrite();
  if (DeleteFromSource() && (record.flags & PduRecord::kAssembled) == 0 &&
      record.storage_index != PduRecord::kNoStorageIndex) {
    (void)DeleteStored(record.storage_index);  // a copy left behind costs storage, not the message
  }
  return true;
}

// Returns true only when a joined message was filed. A group leaves the store when it is filed, or
// when it is still incomplete past the age limit.
bool SMSModemTransportProvider::AssembleParts(const SmsPartKey& key) {
  const auto group = part_store_.find(key);
  if (group == part_store_.end()) return false;
  std::vector<PduRecord>& parts = group->second;
  bool duplicates = false;
  const std::vector<size_t> chain = FindPartChain(parts, key.total, duplicates);
  // A group is never empty here, because HandlePdu adds a part as soon as it creates the entry.
  SmsFileTime oldest = parts.front().time_stamp;
  for (const PduRecord& part : parts) oldest = std::min(oldest, part.time_stamp);
  const bool expired = clock_.load(std::memory_order_acquire)() - oldest > kSmsPartsGiveUp;
  if (chain.empty() && !expired) return false;  // waits for the rest
  bool stored = false;
  if (!chain.empty()) {
    PduRecord joined = JoinParts(parts, chain, duplicates);
    stored = StoreReceived(joined);
  } else {
    LogInt(kMsgSmsNotAssembled, key.reference);
  }
  // This holds past the age limit too: GiveUpStaleParts tries the group again at the next receive
  // pass.
  if (!chain.empty() && !stored) return false;  // the parts stay, in the store and the modem
  // Goes over the whole group, not the chain, so the copies of duplicates and of parts with
  // unusable numbers are deleted as well.
  for (const PduRecord& part : parts) {
    if (DeleteFromSource() && part.storage_index != PduRecord::kNoStorageIndex) {
      (void)DeleteStored(part.storage_index);  // a copy left behind costs storage, not the message
    }
  }
  part_store_.erase(group);
  return stored;
}

void SMSModemTransportProvider::GiveUpStaleParts() {
  const SmsFileTime now = clock_.load(std::memory_order_acquire)();
  // Keys are copied out first, because AssembleParts erases groups and would break the iteration
  // over the map.
  std::vector<SmsPartKey> stale;
  for (const auto& [key, parts] : part_store_) {
    for (const PduRecord& part : parts) {
      if (now - part.time_stamp > kSmsPartsGiveUp) {
        stale.push_back(key);
        break;
      }
    }
  }
  // A stale group that is complete is still filed; only an incomplete one is dropped.
  for (const SmsPartKey& key : stale) (void)AssembleParts(key);
}

}  // namespace vantorel
