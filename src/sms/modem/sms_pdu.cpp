/*
 * Translates SMS PDUs between hexadecimal text and the fields of PduRecord. DecodePdu first checks
 * the whole text for even length and hexadecimal characters, then walks it front to back with one
 * PduHexReader, whose position is moved on by the helpers for address, time stamp and user data;
 * the fields carry no tags, so the order of the reads is the format itself. EncodeSubmit goes the
 * other way: it settles alphabet, part size and number of parts, builds one head for all parts,
 * then packs each part's header and text into octets and writes them as hexadecimal. The two time
 * functions turn 14-character time stamps into FILETIME ticks and back. Nothing here keeps state
 * between calls.
 */
#include "sms/modem/sms_pdu.h"

#include <algorithm>
#include <ctime>

#include "sms/sms_message.h"

namespace vantorel {
namespace {

constexpr int64_t kPduUnixEpochTicks = 116444736000000000LL;  // FILETIME of 1970-01-01
// FILETIME counts in steps of 100 ns.
constexpr int64_t kPduTicksPerSecond = 10000000;
constexpr int kPduSecondsPerQuarterHour = 900;
// Bounds only the numbers that are encoded; the decoder takes whatever digit count the address
// states.
constexpr size_t kPduMaxAddressDigits = 20;
constexpr char kPduHexDigits[] = "0123456789ABCDEF";

// Header octets of a split message with an 8-bit and a 16-bit reference,
// length octet included.
constexpr unsigned kPduHeader8 = 6;
// One octet more than the 8-bit form, because the reference takes two.
constexpr unsigned kPduHeader16 = 7;

// The value of each character, -1 for one that is not hexadecimal.
constexpr std::array<int8_t, 256> kPduHexTable = [] {
  std::array<int8_t, 256> table{};
  // Marking everything invalid first means only the 22 characters set below pass: ten digits and
  // six letters in both cases.
  table.fill(-1);
  for (size_t i = 0; i < 10; ++i) table['0' + i] = static_cast<int8_t>(i);
  for (size_t i = 0; i < 6; ++i) {
    table['A' + i] = static_cast<int8_t>(10 + i);
    table['a' + i] = static_cast<int8_t>(10 + i);
  }
  return table;
}();

// The cast matters where char is signed: a character above 0x7F would otherwise index before the
// table.
int PduHexValue(char c) { return kPduHexTable[static_cast<unsigned char>(c)]; }

// True when every character is hexadecimal; eight characters a test.
bool PduAllHexadecimal(std::string_view text) {
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    const char* at = text.data() + i;
    // Valid values are 0 to 15, so the OR of eight of them stays non-negative; a single -1 has all
    // bits set and makes the whole result negative.
    const int any = PduHexValue(at[0]) | PduHexValue(at[1]) | PduHexValue(at[2]) | PduHexValue(at[3]) |
                    PduHexValue(at[4]) | PduHexValue(at[5]) | PduHexValue(at[6]) | PduHexValue(at[7]);
    if (any < 0) return false;
  }
  for (; i < text.size(); ++i) {
    if (PduHexValue(text[i]) < 0) return false;
  }
  return true;
}

// Days of a month of the Gregorian calendar.
int PduDaysInMonth(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // `month` must already be 1 to 12, since it indexes the table unchecked.
  return month == 2 && leap ? 29 : kDays[static_cast<size_t>(month - 1)];
}

// Days from 1970-01-01 to a date of the Gregorian calendar (the civil-date
// algorithm with years starting in March, so the leap day comes last).
int64_t PduDaysSinceEpoch(int year, int month, int day) {
  // January and February count as the last months of the year before. For 1970-01-01 that gives
  // year 1969, era 4, year of era 369 and day of year 306, hence day of era 135080; 4 * 146097 +
  // 135080 - 719468 is 0.
  const int shifted = month <= 2 ? year - 1 : year;
  const int era = (shifted >= 0 ? shifted : shifted - 399) / 400;
  const int year_of_era = shifted - era * 400;
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m, the uneven
  // month lengths included: 0 for March, 31 for April, 306 for January.
  const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return static_cast<int64_t>(era) * 146097 + day_of_era - 719468;
}

// Septets that `octets` header octets take, fill bits included.
constexpr unsigned PduHeaderSeptets(unsigned octets) { return (octets * 8 + 6) / 7; }
// Octets that `septets` septets take.
constexpr unsigned PduSeptetOctets(unsigned septets) { return (septets * 7 + 7) / 8; }

// Reads octets from a PDU text whose every character was checked to be
// hexadecimal and whose length is even.
class PduHexReader {
 public:
  explicit PduHexReader(std::string_view text) : text_(text) {}

