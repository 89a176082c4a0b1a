/*
 * Drives the PDU coder in both directions over tables of hexadecimal text. EncodeSubmit takes a
 * message built by PduTestMessage and draws a reference from PduTestReferences when it has to
 * split; DecodePdu fills a record on which Init has been called. Many checks read fields at fixed
 * places in the text, which works because the usual phone number has twelve digits and the service
 * centre is empty. Several encoded parts are decoded again, and the last tests corrupt, cut and
 * overstate PDUs to see that the decoder refuses them.
 */
#include "sms/modem/sms_pdu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "local_time_zone.h"
#include "sms/sms_message.h"

namespace vantorel {
namespace {

// Ticks of 100 nanoseconds, the unit of SmsFileTime.
constexpr int64_t kPduTestTicksPerSecond = 10000000;
// 2024-01-13 10:34:50 UTC as FILETIME.
constexpr SmsFileTime kPduTestStamp = 116444736000000000LL + 1705142090LL * kPduTestTicksPerSecond;

// A counter that the tests can look into: the distance between its start and counter() tells how
// many references the encoder took. It hands out all 16 bits even for 8-bit references, so cutting
// the value down is left to the encoder.
class PduTestReferences : public PduReferenceSource {
 public:
  PduTestReferences(bool sixteen, uint16_t counter) : sixteen_(sixteen), counter_(counter) {}
  bool UsesSixteenBitReferences() const override { return sixteen_; }
  uint16_t TakeReference() override { return counter_++; }
  uint16_t counter() const { return counter_; }

