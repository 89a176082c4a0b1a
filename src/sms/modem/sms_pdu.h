#pragma once
// SMS PDUs in hexadecimal text: decoding SMS-DELIVER, SMS-SUBMIT and
// SMS-STATUS-REPORT into a PduRecord, and encoding an outgoing message as
// one SMS-SUBMIT per part. PDUs arrive from any sender, so the decoder
// checks every length a PDU states against the text that remains and never
// reads past it.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "sms/modem/pdu_record.h"
#include "sms/sms_time.h"

namespace vantorel {

class SMSMessage;

// What the encoder needs of the transport provider that sends a message:
// the width of the concatenation reference and its counter.
class PduReferenceSource {
 public:
  virtual ~PduReferenceSource() = default;
  // True for 16-bit concatenation references, false for 8-bit ones.
  virtual bool UsesSixteenBitReferences() const = 0;
  // The counter's value for a split message; the counter then goes up by one.
  virtual uint16_t TakeReference() = 0;
};

// The longest user data: septets of the default alphabet, octets otherwise.
inline constexpr unsigned kPduMaxSeptets = 160;
inline constexpr unsigned kPduMaxOctets = 140;

// Decodes `pdu` (hexadecimal, with its service-centre field) into
// `record`, which the caller has initialised. False on a character that is
// not hexadecimal, a length past the text or over the limits, a header not
// shorter than the user data or a time stamp that is not a date; the
// record then holds what was read so far.
[[nodiscard]] bool DecodePdu(std::string_view pdu, PduRecord& record);

// Appends one SMS-SUBMIT record per part of `message` to `parts`. An empty
// text appends nothing and succeeds. False when the recipient is not 1 to
// 20 digits with an optional leading "+", a 7-bit text holds a value above
// 127, the text needs more than 255 parts or the absolute validity has no
// time stamp; records appended before the failure stay in `parts`.
[[nodiscard]] bool EncodeSubmit(PduReferenceSource& provider, const SMSMessage& message, std::vector<PduRecord>& parts);

// The 14 characters of a time stamp (swapped digit pairs for year, month,
// day, hour, minute and second, then the zone in quarter hours with its
// sign bit) as a UTC time. False on a pair that is not a number or a
// date that does not exist.
[[nodiscard]] bool SctsToFileTime(std::string_view scts, SmsFileTime& time);

// `time` as the 14 characters of a time stamp in the process's local time
// zone. False for a year outside 2000-2099.
[[nodiscard]] bool FileTimeToScts(SmsFileTime time, std::array<char, 14>& scts);

}  // namespace vantorel