  // Counts whole octets, two characters each. Every read compares with this first, so a text that
  // is too short ends in false and not in a read past its end.
  size_t remaining() const { return (text_.size() - position_) / 2; }
  [[nodiscard]] bool Octet(uint8_t& value) {
    if (remaining() < 1) return false;
    value = static_cast<uint8_t>(PduHexValue(text_[position_]) << 4 | PduHexValue(text_[position_ + 1]));
    position_ += 2;
    return true;
  }
  // The next `count` octets into `values`.
  [[nodiscard]] bool Octets(uint8_t* values, size_t count) {
    // Checked before anything is copied, so a refused read leaves both `values` and the position
    // as they were.
    if (remaining() < count) return false;
    const char* at = text_.data() + position_;
    for (size_t i = 0; i < count; ++i, at += 2) {
      values[i] = static_cast<uint8_t>(PduHexValue(at[0]) << 4 | PduHexValue(at[1]));
    }
    position_ += count * 2;
    return true;
  }
  // The characters of the next `octets` octets, as they stand.
  [[nodiscard]] bool Characters(size_t octets, std::string_view& characters) {
    if (remaining() < octets) return false;
    // A view into the PDU text, not a copy: it is valid only as long as that text.
    characters = text_.substr(position_, octets * 2);
    position_ += octets * 2;
    return true;
  }