 private:
  bool sixteen_;
  uint16_t counter_;
};

enum class PduTestAlphabet { kSeptets, kUcs2, kOctets };

// An outgoing message to +420123456789 with `length` characters of the
// alphabet, relative validity A7 and no flags.
std::unique_ptr<SMSMessage> PduTestMessage(PduTestAlphabet alphabet, size_t length) {
  auto message = std::make_unique<SMSMessage>(nullptr);
  message->SetType(SMSMessage::kOutgoing);
  message->phone = "+420123456789";
  message->validity = 0xA7;
  // Exactly one of the three optional texts is set, and that choice decides the alphabet. With
  // length 0 the text is present but empty, which is not the same as having no text.
  switch (alphabet) {
    case PduTestAlphabet::kSeptets:
      message->text = std::string(length, 'a');
      break;
    case PduTestAlphabet::kUcs2:
      message->unicode = std::u16string(length, u'\u010D');
      break;
    case PduTestAlphabet::kOctets:
      message->data = std::vector<uint8_t>(length, 0xFE);
      break;
  }
  return message;
}

std::vector<PduRecord> PduTestEncode(PduReferenceSource& references, const SMSMessage& message) {
  std::vector<PduRecord> parts;
  // EXPECT and not ASSERT, because ASSERT can't stand in a function that returns a value. A failed
  // encoding returns whatever parts exist, so callers assert the number of parts before they index
  // into them.
  EXPECT_TRUE(EncodeSubmit(references, message, parts));
  return parts;
}

PduRecord PduTestDecode(const std::string& pdu) {
  PduRecord record;
  // Init has to come first, since a record is set up by it and not by DecodePdu.
  record.Init();
  EXPECT_TRUE(DecodePdu(pdu, record)) << pdu;
  return record;
}

TEST(SmsPduEncodeTest, WritesTheWholeSubmitOfAShortText) {
  PduTestReferences references(false, 0);
  auto message = PduTestMessage(PduTestAlphabet::kSeptets, 0);
  // Replaces the empty text that the helper has set; the alphabet stays the same because the same
  // member is used.
  message->text = "hellohello";
  const auto parts = PduTestEncode(references, *message);
  ASSERT_EQ(parts.size(), 1U);
  // Service centre 00, first octet 11 (submit, relative validity), reference
  // 00, the address, PID 00, DCS 11, validity A7, ten septets packed.
  EXPECT_EQ(parts[0].pdu_text, "0011000C912410325476980011A70AE8329BFD4697D9EC37");
  EXPECT_EQ(parts[0].pdu_text_length, parts[0].pdu_text.size());
  EXPECT_EQ(parts[0].total_parts, 0);
  EXPECT_TRUE(parts[0].header.empty());
  EXPECT_EQ(parts[0].message_type(), PduRecord::kSubmit);
  EXPECT_EQ(parts[0].validity_format(), 2);
  EXPECT_EQ(references.counter(), 0) << "a single part takes no reference";
}

// The address starts with its number of digits, then its type, 91 with a plus and 81 without, and
// then the digits swapped in pairs. "12345" gives 05, 81, 21, 43 and F5, where F fills the place
// of the missing sixth digit.
TEST(SmsPduEncodeTest, WritesTheAddressWithItsTypeOfNumber) {
  struct Case {
    const char* phone;
    const char* address;  // as written after the first three octets
  };
  const Case cases[] = {
      {"+420123456789", "0C91241032547698"},  // international, even count
      {"+4201234567", "0A912410325476"},      // international, even count
      {"+42012345678", "0B912410325476F8"},   // international, odd count: F filler
      {"12345", "05812143F5"},                // national: 81, never 91
      {"123456", "0681214365"},               // national, even count
      {"7", "0181F7"},                        // a single digit
  };
  for (const Case& c : cases) {
    PduTestReferences references(false, 0);
    auto message = PduTestMessage(PduTestAlphabet::kSeptets, 1);
    message->phone = c.phone;
    const auto parts = PduTestEncode(references, *message);
    ASSERT_EQ(parts.size(), 1U) << c.phone;
    // Six characters come before the address: the empty service centre 00, the first octet and the
    // message reference, two each.
    EXPECT_EQ(parts[0].pdu_text.substr(6, std::string(c.address).size()), c.address) << c.phone;
    // Reading the address back must restore the plus from the type of number and drop the filler.
    EXPECT_EQ(PduTestDecode(parts[0].pdu_text).address, c.phone);
  }
  // The refused numbers are an empty one, a plus alone, a letter, a blank, 21 digits where 20 is
  // the limit, and a second plus. No part may be left behind for them.
  for (const char* bad : {"", "+", "12a45", "123 45", "+123456789012345678901", "++12"}) {
    PduTestReferences references(false, 0);
    auto message = PduTestMessage(PduTestAlphabet::kSeptets, 1);
    message->phone = bad;
    std::vector<PduRecord> parts;
    EXPECT_FALSE(EncodeSubmit(references, *message, parts)) << bad;
    EXPECT_TRUE(parts.empty()) << bad;
  }
}

// The alphabet adds 0 for septets, 8 for UCS-2 or 4 for octets to 0x10, and the lowest bit is set
// unless the message is a flash. Octets without flash therefore give 0x15.
TEST(SmsPduEncodeTest, WritesTheCodingSchemeOfEachAlphabet) {
  struct Case {
    PduTestAlphabet alphabet;
    bool flash;
    uint8_t scheme;
  };
  const Case cases[] = {
      {PduTestAlphabet::kSeptets, false, 0x11}, {PduTestAlphabet::kSeptets, true, 0x10},
      {PduTestAlphabet::kUcs2, false, 0x19},    {PduTestAlphabet::kUcs2, true, 0x18},
      {PduTestAlphabet::kOctets, false, 0x15},  {PduTestAlphabet::kOctets, true, 0x14},
  };
  for (const Case& c : cases) {
    PduTestReferences references(false, 0);
    auto message = PduTestMessage(c.alphabet, 3);
    if (c.flash) message->SetFlags(SMSMessage::kFlash);
    const auto parts = PduTestEncode(references, *message);
    ASSERT_EQ(parts.size(), 1U);
    EXPECT_EQ(parts[0].coding_scheme, c.scheme);
    // The scheme follows the address and the protocol identifier.
    EXPECT_EQ(std::stoi(parts[0].pdu_text.substr(24, 2), nullptr, 16), c.scheme);
  }
}

// A part holds 140 octets of user data, and a split message gives up room for a header of 6
// octets, or 7 with 16-bit references. For septets that costs 7 or 8 places, leaving 153 or 152 of
// 160. For UCS-2 it leaves 134 / 2 = 67 characters, or 133 / 2 = 66 with one octet unused.
TEST(SmsPduEncodeTest, SplitsEachAlphabetAtItsLimit) {
  struct Case {
    PduTestAlphabet alphabet;
    size_t length;
    bool sixteen;
    std::vector<unsigned> sizes;  // characters per part
    // Counts septets for the septet alphabet and octets for the other two, header included. The
    // second part of 161 septets has 8 + 7 = 15, and the second part of 71 UCS-2 characters has 4
    // * 2 + 6 = 14.
    std::vector<unsigned> udl;    // user-data length per part
  };
  const Case cases[] = {
      {PduTestAlphabet::kSeptets, 160, false, {160}, {160}},
      {PduTestAlphabet::kSeptets, 161, false, {153, 8}, {160, 15}},
      {PduTestAlphabet::kSeptets, 161, true, {152, 9}, {160, 17}},
      {PduTestAlphabet::kSeptets, 306, false, {153, 153}, {160, 160}},
      {PduTestAlphabet::kUcs2, 70, false, {70}, {140}},
      {PduTestAlphabet::kUcs2, 71, false, {67, 4}, {140, 14}},
      {PduTestAlphabet::kUcs2, 71, true, {66, 5}, {139, 17}},
      {PduTestAlphabet::kOctets, 140, false, {140}, {140}},
      {PduTestAlphabet::kOctets, 141, false, {134, 7}, {140, 13}},
      {PduTestAlphabet::kOctets, 141, true, {133, 8}, {140, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.alphabet) << " " << c.length << " " << c.sixteen);
    PduTestReferences references(c.sixteen, 0x1234);
    const auto parts = PduTestEncode(references, *PduTestMessage(c.alphabet, c.length));
    ASSERT_EQ(parts.size(), c.sizes.size());
    const bool split = parts.size() > 1;
    for (size_t i = 0; i < parts.size(); ++i) {
      const PduRecord& part = parts[i];
      EXPECT_EQ(part.text_length, c.sizes[i]);
      // The user-data length follows the 28 characters of the head.
      EXPECT_EQ(std::stoul(part.pdu_text.substr(28, 2), nullptr, 16), c.udl[i]);
      // Packed septets are rounded up to whole octets: 160 give (1120 + 7) / 8 = 140, and 15 give
      // (105 + 7) / 8 = 14. The other alphabets state octets already.
      const size_t octets = c.alphabet == PduTestAlphabet::kSeptets ? (c.udl[i] * 7 + 7) / 8 : c.udl[i];
      // The head takes 28 characters and the user-data length 2 more, then each octet takes 2.
      EXPECT_EQ(part.pdu_text.size(), 30 + octets * 2);
      if (!split) {
        EXPECT_TRUE(part.header.empty());
        // A submit with relative validity and no header; the header flag adds 0x40 and turns 11
        // into 51.
        EXPECT_EQ(part.pdu_text.substr(2, 2), "11");
        continue;
      }
      EXPECT_EQ(part.pdu_text.substr(2, 2), "51") << "UDHI set";
      const std::vector<uint8_t> header =
          c.sixteen
              ? std::vector<uint8_t>{6,
                                     8,
                                     4,
                                     0x34,
                                     0x12,
                                     static_cast<uint8_t>(parts.size()),
                                     static_cast<uint8_t>(i + 1)}
              : std::vector<uint8_t>{5, 0, 3, 0x34, static_cast<uint8_t>(parts.size()), static_cast<uint8_t>(i + 1)};
      // The record keeps the header as binary octets, and its first octet is the number of octets
      // that follow it, 5 or 6, not counting itself.
      EXPECT_EQ(part.header, header);
      std::string header_hex;
      for (const uint8_t octet : header) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        header_hex += kHex[octet >> 4];
        header_hex += kHex[octet & 0x0F];
      }
      EXPECT_EQ(part.pdu_text.substr(30, header_hex.size()), header_hex);
      EXPECT_EQ(part.total_parts, parts.size());
      EXPECT_EQ(part.sequence, i + 1);
      // The decoder reads back what the encoder wrote.
      const PduRecord decoded = PduTestDecode(part.pdu_text);
      // The counter starts at 0x1234, so an 8-bit header carries its low octet 0x34.
      EXPECT_EQ(decoded.reference, c.sixteen ? 0x1234 : 0x34);
      EXPECT_EQ(decoded.total_parts, parts.size());
      EXPECT_EQ(decoded.sequence, i + 1);
      EXPECT_EQ(decoded.text_length, c.sizes[i]);
    }
    // A split message moves the counter on by one, however many parts it has; an unsplit one
    // leaves it alone.
    EXPECT_EQ(references.counter(), split ? 0x1235 : 0x1234);
  }
}

// With 8-bit references the low octet alone is used while the counter itself runs on: from 0x01FE
// three messages get FE, FF and 00, and the counter ends at 0x0201. With 16 bits the wrap comes
// after 0xFFFF.
TEST(SmsPduEncodeTest, TheReferenceCounterAdvancesPerSplitMessageAndWraps) {
  struct Case {
    bool sixteen;
    uint16_t counter;
    std::vector<uint16_t> references;  // of three split messages in turn
  };
  const Case cases[] = {
      {true, 0xFFFE, {0xFFFE, 0xFFFF, 0x0000}},
      {false, 0x01FE, {0xFE, 0xFF, 0x00}},
  };
  for (const Case& c : cases) {
    PduTestReferences references(c.sixteen, c.counter);
    for (const uint16_t expected : c.references) {
      // 200 octets exceed the 140 of a single PDU and split into 134 and 66.
      const auto parts = PduTestEncode(references, *PduTestMessage(PduTestAlphabet::kOctets, 200));
      ASSERT_EQ(parts.size(), 2U);
      EXPECT_EQ(parts[0].reference, expected);
      EXPECT_EQ(parts[1].reference, expected) << "both parts of one message share it";
      // A short message in between takes none.
      EXPECT_EQ(PduTestEncode(references, *PduTestMessage(PduTestAlphabet::kOctets, 20)).size(), 1U);
    }
    // The sum is computed as int, so the cast brings it back to 16 bits: 0xFFFE + 3 becomes
    // 0x0001, just as the counter wraps.
    EXPECT_EQ(references.counter(), static_cast<uint16_t>(c.counter + 3));
  }
}

// Without valthru the first octet is 11 and validity is the single octet A7. With it the first
// octet becomes 19 and seven octets follow: year, month, day, hour, minute, second and zone, in
// local time and with swapped digits.
TEST(SmsPduEncodeTest, WritesRelativeAndAbsoluteValidity) {
  struct Case {
    const char* zone;
    SmsFileTime valthru;
    const char* first_octet;
    const char* validity;
  };
  // The zone names follow POSIX, where a minus lies east of Greenwich: XYZ-2 is two hours ahead. A
  // negative zone sets the high bit of the first written-second digit, so 14 quarter hours west,
  // swapped to 41, is written as 49.
  const Case cases[] = {
      {"UTC0", 0, "11", "A7"},
      {"XYZ-2", kPduTestStamp, "19", "42103121430580"},      // local 12:34:50, +8 quarter hours
      {"XYZ+3:30", kPduTestStamp, "19", "42103170400549"},   // local 07:04:50, -14 quarter hours
      {"XYZ-13:45", kPduTestStamp, "19", "42104100910555"},  // local 00:19:50 the next day, +55
  };
  for (const Case& c : cases) {
    NSquemot::LocalTimeZone zone(c.zone);
    PduTestReferences references(false, 0);
    auto message = PduTestMessage(PduTestAlphabet::kSeptets, 1);
    message->valthru = c.valthru;
    const auto parts = PduTestEncode(references, *message);
    ASSERT_EQ(parts.size(), 1U);
    EXPECT_EQ(parts[0].pdu_text.substr(2, 2), c.first_octet) << c.zone;
    // The head up to the coding scheme takes 26 characters, so the validity begins here.
    EXPECT_EQ(parts[0].pdu_text.substr(26, std::string(c.validity).size()), c.validity) << c.zone;
    if (c.valthru != 0) {
      // Decoding turns local time and zone back into UTC, so the same stamp must come out
      // whichever zone the row has set.
      EXPECT_EQ(PduTestDecode(parts[0].pdu_text).time_stamp, c.valthru) << c.zone;
    }
  }
}

// An empty text is a success that yields nothing to send, so a true result does not promise a
// part. The failing calls after the loop share one vector, which must still be empty after the
// last of them.
TEST(SmsPduEncodeTest, AnEmptyTextGivesNoPartAndBadTextsFail) {
  for (const PduTestAlphabet alphabet : {PduTestAlphabet::kSeptets, PduTestAlphabet::kUcs2, PduTestAlphabet::kOctets}) {
    PduTestReferences references(false, 7);
    std::vector<PduRecord> parts;
    EXPECT_TRUE(EncodeSubmit(references, *PduTestMessage(alphabet, 0), parts));
    EXPECT_TRUE(parts.empty());
    // Nothing was split, so no reference was spent.
    EXPECT_EQ(references.counter(), 7);
  }
  PduTestReferences references(false, 0);
  std::vector<PduRecord> parts;
  auto high = PduTestMessage(PduTestAlphabet::kSeptets, 3);
  (*high->text)[1] = static_cast<char>(0x80);
  EXPECT_FALSE(EncodeSubmit(references, *high, parts)) << "septet values stop at 127";
  auto received = PduTestMessage(PduTestAlphabet::kSeptets, 3);
  received->SetType(SMSMessage::kReceived);
  EXPECT_FALSE(EncodeSubmit(references, *received, parts)) << "only an outgoing message is a submit";
  // One part holds 134 octets beside an 8-bit header, so 134 * 256 octets need 256 parts, one more
  // than the octet for the number of parts can state.
  EXPECT_FALSE(EncodeSubmit(references, *PduTestMessage(PduTestAlphabet::kOctets, size_t{134} * 256), parts))
      << "more than 255 parts";
  NSquemot::LocalTimeZone zone("UTC0");
  auto late = PduTestMessage(PduTestAlphabet::kSeptets, 3);
  // The year has two digits in a time stamp. Adding 36,500 days to January 2024 leads into 2123,
  // which they can't express.
  late->valthru = kPduTestStamp + 100LL * 365 * 86400 * kPduTestTicksPerSecond;
  EXPECT_FALSE(EncodeSubmit(references, *late, parts)) << "a validity after 2099 has no time stamp";
  EXPECT_TRUE(parts.empty());
}

// Decoding fixtures.
constexpr const char* kPduDeliverPlain = "07917283010010F5040BC87238880900F10000993092516195800AE8329BFD4697D9EC37";
// The header takes 6 octets or 48 bits. One fill bit brings the text to a septet boundary at 49,
// so the header counts as 7 septets and the stated length is 7 + 2 = 9. "hi" is therefore shifted
// by one bit and written as D069.
constexpr const char* kPduDeliver8BitReference = "00440B914201325476F800004210312143058009050003AB0201D069";
// Here the header takes 7 octets or 56 bits, exactly 8 septets, so no fill bit is needed: the
// length is 8 + 2 = 10, and "hi" is packed as E834, just as it is without a header.
constexpr const char* kPduDeliver16BitReference = "00440B914201325476F80000421031214305800A06080434120201E834";
// Submit with a status report requested and relative validity A7.
constexpr const char* kPduSubmitRelative = "00312A0C912410325476980011A702E834";
// Submit with reply path, status report and absolute validity, to a national number.
constexpr const char* kPduSubmitAbsolute = "00B92A05812143F500104210312143058002E834";
// Status report with time stamp, discharge time (12:35:50 at -5 hours) and status 46.
constexpr const char* kPduStatusReport = "00062A0C91241032547698421031214305804210312153050A46";
// Deliver in UCS-2.
constexpr const char* kPduDeliverUcs2 = "00040B914201325476F8000842103121430580026869";

// Each row lists the complete record, so a field that a kind of PDU does not carry must stay at
// zero or empty. A submit with relative validity, for example, has no time stamp, and a status
// report has no septets.
TEST(SmsPduDecodeTest, DecodesEachKindOfPdu) {
  struct Case {
    const char* pdu;
    uint8_t type;
    uint8_t flags;
    std::string address;
    uint8_t message_reference;
    uint8_t validity_or_status;
    SmsFileTime time_stamp;
    // Set only for the status report: 12:35:50 at -5 hours is 17:35:50 UTC, which lies 7 hours and
    // 1 minute after the common stamp of 10:34:50.
    SmsFileTime discharge_time;
    uint16_t reference;
    uint8_t total;
    uint8_t sequence;
    std::string septets;  // ASCII letters here share their septet values
  };
  // The two-digit year 99 is read as 2099 and not as 1999. The PDU says 15:16:59 at +8 quarter
  // hours, which is 13:16:59 UTC.
  const SmsFileTime deliver_plain =
      116444736000000000LL + 4078473419LL * kPduTestTicksPerSecond;  // 2099-03-29 13:16:59
  const uint8_t more = PduRecord::kFirstOctetBit2;
  const Case cases[] = {
      {kPduDeliverPlain, 0, more, "27838890001", 0, 0, deliver_plain, 0, 0, 0, 0, "hellohello"},
      {kPduDeliver8BitReference, 0, more | PduRecord::kHeaderPresent, "+24102345678", 0, 0, kPduTestStamp, 0, 0xAB, 2,
       1, "hi"},
      {kPduDeliver16BitReference, 0, more | PduRecord::kHeaderPresent, "+24102345678", 0, 0, kPduTestStamp, 0, 0x1234,
       2, 1, "hi"},
      {kPduSubmitRelative, 1, PduRecord::kReportFlag, "+420123456789", 0x2A, 0xA7, 0, 0, 0, 0, 0, "hi"},
      {kPduSubmitAbsolute, 1, PduRecord::kReplyPath | PduRecord::kReportFlag, "12345", 0x2A, 0, kPduTestStamp, 0, 0, 0,
       0, "hi"},
      {kPduStatusReport, 2, more, "+420123456789", 0x2A, 0x46, kPduTestStamp,
       kPduTestStamp + (7 * 3600 + 60) * kPduTestTicksPerSecond, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pdu);
    const PduRecord record = PduTestDecode(c.pdu);
    EXPECT_EQ(record.message_type(), c.type);
    EXPECT_EQ(record.flags, c.flags);
    EXPECT_EQ(record.address, c.address);
    // The leading plus counts towards the length, so +420123456789 has 13 characters although its
    // PDU states 12 digits.
    EXPECT_EQ(record.address_length, c.address.size());
    EXPECT_EQ(record.message_reference, c.message_reference);
    EXPECT_EQ(record.validity_or_status, c.validity_or_status);
    EXPECT_EQ(record.time_stamp, c.time_stamp);
    EXPECT_EQ(record.discharge_time, c.discharge_time);
    EXPECT_EQ(record.reference, c.reference);
    EXPECT_EQ(record.total_parts, c.total);
    EXPECT_EQ(record.sequence, c.sequence);
    EXPECT_EQ(record.septets, c.septets);
    // Only text characters count; the places taken by a header are left out, so the two split
    // delivers have 2 here and not 9 or 10.
    EXPECT_EQ(record.text_length, c.septets.size());
    EXPECT_EQ(record.pdu_text, c.pdu);
    EXPECT_EQ(record.pdu_text_length, std::string(c.pdu).size());
  }
  // The validity formats of a submit are kept.
  EXPECT_EQ(PduTestDecode(kPduSubmitRelative).validity_format(), 2);
  EXPECT_EQ(PduTestDecode(kPduSubmitAbsolute).validity_format(), 3);
  EXPECT_EQ(PduTestDecode(kPduSubmitAbsolute).protocol_id, 0);
  EXPECT_EQ(PduTestDecode(kPduSubmitAbsolute).coding_scheme, 0x10);
}

// The digits of the zone are swapped like the others, and the high bit of the tens digit is its
// sign. In 49 the 9 is 8 + 1, which makes -14 quarter hours; in 0A the A is 8 + 2, which makes -20
// or five hours west. UTC is the local time minus the zone.
TEST(SmsPduDecodeTest, ReadsTimeStampZonesInQuarterHours) {
  struct Case {
    const char* scts;
    bool valid;
    int64_t seconds_after_stamp;  // the UTC time against 2024-01-13 10:34:50
  };
  const Case cases[] = {
      {"42103101430500", true, 0},     // 10:34:50, zone 0
      {"42103121430580", true, 0},     // 12:34:50 at +8 quarter hours
      {"42103161400522", true, 0},     // 16:04:50 at +22 quarter hours
      {"42103170400549", true, 0},     // 07:04:50 at -14 quarter hours
      {"4210317040050A", true, 5400},  // 07:04:50 at -20 quarter hours is 12:04:50
      {"4210312143058", false, 0},     // short
      {"42133121430580", false, 0},    // month 31
      {"42200321430580", false, 0},    // 30 February 2024
      {"42103142430580", false, 0},    // hour 24
      {"4A103121430580", false, 0},    // a year that is not a number
      {"42103121430G80", false, 0},    // a second that is not a number
      {"421031214305A0", false, 0},    // a zone units digit that is not decimal
  };
  for (const Case& c : cases) {
    SmsFileTime time = 0;
    ASSERT_EQ(SctsToFileTime(c.scts, time), c.valid) << c.scts;
    // The time is compared only for rows that are accepted, so nothing is said about its value
    // after a refusal.
    if (c.valid) EXPECT_EQ(time, kPduTestStamp + c.seconds_after_stamp * kPduTestTicksPerSecond) << c.scts;
  }
}

TEST(SmsPduDecodeTest, ClassifiesCodingSchemesAndLeavesOthersUndecoded) {
  struct Case {
    uint8_t scheme;
    char kind;  // '7', '8', 'U' or '-'
  };
  // Below 0x40 the bit 0x20 outweighs the alphabet bits: 0x08 is UCS-2 but 0x28 is read as octets,
  // and 0x0C without that bit belongs to no class. In the last group, from 0xF0, the bit 0x04
  // separates octets from septets.
  const Case cases[] = {
      {0x00, '7'}, {0x01, '7'}, {0x10, '7'}, {0x11, '7'}, {0x04, '8'}, {0x15, '8'}, {0x08, 'U'}, {0x19, 'U'},
      {0x0C, '-'}, {0x20, '8'}, {0x28, '8'}, {0x2C, '8'}, {0x3F, '8'}, {0x40, '-'}, {0xBF, '-'}, {0xC0, '-'},
      {0xD0, '7'}, {0xDF, '7'}, {0xE0, 'U'}, {0xEF, 'U'}, {0xF0, '7'}, {0xF3, '7'}, {0xF4, '8'}, {0xFF, '8'},
  };
  for (const Case& c : cases) {
    PduRecord record;
    record.Init();
    // The three predicates depend on the scheme alone, so no PDU is decoded for this table. At
    // most one of them may be true for a row.
    record.coding_scheme = c.scheme;
    EXPECT_EQ(record.IsDefaultAlphabet(), c.kind == '7') << int{c.scheme};
    EXPECT_EQ(record.Is8Bit(), c.kind == '8') << int{c.scheme};
    EXPECT_EQ(record.IsUcs2(), c.kind == 'U') << int{c.scheme};
  }
  // The same user data "hi" (two octets 68 69) under each class.
  const std::string head = "00040B914201325476F800";
  const std::string tail =
      "4210312143058002"
      "6869";
  PduRecord ucs2 = PduTestDecode(head + "08" + tail);
  EXPECT_EQ(ucs2.ucs2, u"\u6869");
  // The length counts characters, so the same two octets are 1 in UCS-2 and 2 as plain octets.
  EXPECT_EQ(ucs2.text_length, 1);
  PduRecord octets = PduTestDecode(head + "04" + tail);
  EXPECT_EQ(octets.octets, (std::vector<uint8_t>{0x68, 0x69}));
  EXPECT_EQ(octets.text_length, 2);
  // A scheme without a class is no failure: the PDU decodes, but its text stays empty with length
  // 0.
  PduRecord reserved = PduTestDecode(head + "40" + tail);
  EXPECT_TRUE(reserved.septets.empty() && reserved.octets.empty() && reserved.ucs2.empty());
  EXPECT_EQ(reserved.text_length, 0);
}

TEST(SmsPduDecodeTest, RefusesCharactersThatAreNotHexadecimal) {
  const std::string valid = kPduDeliverPlain;
  // The positions are the service centre length, the second digit of the first octet and the last
  // digit of the user data, so a bad character is tried at the start, in the middle and at the
  // end.
  for (const size_t at : {size_t{0}, size_t{17}, valid.size() - 1}) {
    for (const char bad : {'G', ' ', 'x', '\0'}) {
      std::string pdu = valid;
      pdu[at] = bad;
      PduRecord record;
      record.Init();
      EXPECT_FALSE(DecodePdu(pdu, record)) << at << " " << int{bad};
    }
  }
  PduRecord lower;
  lower.Init();
  std::string lowered = valid;
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_TRUE(DecodePdu(lowered, lower)) << "either case is hexadecimal";
  EXPECT_EQ(lower.septets, "hellohello");
}

// Decodes `pdu` from a heap block of exactly its size, so that
// AddressSanitizer reports any read past it.
bool PduTestDecodeExact(const std::string& pdu) {
  // A std::string keeps a terminating null after its text, which would hide a read one character
  // too far. The vector has nothing after the last character.
  std::vector<char> exact(pdu.begin(), pdu.end());
  PduRecord record;
  record.Init();
  return DecodePdu(std::string_view(exact.data(), exact.size()), record);
}

TEST(SmsPduDecodeTest, EveryStatedLengthIsCheckedAgainstTheText) {
  const std::vector<std::string> valid = {kPduDeliverPlain,   kPduDeliver8BitReference, kPduDeliver16BitReference,
                                          kPduSubmitRelative, kPduSubmitAbsolute,       kPduStatusReport,
                                          kPduDeliverUcs2};
  for (const std::string& pdu : valid) {
    ASSERT_TRUE(PduTestDecodeExact(pdu)) << pdu;
    // Each proper prefix is tried, from the empty text on. Odd lengths cut an octet in half, and
    // the seven fixtures between them place the cut in each kind of field.
    for (size_t length = 0; length < pdu.size(); ++length) {
      EXPECT_FALSE(PduTestDecodeExact(pdu.substr(0, length))) << pdu.substr(0, length);
    }
  }
  struct Case {
    std::string pdu;
    const char* why;
  };
  const std::string deliver_head = "00040B914201325476F800";
  const std::string stamp = "42103121430580";
  // The rows over a limit bring enough data for the length they state, so the limit itself must
  // refuse them: 161 septets fill 141 octets, hence 282 digits. The header rows also refuse a
  // header that leaves no room for text, such as 6 octets of header in 6 octets of user data.
  const Case cases[] = {
      {"FF00", "service centre past the text"},
      {"0004FF912143", "address length past the text"},
      {"00040B914201325476F8000042103121430580"
       "09"
       "050003AB0201D0",
       "user data one octet short"},
      {deliver_head + "00" + stamp + "A1" + std::string(282, '0'), "161 septets"},
      {deliver_head + "04" + stamp + "8D" + std::string(282, '0'), "141 octets"},
      {deliver_head + "08" + stamp + "8D" + std::string(282, '0'), "141 octets of UCS-2"},
      {deliver_head + "40" + stamp + "8D" + std::string(282, '0'), "141 octets of a reserved scheme"},
      {"00440B914201325476F80004" + stamp +
           "06"
           "050003AB0201",
       "8-bit header as long as the user data"},
      {"00440B914201325476F80004" + stamp +
           "05"
           "050003AB02",
       "8-bit header longer than the user data"},
      {"00440B914201325476F80000" + stamp +
           "07"
           "050003AB020100",
       "7-bit header as long as the user data"},
      {"00440B914201325476F80000" + stamp +
           "09"
           "FF0003AB0201D069",
       "header length past the user data"},
      {"00440B914201325476F80004" + stamp + "00", "header flag without user data"},
  };
  for (const Case& c : cases) EXPECT_FALSE(PduTestDecodeExact(c.pdu)) << c.why;
  // The limits themselves pass.
  EXPECT_TRUE(PduTestDecodeExact(deliver_head + "00" + stamp + "A0" + std::string(280, '0')));
  // 0x8C is 140 octets, written as 280 digits. The 160 septets of the line above fill the same
  // space, so both alphabets are accepted right up to a full part.
  EXPECT_TRUE(PduTestDecodeExact(deliver_head + "04" + stamp + "8C" + std::string(280, '0')));
}

}  // namespace
}  // namespace vantorel
