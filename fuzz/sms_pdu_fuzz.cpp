// Any text as a received PDU: decoding reads nothing outside the input (the
// input is copied into a block of its own size, so AddressSanitizer sees
// any read past it), and a decoded SMS-SUBMIT that the encoder can write
// again decodes, once re-encoded, to the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string_view>
#include <vector>

#include "fuzz_expect.h"
#include "sms/modem/sms_pdu.h"
#include "sms/sms_message.h"

namespace {

class SmsPduFuzzReferences : public vantorel::PduReferenceSource {
 public:
  bool UsesSixteenBitReferences() const override { return false; }
  uint16_t TakeReference() override { return 0; }
};

// The decoded submit as an outgoing message, or null when it has no text
// of a class the encoder writes.
std::unique_ptr<vantorel::SMSMessage> SmsPduFuzzMessage(const vantorel::PduRecord& record) {
  auto message = std::make_unique<vantorel::SMSMessage>(nullptr);
  message->SetType(vantorel::SMSMessage::kOutgoing);
  message->phone = record.address;
  if (record.IsDefaultAlphabet()) {
    message->text = record.septets;
  } else if (record.IsUcs2()) {
    message->unicode = record.ucs2;
  } else if (record.Is8Bit()) {
    message->data = record.octets;
  } else {
    return nullptr;
  }
  if ((record.flags & vantorel::PduRecord::kReplyPath) != 0) message->SetFlags(vantorel::SMSMessage::kReplyPath);
  if ((record.flags & vantorel::PduRecord::kReportFlag) != 0) message->SetFlags(vantorel::SMSMessage::kReport);
  if (record.validity_format() == 3) {
    message->valthru = record.time_stamp;
  } else {
    message->validity = record.validity_or_status;
  }
  return message;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  // The absolute validity is written in local time; a fixed zone keeps
  // runs repeatable.
  setenv("TZ", "XYZ-5:45", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<char> exact(data, data + size);
  vantorel::PduRecord record;
  record.Init();
  const bool decoded = vantorel::DecodePdu(std::string_view(exact.data(), exact.size()), record);
  Expect(record.septets.size() <= vantorel::kPduMaxSeptets && record.octets.size() <= vantorel::kPduMaxOctets &&
             record.ucs2.size() <= vantorel::kPduMaxOctets / 2,
         "a text is longer than any user data");
  if (!decoded || record.message_type() != vantorel::PduRecord::kSubmit) return 0;
  const uint8_t format = record.validity_format();
  if (format != 2 && format != 3) return 0;
  const auto message = SmsPduFuzzMessage(record);
  if (!message || message->length() == 0) return 0;
  SmsPduFuzzReferences references;
  std::vector<vantorel::PduRecord> parts;
  // Addresses of other characters, or times outside 2000-2099, do not encode.
  if (!vantorel::EncodeSubmit(references, *message, parts)) return 0;
  Expect(parts.size() == 1, "a decoded submit did not fit one part again");
  vantorel::PduRecord again;
  again.Init();
  Expect(vantorel::DecodePdu(parts[0].pdu_text, again), "a re-encoded submit does not decode");
  Expect(again.message_type() == vantorel::PduRecord::kSubmit, "the type changed");
  Expect(again.address == record.address, "the address changed");
  Expect((again.flags & 0x05) == (record.flags & 0x05), "reply path or report flag changed");
  Expect(again.validity_format() == format, "the validity format changed");
  Expect(format == 3 ? again.time_stamp == record.time_stamp : again.validity_or_status == record.validity_or_status,
         "the validity changed");
  Expect(again.septets == record.septets && again.octets == record.octets && again.ucs2 == record.ucs2,
         "the text changed");
  return 0;
}