 private:
  std::string_view text_;
  size_t position_ = 0;
};

// A time stamp of 7 octets.
[[nodiscard]] bool PduReadTimeStamp(PduHexReader& reader, SmsFileTime& time) {
  std::string_view characters;
  return reader.Characters(7, characters) && SctsToFileTime(characters, time);
}

// The address: its digit count, type of address and semi-octet digits.
[[nodiscard]] bool PduReadAddress(PduHexReader& reader, PduRecord& record) {
  uint8_t digits = 0;
  uint8_t type = 0;
  std::string_view characters;
  // The first octet counts digits, not octets, so an odd count is rounded up: 11 digits take 6
  // octets.
  if (!reader.Octet(digits) || !reader.Octet(type) || !reader.Characters((digits + 1U) / 2, characters)) return false;
  std::string& address = record.address;
  address.clear();
  address.reserve(digits + 1U);
  // Bits 4 to 6 hold the type of number, where 1 is international: 0x91 gives a '+', 0x81 does
  // not.
  if (((type >> 4) & 0x07) == 1) address.push_back('+');
  // Each octet holds its two digits swapped, and i ^ 1 swaps them back: "21F3" with 3 digits reads
  // characters 1, 0 and 3, giving "123". The filler F is never reached because the loop stops at
  // the digit count.
  for (size_t i = 0; i < digits; ++i) address.push_back(characters[i ^ 1U]);
  record.address_length = static_cast<uint8_t>(address.size());
  return true;
}

// The first element of the user-data header: a concatenation element with
// an 8-bit or a 16-bit reference (the latter low byte first).
void PduReadConcatenation(PduRecord& record) {
  const std::vector<uint8_t>& header = record.header;
  // header[0] is the length octet, so the first element's identifier and length are at 1 and 2. A
  // shorter header has no complete element, and the record's concatenation fields stay as they
  // were.
  if (header.size() < 3) return;
  const uint8_t element = header[1];
  const uint8_t length = header[2];
  // The octets 05 00 03 2A 03 01 read as reference 42, part 1 of 3. The size test keeps an element
  // that claims more octets than the header holds from being read past its end.
  if (element == 0 && length == 3 && header.size() >= 6) {
    record.reference = header[3];
    record.total_parts = header[4];
    record.sequence = header[5];
  } else if (element == 8 && length == 4 && header.size() >= 7) {
    // EncodeSubmit writes the two octets in this same order; change both together, or parts made
    // here would decode to another reference.
    record.reference = static_cast<uint16_t>(header[3] | header[4] << 8);
    record.total_parts = header[5];
    record.sequence = header[6];
  }
}

// User data: the header, then the text by the scheme's class.
[[nodiscard]] bool PduReadUserData(PduHexReader& reader, PduRecord& record) {
  uint8_t length = 0;
  if (!reader.Octet(length)) return false;
  const bool septets = record.IsDefaultAlphabet();
  // The unit of the length depends on the scheme: septets for the default alphabet, header and
  // fill bits included, and octets for the others.
  const unsigned udl = length;
  // Schemes of no class count octets like 8-bit data; they are bounded
  // and their header read, but no text is decoded.
  if (udl > (septets ? kPduMaxSeptets : kPduMaxOctets)) return false;
  const unsigned octets = septets ? PduSeptetOctets(udl) : udl;
  // The octet beyond the limit stays zero and gives the unpacking of the last septet a second
  // octet to read.
  std::array<uint8_t, kPduMaxOctets + 1> data{};
  if (!reader.Octets(data.data(), octets)) return false;
  unsigned header_octets = 0;
  if ((record.flags & PduRecord::kHeaderPresent) != 0) {
    // Without this, a header flag on empty user data would take the zeroed buffer for a header
    // length.
    if (octets < 1) return false;
    // The length octet does not count itself. The test below must come before the header is copied
    // and before any subtraction: it keeps the copy inside the data and `udl` minus the header
    // above zero, where these unsigned values would otherwise wrap.
    header_octets = data[0] + 1U;
    // The header must be shorter than the user data.
    if (septets ? PduHeaderSeptets(header_octets) >= udl : header_octets >= udl) return false;
    record.header.assign(data.begin(), data.begin() + header_octets);
    PduReadConcatenation(record);
  }
  if (septets) {
    // Text starts on a septet boundary after the header. A 6-octet header is 48 bits and skips 7
    // septets, so the text begins at bit 49 after one fill bit; without a header the result is 0.
    const unsigned skip = PduHeaderSeptets(header_octets);
    const unsigned count = udl - skip;
    record.septets.resize(count);
    for (unsigned i = 0; i < count; ++i) {
      // A septet can straddle two octets, so both are joined with the later one on top, then
      // shifted down. Septet 1 of plain text starts at bit 7: its lowest bit is the top bit of
      // octet 0, the other six come from octet 1.
      const unsigned bit = (skip + i) * 7;
      const unsigned byte = bit / 8;
      const unsigned shift = bit % 8;
      // data holds one zero octet past the user data, so byte + 1 is in it.
      const unsigned pair = data[byte] | static_cast<unsigned>(data[byte + 1]) << 8;
      record.septets[i] = static_cast<char>((pair >> shift) & 0x7F);
    }
    record.text_length = static_cast<uint16_t>(count);
  } else if (record.Is8Bit()) {
    record.octets.assign(data.begin() + header_octets, data.begin() + udl);
    record.text_length = static_cast<uint16_t>(udl - header_octets);
  } else if (record.IsUcs2()) {
    // Rounds down, so an odd octet at the end is dropped.
    const unsigned units = (udl - header_octets) / 2;
    record.ucs2.resize(units);
    for (unsigned i = 0; i < units; ++i) {
      const unsigned at = header_octets + i * 2;
      // UCS-2 units travel high octet first.
      record.ucs2[i] = static_cast<char16_t>(data[at] << 8 | data[at + 1]);
    }
    record.text_length = static_cast<uint16_t>(units);
  }
  return true;
}

void PduAppendOctet(std::string& out, unsigned value) {
  out.push_back(kPduHexDigits[(value >> 4) & 0x0F]);
  out.push_back(kPduHexDigits[value & 0x0F]);
}

// Writes `value` as two characters at `out`.
void PduWriteOctet(char* out, unsigned value) {
  out[0] = kPduHexDigits[(value >> 4) & 0x0F];
  out[1] = kPduHexDigits[value & 0x0F];
}

// The part of the PDU every part of a message shares, up to the validity.
[[nodiscard]] bool PduWriteHead(const SMSMessage& message, bool split, std::string& head) {
  std::string_view phone = message.phone;
  const bool international = !phone.empty() && phone.front() == '+';
  if (international) phone.remove_prefix(1);
  // Tested after the '+' is removed, so a lone "+" is refused and the limit applies to digits
  // alone.
  if (phone.empty() || phone.size() > kPduMaxAddressDigits) return false;
  for (const char c : phone) {
    if (c < '0' || c > '9') return false;
  }
  const bool absolute = message.valthru != 0;
  // Bits 3 and 4 tell the validity format: 3 is an absolute time stamp, 2 a single relative octet.
  // EncodeSubmit makes the same choice from `valthru` when it appends the validity, and the two
  // must agree or every later field shifts.
  unsigned first = PduRecord::kSubmit | (absolute ? 3U : 2U) << 3;
  // These three bits are the ones DecodePdu turns back into kReportFlag, kHeaderPresent and
  // kReplyPath.
  if (message.Has(SMSMessage::kReport)) first |= 0x20;
  if (split) first |= 0x40;
  if (message.Has(SMSMessage::kReplyPath)) first |= 0x80;
  head = "00";  // the modem's service centre
  PduAppendOctet(head, first);
  head += "00";  // message reference, set by the modem
  PduAppendOctet(head, static_cast<unsigned>(phone.size()));
  head += international ? "91" : "81";
  // Digits go out in swapped pairs, and an odd last digit is paired with F: "123" becomes "21F3",
  // while the length octet before it still says 3.
  for (size_t i = 0; i < phone.size(); i += 2) {
    head.push_back(i + 1 < phone.size() ? phone[i + 1] : 'F');
    head.push_back(phone[i]);
  }
  head += "00";  // protocol identifier
  return true;
}

}  // namespace

// Fills `record` field by field and returns false at the first one that is missing or invalid,
// leaving the earlier ones filled. Flags are only added, and the header stays untouched when the
// PDU has none, so pass a fresh record. Octets after the last field read are not examined.
bool DecodePdu(std::string_view pdu, PduRecord& record) {
  // Stored before any check, so the text is kept even when decoding fails.
  record.pdu_text.assign(pdu);
  record.pdu_text_length = static_cast<uint16_t>(pdu.size() > UINT16_MAX ? UINT16_MAX : pdu.size());
  // PduHexReader relies on this test and the next one: it neither looks for half an octet nor
  // tests its characters again.
  if (pdu.size() % 2 != 0) return false;
  if (!PduAllHexadecimal(pdu)) return false;
  PduHexReader reader(pdu);
  uint8_t service_centre = 0;
  std::string_view skipped;
  // The length counts the octets that follow it; 0 means no address is given and nothing is
  // skipped.
  if (!reader.Octet(service_centre) || !reader.Characters(service_centre, skipped)) return false;

  uint8_t first = 0;
  if (!reader.Octet(first)) return false;
  const uint8_t type = first & 0x03;
  record.type_bits =
      static_cast<uint8_t>((record.type_bits & ~PduRecord::kMessageTypeMask & ~PduRecord::kValidityFormatMask) |
                           type << PduRecord::kMessageTypeShift);
  if ((first & 0x04) != 0) record.flags |= PduRecord::kFirstOctetBit2;
  if ((first & 0x20) != 0) record.flags |= PduRecord::kReportFlag;
  if ((first & 0x40) != 0) record.flags |= PduRecord::kHeaderPresent;
  if ((first & 0x80) != 0) record.flags |= PduRecord::kReplyPath;
  const uint8_t validity_format = (first >> 3) & 0x03;
  // SMS-DELIVER has no message reference. Reading one there would shift every field after it by an
  // octet.
  if (type != PduRecord::kDeliver) {
    if (type == PduRecord::kSubmit) {
      record.type_bits |= static_cast<uint8_t>(validity_format << PduRecord::kValidityFormatShift);
    }
    if (!reader.Octet(record.message_reference)) return false;
  }
  if (!PduReadAddress(reader, record)) return false;

  // A status report ends here with two time stamps and the status; it never reaches the protocol
  // identifier, scheme and user data below.
  if (type == PduRecord::kStatusReport) {
    return PduReadTimeStamp(reader, record.time_stamp) && PduReadTimeStamp(reader, record.discharge_time) &&
           reader.Octet(record.validity_or_status);
  }
  if (!reader.Octet(record.protocol_id) || !reader.Octet(record.coding_scheme)) return false;
  if (type == PduRecord::kDeliver || (type == PduRecord::kSubmit && validity_format == 3)) {
    if (!PduReadTimeStamp(reader, record.time_stamp)) return false;
  } else if (type == PduRecord::kSubmit && validity_format == 1) {
    // The enhanced format has 7 octets too, but they are not a time stamp.
    std::string_view enhanced;
    // Skipped but still consumed, so that the user data starts at the right octet.
    if (!reader.Characters(7, enhanced)) return false;
  } else if (type == PduRecord::kSubmit && validity_format == 2) {
    if (!reader.Octet(record.validity_or_status)) return false;
  }
  return PduReadUserData(reader, record);
}

// Appends one record per part to `parts` without clearing it. Every refusal comes before the first
// record is added, so `parts` is unchanged when the result is false. The first of text, unicode
// and data that is present decides the alphabet, even when it is empty; an empty message succeeds
// with no parts.
bool EncodeSubmit(PduReferenceSource& provider, const SMSMessage& message, std::vector<PduRecord>& parts) {
  // Only an outgoing message becomes an SMS-SUBMIT.
  if (message.type() != SMSMessage::kOutgoing) return false;
  // The alphabet (0 default, 4 8-bit, 8 UCS-2) and the characters.
  unsigned alphabet = 0;
  size_t length = 0;
  if (message.text) {
    length = message.text->size();
    for (const char c : *message.text) {
      // The characters are packed as they stand, seven bits each; an eighth bit would spill into
      // the next septet.
      if ((static_cast<unsigned char>(c) & 0x80) != 0) return false;
    }
  } else if (message.unicode) {
    alphabet = 0x08;
    length = message.unicode->size();
  } else if (message.data) {
    alphabet = 0x04;
    length = message.data->size();
  }
  if (length == 0) return true;

  const unsigned single = alphabet == 0 ? kPduMaxSeptets : alphabet == 0x08 ? kPduMaxOctets / 2 : kPduMaxOctets;
  const bool split = length > single;
  // A message that fits one part needs no reference, so the provider is not asked.
  const bool sixteen = split && provider.UsesSixteenBitReferences();
  const unsigned header_octets = !split ? 0 : sixteen ? kPduHeader16 : kPduHeader8;
  unsigned per_part = single;
  if (split) {
    // The header takes its room from the text of every part: 7 septets for 6 octets, 8 septets for
    // 7. A limit of 160 septets would thus leave 153 characters a part with an 8-bit reference.
    per_part = alphabet == 0      ? kPduMaxSeptets - PduHeaderSeptets(header_octets)
               : alphabet == 0x08 ? (kPduMaxOctets - header_octets) / 2
                                  : kPduMaxOctets - header_octets;
  }
  const size_t total = (length + per_part - 1) / per_part;
  // Total and sequence number have one octet each in the header.
  if (total > UINT8_MAX) return false;

  std::string head;
  if (!PduWriteHead(message, split, head)) return false;
  // The lowest bit is the message class: 0 for flash, 1 otherwise. Flash text in the default
  // alphabet gives 0x10, ordinary UCS-2 text gives 0x19.
  const uint8_t scheme = static_cast<uint8_t>(0x10 + alphabet + (message.Has(SMSMessage::kFlash) ? 0 : 1));
  PduAppendOctet(head, scheme);
  const bool absolute = message.valthru != 0;
  if (absolute) {
    std::array<char, 14> scts{};
    if (!FileTimeToScts(message.valthru, scts)) return false;
    head.append(scts.data(), scts.size());
  } else {
    PduAppendOctet(head, message.validity);
  }
  const std::string_view phone = message.phone;
  // Taken once and after the last possible refusal: all parts must share it to be joined again,
  // and a message that cannot be encoded uses none up.
  const uint16_t reference = split ? provider.TakeReference() : 0;

  for (size_t sequence = 1; sequence <= total; ++sequence) {
    const size_t from = (sequence - 1) * per_part;
    // Only the last part can be shorter. 400 characters at 153 a part give 153, 153 and 94.
    const auto count = static_cast<unsigned>(std::min<size_t>(per_part, length - from));
    PduRecord& record = parts.emplace_back();
    record.type_bits = static_cast<uint8_t>(PduRecord::kSubmit << PduRecord::kMessageTypeShift |
                                            (absolute ? 3U : 2U) << PduRecord::kValidityFormatShift);
    record.coding_scheme = scheme;
    if (message.Has(SMSMessage::kReplyPath)) record.flags |= PduRecord::kReplyPath;
    if (message.Has(SMSMessage::kReport)) record.flags |= PduRecord::kReportFlag;
    if (absolute) {
      record.time_stamp = message.valthru;
    } else {
      record.validity_or_status = message.validity;
    }
    record.address = phone;
    record.address_length = static_cast<uint8_t>(phone.size());
    record.text_length = static_cast<uint16_t>(count);

    std::array<uint8_t, kPduMaxOctets + 1> data{};
    unsigned udl = 0;
    unsigned octets = 0;
    if (split) {
      record.flags |= PduRecord::kHeaderPresent;
      // Keeps just the octet that is sent, so the record carries the reference a decoder would
      // read: 0x1234 becomes 0x34.
      record.reference = sixteen ? reference : static_cast<uint16_t>(reference & 0xFF);
      record.total_parts = static_cast<uint8_t>(total);
      record.sequence = static_cast<uint8_t>(sequence);
      if (sixteen) {
        // The leading 6 counts the octets after itself, 8 is the element for 16-bit references and
        // 4 is its length.
        record.header = {6,
                         8,
                         4,
                         static_cast<uint8_t>(reference & 0xFF),
                         static_cast<uint8_t>(reference >> 8),
                         record.total_parts,
                         record.sequence};
      } else {
        record.header = {5, 0, 3, static_cast<uint8_t>(reference & 0xFF), record.total_parts, record.sequence};
      }
      std::copy(record.header.begin(), record.header.end(), data.begin());
    }
    if (alphabet == 0) {
      const unsigned skip = PduHeaderSeptets(header_octets);
      // The length counts the septets under the header as well, as PduReadUserData expects.
      udl = skip + count;
      octets = PduSeptetOctets(udl);
      const char* septets = message.text->data() + from;
      for (unsigned i = 0; i < count; ++i) {
        const unsigned bit = (skip + i) * 7;
        // A septet shifted by up to 7 bits needs up to 14, so it is ORed into two octets. For
        // "hi", 0x68 fills octet 0; 0x69 << 7 is 0x3480, which adds 0x80 to octet 0 and puts 0x34
        // in octet 1, giving E8 34.
        const unsigned value = static_cast<unsigned char>(septets[i]) << (bit % 8);
        data[bit / 8] |= static_cast<uint8_t>(value);
        data[bit / 8 + 1] |= static_cast<uint8_t>(value >> 8);
      }
    } else if (alphabet == 0x08) {
      udl = header_octets + count * 2;
      octets = udl;
      const char16_t* units = message.unicode->data() + from;
      for (unsigned i = 0; i < count; ++i) {
        data[header_octets + i * 2] = static_cast<uint8_t>(units[i] >> 8);
        data[header_octets + i * 2 + 1] = static_cast<uint8_t>(units[i] & 0xFF);
      }
    } else {
      udl = header_octets + count;
      octets = udl;
      std::copy_n(message.data->data() + from, count, data.begin() + header_octets);
    }

    std::string& text = record.pdu_text;
    // Sized once: the shared head, two characters for the length octet and two for each octet of
    // data. The writes below rely on this size.
    text.resize(head.size() + 2 + size_t{octets} * 2);
    std::copy(head.begin(), head.end(), text.begin());
    char* out = text.data() + head.size();
    PduWriteOctet(out, udl);
    for (unsigned i = 0; i < octets; ++i) PduWriteOctet(out + 2 + size_t{i} * 2, data[i]);
    record.pdu_text_length = static_cast<uint16_t>(text.size());
  }
  return true;
}

// Reads year, month, day, hour, minute, second and zone, each with its two digits swapped. `time`
// is written only on success.
bool SctsToFileTime(std::string_view scts, SmsFileTime& time) {
  if (scts.size() != 14) return false;
  int fields[6] = {};
  for (size_t i = 0; i < 6; ++i) {
    const char units = scts[i * 2];
    const char tens = scts[i * 2 + 1];
    if (units < '0' || units > '9' || tens < '0' || tens > '9') return false;
    fields[i] = (tens - '0') * 10 + (units - '0');
  }
  // The stamp has two year digits, and all of them are placed in 2000 to 2099.
  const int year = 2000 + fields[0];
  const int month = fields[1];
  const int day = fields[2];
  // The month is tested before the day because PduDaysInMonth indexes its table with it. A second
  // of 60 is refused.
  if (month < 1 || month > 12 || day < 1 || day > PduDaysInMonth(year, month) || fields[3] > 23 || fields[4] > 59 ||
      fields[5] > 59) {
    return false;
  }
  const int64_t seconds =
      PduDaysSinceEpoch(year, month, day) * 86400 + int64_t{fields[3]} * 3600 + int64_t{fields[4]} * 60 + fields[5];
  const char units = scts[12];
  const int zone = PduHexValue(scts[13]);
  if (units < '0' || units > '9' || zone < 0) return false;
  // The zone counts quarter hours; bit 3 of its tens digit is the sign. "80" is 8 quarters, 2
  // hours ahead of UTC; "8A" has tens 2 and the sign bit, so 28 quarters, 7 hours behind.
  const int quarters = (zone & 0x07) * 10 + (units - '0');
  const int offset = quarters * kPduSecondsPerQuarterHour * ((zone & 0x08) != 0 ? -1 : 1);
  // The fields are local time, so the offset is subtracted to reach UTC: 12:00 at two hours ahead
  // is 10:00 UTC.
  time = kPduUnixEpochTicks + (seconds - offset) * kPduTicksPerSecond;
  return true;
}

// Writes the time in the local zone of the process together with that zone's offset, so
// SctsToFileTime returns the same instant, less the fraction of a second, when the offset is a
// whole number of quarter hours.
bool FileTimeToScts(SmsFileTime time, std::array<char, 14>& scts) {
  int64_t seconds = (time - kPduUnixEpochTicks) / kPduTicksPerSecond;
  // Division truncates towards zero, so a time before 1970 with a fraction is moved down to the
  // second it lies in.
  if ((time - kPduUnixEpochTicks) % kPduTicksPerSecond < 0) --seconds;
  const auto unix_seconds = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&unix_seconds, &local) == nullptr) return false;
  const int year = local.tm_year + 1900 - 2000;
  // Two year digits can express only 2000 to 2099, the range SctsToFileTime reads back.
  if (year < 0 || year > 99) return false;
  const int fields[6] = {year, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
  for (size_t i = 0; i < 6; ++i) {
    scts[i * 2] = static_cast<char>('0' + fields[i] % 10);
    scts[i * 2 + 1] = static_cast<char>('0' + fields[i] / 10);
  }
  const long offset = local.tm_gmtoff;
  const long quarters = (offset < 0 ? -offset : offset) / kPduSecondsPerQuarterHour;
  scts[12] = static_cast<char>('0' + quarters % 10);
  // Adding 8 to the tens digit sets the sign bit for zones behind UTC. Five hours behind is 20
  // quarters and gives "0A"; five and a half hours ahead is 22 quarters and gives "22".
  scts[13] = kPduHexDigits[(quarters / 10 + (offset < 0 ? 8 : 0)) & 0x0F];
  return true;
}

}  // namespace vantorel
