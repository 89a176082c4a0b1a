// Encoding and decoding 10 000 mixed outgoing messages (7-bit, UCS-2 and
// 8-bit texts of 0 to 400 characters, a quarter with absolute validity)
// with the server's PDU coder, against a table-driven reference coder
// written here: hexadecimal through 256-entry tables and septet packing
// through tables of each septet's octet and shift. Both report messages
// per second; the reference's PDU texts must equal ours.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "smoke.h"
#include "sms/modem/sms_pdu.h"
#include "sms/sms_message.h"

namespace vantorel {
namespace {

const size_t kPduBenchMessages = bench_support::Sized<size_t>(10000, 300);

// Hands out the 8-bit concatenation references. The counter can be reset, so every timed iteration
// can encode the same messages with the same references.
class PduBenchReferences : public PduReferenceSource {
 public:
  bool UsesSixteenBitReferences() const override { return false; }
  uint16_t TakeReference() override { return counter_++; }
  void Reset() { counter_ = 0; }

 private:
  uint16_t counter_ = 0;
};

// The fixed seed gives both benchmarks the same messages, as long as the order of the draws stays
// as it is. The alphabet follows n % 3, absolute validity n % 4 and the report flag n % 5. These
// share no factor, so every combination turns up within 60 messages.
std::vector<std::unique_ptr<SMSMessage>> PduBenchMessages() {
  std::mt19937 random(126);
  auto uniform = [&random](unsigned low, unsigned high) {
    return std::uniform_int_distribution<unsigned>(low, high)(random);
  };
  std::vector<std::unique_ptr<SMSMessage>> messages;
  for (size_t n = 0; n < kPduBenchMessages; ++n) {
    auto message = std::make_unique<SMSMessage>(nullptr);
    message->SetType(SMSMessage::kOutgoing);
    // Nine digits without the prefix, twelve with it, so both the odd count that needs a filler
    // digit and the even one occur.
    message->phone = (n % 3 != 0 ? "+420" : "") + std::to_string(600000000 + uniform(0, 99999999));
    const unsigned length = uniform(0, 400);
    switch (n % 3) {
      case 0:
        message->text.emplace();
        for (unsigned i = 0; i < length; ++i) message->text->push_back(static_cast<char>(uniform(0, 127)));
        break;
      case 1:
        message->unicode.emplace();
        for (unsigned i = 0; i < length; ++i) message->unicode->push_back(static_cast<char16_t>(uniform(0, 0xFFFF)));
        break;
      default:
        message->data.emplace();
        for (unsigned i = 0; i < length; ++i) message->data->push_back(static_cast<uint8_t>(uniform(0, 255)));
        break;
    }
    message->validity = static_cast<uint8_t>(uniform(0, 255));
    // 2024-01-13 UTC and later: a time stamp in the benchmark's zone.
    if (n % 4 == 0) message->valthru = 133496156900000000LL + static_cast<int64_t>(uniform(0, 1000000)) * 10000000;
    if (n % 5 == 0) message->SetFlags(SMSMessage::kReport);
    messages.push_back(std::move(message));
  }
  return messages;
}

// The reference coder.
struct PduReferenceTables {
  std::array<std::array<char, 2>, 256> hex{};
  std::array<int8_t, 256> nibble{};
  PduReferenceTables() {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (unsigned i = 0; i < 256; ++i) hex[i] = {kDigits[i >> 4], kDigits[i & 15]};
    // -1 marks characters that are no hexadecimal digit; PduReferenceDecode rejects a text by it.
    nibble.fill(-1);
    for (int i = 0; i < 10; ++i) nibble['0' + i] = static_cast<int8_t>(i);
    for (int i = 0; i < 6; ++i) {
      nibble['A' + i] = static_cast<int8_t>(10 + i);
      nibble['a' + i] = static_cast<int8_t>(10 + i);
    }
  }
};
const PduReferenceTables kPduReference;

// Octet and shift of septet i counted from a septet boundary: the pattern
// repeats every 8 septets (7 octets).
constexpr std::array<uint8_t, 8> kPduReferenceOctet = {0, 0, 1, 2, 3, 4, 5, 6};
// Septet i starts at bit 7 * i, so its octet is 7 * i / 8 and its shift 7 * i % 8. Septet 3 starts
// at bit 21, which is octet 2, shift 5.
constexpr std::array<uint8_t, 8> kPduReferenceShift = {0, 7, 6, 5, 4, 3, 2, 1};

void PduReferenceHex(std::string& out, uint8_t octet) { out.append(kPduReference.hex[octet].data(), 2); }

// One decoded part. Only the text member of the part's alphabet is filled, and total stays 0 for a
// message that was not split.
struct PduReferenceRecord {
  std::string address;
  std::string septets;
  std::vector<uint8_t> octets;
  std::u16string ucs2;
  uint8_t reference = 0, total = 0, sequence = 0;
};

// Encodes like the server's coder, with 8-bit references.
void PduReferenceEncode(const SMSMessage& message, uint16_t& counter, std::vector<std::string>& pdus) {
  // The values are the alphabet bits of the data coding octet: added to 0x11 below they give 0x11,
  // 0x19 or 0x15.
  const unsigned alphabet = message.text ? 0 : message.unicode ? 8 : 4;
  const size_t length = message.length();
  // An empty message yields no PDU and takes no reference.
  if (length == 0) return;
  const unsigned single = alphabet == 0 ? 160 : alphabet == 8 ? 70 : 140;
  const bool split = length > single;
  // The 6 header octets of a split message leave 134 of 140 octets: 67 UCS-2 units, or 153 septets
  // because the header takes the room of 7. A 7-bit text of 400 characters becomes parts of 153,
  // 153 and 94.
  const unsigned per_part = !split ? single : alphabet == 0 ? 153 : alphabet == 8 ? 67 : 134;
  const size_t total = (length + per_part - 1) / per_part;
  std::string head = "00";
  const bool absolute = message.valthru != 0;
  // Bits of the first octet: 0x01 submit, 0x10 relative or 0x18 absolute validity, 0x20 report
  // wanted, 0x40 user data header present. A split message with absolute validity and a report
  // gives 0x79.
  PduReferenceHex(head, static_cast<uint8_t>(0x01 | (absolute ? 0x18 : 0x10) |
                                             (message.Has(SMSMessage::kReport) ? 0x20 : 0) | (split ? 0x40 : 0)));
  head += "00";
  std::string_view phone = message.phone;
  const bool plus = phone.front() == '+';
  if (plus) phone.remove_prefix(1);
  // The length counts digits, without the plus and without the filler.
  PduReferenceHex(head, static_cast<uint8_t>(phone.size()));
  head += plus ? "91" : "81";
  // Digits go out in swapped pairs, an odd last one behind an F: 601234567 becomes 06214365F7.
  for (size_t i = 0; i < phone.size(); i += 2) {
    head.push_back(i + 1 < phone.size() ? phone[i + 1] : 'F');
    head.push_back(phone[i]);
  }
  head += "00";
  PduReferenceHex(head, static_cast<uint8_t>(0x11 + alphabet));
  if (absolute) {
    std::array<char, 14> scts{};
    (void)FileTimeToScts(message.valthru, scts);  // the messages' times are all in range
    head.append(scts.data(), scts.size());
  } else {
    PduReferenceHex(head, message.validity);
  }
  // One reference serves all parts of a message, and only split messages advance the counter. The
  // comparison with the server's coder depends on both counters moving in step.
  const uint8_t reference = split ? static_cast<uint8_t>(counter++) : 0;
  for (size_t part = 0; part < total; ++part) {
    const size_t from = part * per_part;
    const size_t count = std::min<size_t>(per_part, length - from);
    std::string pdu;
    pdu.reserve(head.size() + 2 + size_t{2} * 140);
    pdu = head;
    const unsigned header = split ? 6 : 0;
    if (alphabet == 0) {
      // The header's 48 bits are rounded up to 7 septets (49 bits), so the text starts on a septet
      // boundary after one fill bit.
      const unsigned skip = split ? 7 : 0;
      PduReferenceHex(pdu, static_cast<uint8_t>(skip + count));
      // One octet more than the 140 sent: septet 159 lies in octet 139, and its empty upper half
      // is still written to octet 140.
      std::array<uint8_t, 141> data{};
      if (split) data = {5, 0, 3, reference, static_cast<uint8_t>(total), static_cast<uint8_t>(part + 1)};
      const char* septets = message.text->data() + from;
      for (size_t i = 0; i < count; ++i) {
        const size_t at = skip + i;
        const size_t base = at / 8 * 7 + kPduReferenceOctet[at % 8];
        const unsigned shift = kPduReferenceShift[at % 8];
        const auto septet = static_cast<uint8_t>(septets[i]);
        if (shift == 0) {
          data[base] |= septet;
        } else {
          // The cast drops the bits that belong to the next octet. Septet 0x41 at shift 7 leaves
          // 0x80 here and puts 0x20 into the next one.
          data[base] |= static_cast<uint8_t>(septet << shift);
          data[base + 1] |= static_cast<uint8_t>(septet >> (8 - shift));
        }
      }
      // Rounded up to whole octets: a last part of 94 septets has 101 with the header, which take
      // 89 octets.
      const size_t octets = ((skip + count) * 7 + 7) / 8;
      for (size_t i = 0; i < octets; ++i) PduReferenceHex(pdu, data[i]);
    } else {
      // Outside the 7-bit alphabet the length counts octets, header included.
      PduReferenceHex(pdu, static_cast<uint8_t>(header + (alphabet == 8 ? count * 2 : count)));
      if (split) {
        for (const uint8_t octet : {uint8_t{5}, uint8_t{0}, uint8_t{3}, reference, static_cast<uint8_t>(total),
                                    static_cast<uint8_t>(part + 1)}) {
          PduReferenceHex(pdu, octet);
        }
      }
      if (alphabet == 8) {
        const char16_t* units = message.unicode->data() + from;
        for (size_t i = 0; i < count; ++i) {
          PduReferenceHex(pdu, static_cast<uint8_t>(units[i] >> 8));
          PduReferenceHex(pdu, static_cast<uint8_t>(units[i] & 0xFF));
        }
      } else {
        for (size_t i = 0; i < count; ++i) PduReferenceHex(pdu, (*message.data)[from + i]);
      }
    }
    pdus.push_back(std::move(pdu));
  }
}

// Reads two digits and moves at, which counts characters, past them. Both must be hexadecimal
// digits, since a nibble of -1 is not noticed here.
uint8_t PduReferenceOctetAt(std::string_view pdu, size_t& at) {
  const auto value = static_cast<uint8_t>(kPduReference.nibble[static_cast<unsigned char>(pdu[at])] << 4 |
                                          kPduReference.nibble[static_cast<unsigned char>(pdu[at + 1])]);
  at += 2;
  return value;
}

// Decodes what PduReferenceEncode wrote (submits without service centre).
bool PduReferenceDecode(std::string_view pdu, PduReferenceRecord& record) {
  // The whole text is checked first, so the octet reads below need no check of their own.
  for (const char c : pdu) {
    if (kPduReference.nibble[static_cast<unsigned char>(c)] < 0) return false;
  }
  size_t at = 2;
  const uint8_t first = PduReferenceOctetAt(pdu, at);
  at += 2;  // message reference
  const uint8_t digits = PduReferenceOctetAt(pdu, at);
  const uint8_t type = PduReferenceOctetAt(pdu, at);
  record.address.clear();
  if (type == 0x91) record.address.push_back('+');
  // i ^ 1 undoes the swapping of pairs. With 9 digits the last index, 8, reads position 9 and so
  // steps over the filler at 8.
  for (size_t i = 0; i < digits; ++i) record.address.push_back(pdu[at + (i ^ 1U)]);
  // Skips the digits, rounded up to a full pair, and the protocol identifier.
  at += (digits + 1U) / 2 * 2 + 2;
  const uint8_t scheme = PduReferenceOctetAt(pdu, at);
  at += (first & 0x18) == 0x18 ? 14 : 2;
  const uint8_t udl = PduReferenceOctetAt(pdu, at);
  const bool septets = (scheme & 0x0C) == 0;
  const size_t octets = septets ? (udl * 7U + 7) / 8 : udl;
  if (at + octets * 2 > pdu.size()) return false;
  std::array<uint8_t, 141> data{};
  for (size_t i = 0; i < octets; ++i) data[i] = PduReferenceOctetAt(pdu, at);
  size_t header = 0;
  if ((first & 0x40) != 0) {
    // The first octet does not count itself, so 5 means a header of 6 octets.
    header = data[0] + 1U;
    record.reference = data[3];
    record.total = data[4];
    record.sequence = data[5];
  }
  if (septets) {
    // Rounds the header up to whole septets as the encoder does: 6 octets give 7, no header gives
    // 0.
    const size_t skip = (header * 8 + 6) / 7;
    record.septets.resize(udl - skip);
    for (size_t i = 0; i < record.septets.size(); ++i) {
      const size_t from = skip + i;
      const size_t base = from / 8 * 7 + kPduReferenceOctet[from % 8];
      const unsigned shift = kPduReferenceShift[from % 8];
      // Two octets, the lower one first, hold the septet at any shift. For septet 159 the second
      // is the spare octet 140.
      const unsigned pair = data[base] | static_cast<unsigned>(data[base + 1]) << 8;
      record.septets[i] = static_cast<char>((pair >> shift) & 0x7F);
    }
  } else if ((scheme & 0x0C) == 0x08) {
    record.ucs2.resize((udl - header) / 2);
    for (size_t i = 0; i < record.ucs2.size(); ++i) {
      record.ucs2[i] = static_cast<char16_t>(data[header + i * 2] << 8 | data[header + i * 2 + 1]);
    }
  } else {
    record.octets.assign(data.begin() + static_cast<ptrdiff_t>(header), data.begin() + udl);
  }
  return true;
}

// Sets a fixed zone one hour ahead of UTC without summer time, so that local time stamps do not
// depend on the machine. Each benchmark calls it before any encoding.
void SetUpPduBenchZone() {
  setenv("TZ", "XYZ-1", 1);
  tzset();
}

void BM_SmsPduCoder(benchmark::State& state) {
  SetUpPduBenchZone();
  const auto messages = PduBenchMessages();
  PduBenchReferences references;
  std::vector<PduRecord> parts;
  PduRecord decoded;
  for (auto _ : state) {
    // Starts the references again at 0, so each iteration does the same work.
    references.Reset();
    size_t characters = 0;
    for (const auto& message : messages) {
      parts.clear();
      if (!EncodeSubmit(references, *message, parts)) {
        state.SkipWithError("a message did not encode");
        return;
      }
      for (const PduRecord& part : parts) {
        decoded.Init();
        if (!DecodePdu(part.pdu_text, decoded)) {
          state.SkipWithError("a part did not decode");
          return;
        }
        characters += decoded.text_length;
      }
    }
    benchmark::DoNotOptimize(characters);
  }
  // The rate counts whole messages, not the parts they are split into.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * messages.size()));
}
BENCHMARK(BM_SmsPduCoder)->Unit(benchmark::kMillisecond);

void BM_SmsPduReferenceCoder(benchmark::State& state) {
  SetUpPduBenchZone();
  const auto messages = PduBenchMessages();
  // The reference writes what the server's coder writes.
  {
    PduBenchReferences references;
    uint16_t counter = 0;
    for (const auto& message : messages) {
      std::vector<PduRecord> parts;
      std::vector<std::string> pdus;
      if (!EncodeSubmit(references, *message, parts)) break;
      PduReferenceEncode(*message, counter, pdus);
      // The counts are compared first, so the loop never indexes past the end of parts.
      bool same = pdus.size() == parts.size();
      for (size_t i = 0; same && i < pdus.size(); ++i) same = pdus[i] == parts[i].pdu_text;
      if (!same) {
        state.SkipWithError("the reference coder writes other PDUs");
        return;
      }
    }
  }
  std::vector<std::string> pdus;
  PduReferenceRecord decoded;
  for (auto _ : state) {
    uint16_t counter = 0;
    size_t characters = 0;
    for (const auto& message : messages) {
      pdus.clear();
      PduReferenceEncode(*message, counter, pdus);
      for (const std::string& pdu : pdus) {
        // The decoder fills only one text member and leaves the others alone. Without a fresh
        // record the sum below would also count text left from a part in another alphabet.
        decoded = PduReferenceRecord{};
        if (!PduReferenceDecode(pdu, decoded)) {
          state.SkipWithError("a reference part did not decode");
          return;
        }
        characters += decoded.septets.size() + decoded.ucs2.size() + decoded.octets.size();
      }
    }
    benchmark::DoNotOptimize(characters);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * messages.size()));
}
BENCHMARK(BM_SmsPduReferenceCoder)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantorel
