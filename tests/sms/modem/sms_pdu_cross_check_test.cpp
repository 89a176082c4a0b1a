// The server's PDU coder against the scripted modem's own coder, which was
// written separately from the GSM specifications: what one encodes, the
// other must read back field for field.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "local_time_zone.h"
#include "scripted_modem.h"
#include "sms/modem/sms_pdu.h"
#include "sms/sms_message.h"

namespace vantorel {
namespace {

// Ticks of 100 nanoseconds between 1601, where SmsFileTime starts, and 1970, where the simulator's
// times start.
constexpr int64_t kCrossUnixEpochTicks = 116444736000000000LL;
constexpr int64_t kCrossTicksPerSecond = 10000000;

// Hands out references from 0 upwards and returns to 0 after 65535. One object serves all 500
// messages, with `sixteen` set anew before each, so both header forms draw on the same counter.
class CrossCheckReferences : public PduReferenceSource {
 public:
  bool UsesSixteenBitReferences() const override { return sixteen; }
  uint16_t TakeReference() override { return counter++; }
  bool sixteen = false;
  uint16_t counter = 0;
};

// Fills the digits from the right and leaves zeros in front, so 0x2A with four digits gives 002A.
// Bits beyond the requested width are dropped.
std::string CrossHex(unsigned value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(static_cast<size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) text[static_cast<size_t>(i)] = kDigits[value & 0x0F];
  return text;
}

// A macro and not a function, because FAIL and GTEST_SKIP return from the function they stand in,
// and that must be the test itself. A missing interpreter skips the test, unless ModemPeerRequired
// says that the peer has to be there.
#define CROSS_REQUIRE_PYTHON()                                                        \
  do {                                                                                \
    if (access("/usr/bin/python3", X_OK) != 0) {                                      \
      if (test_support::ModemPeerRequired()) FAIL() << "/usr/bin/python3 is missing"; \
      GTEST_SKIP() << "no /usr/bin/python3";                                          \
    }                                                                                 \
  } while (0)

TEST(SmsPduCrossCheckTest, RandomMessagesEncodedHereDecodeInTheSimulator) {
  CROSS_REQUIRE_PYTHON();
  // POSIX counts this offset westwards, so local time is UTC - 3:30. An absolute validity then
  // carries a zone of -14 quarter hours, which exercises both the sign and a part of an hour.
  NSquemot::LocalTimeZone zone("XYZ+3:30");
  // The fixed seed repeats the same messages from run to run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937 random(126);
  auto uniform = [&random](unsigned low, unsigned high) {
    return std::uniform_int_distribution<unsigned>(low, high)(random);
  };
  struct Expected {
    std::string pdu;
    std::map<std::string, std::string> fields;
  };
  std::vector<Expected> expected;
  std::vector<std::string> texts;  // each message's whole text, as the simulator writes it
  std::vector<size_t> first_part;  // index of each message's first part in `expected`
  CrossCheckReferences references;
  for (int n = 0; n < 500; ++n) {
    SMSMessage message(nullptr);
    message.SetType(SMSMessage::kOutgoing);
    std::string phone = uniform(0, 1) != 0 ? "+" : "";
    for (unsigned digits = uniform(1, 20); digits > 0; --digits) phone += static_cast<char>('0' + uniform(0, 9));
    message.phone = phone;
    const unsigned alphabet = uniform(0, 2);
    const unsigned length = uniform(0, 600);
    std::string text;
    if (alphabet == 0) {
      message.text.emplace();
      for (unsigned i = 0; i < length; ++i) message.text->push_back(static_cast<char>(uniform(0, 127)));
      for (const char c : *message.text) text += CrossHex(static_cast<unsigned char>(c), 2);
    } else if (alphabet == 1) {
      message.unicode.emplace();
      // Any 16-bit value may come up, lone surrogates included, so the units have to pass through
      // without being checked or converted as UTF-16.
      for (unsigned i = 0; i < length; ++i) message.unicode->push_back(static_cast<char16_t>(uniform(0, 0xFFFF)));
      for (const char16_t c : *message.unicode) text += CrossHex(c, 4);
    } else {
      message.data.emplace();
      for (unsigned i = 0; i < length; ++i) message.data->push_back(static_cast<uint8_t>(uniform(0, 255)));
      for (const uint8_t c : *message.data) text += CrossHex(c, 2);
    }
    const bool flash = uniform(0, 1) != 0;
    if (flash) message.SetFlags(SMSMessage::kFlash);
    if (uniform(0, 1) != 0) message.SetFlags(SMSMessage::kReplyPath);
    if (uniform(0, 1) != 0) message.SetFlags(SMSMessage::kReport);
    message.validity = static_cast<uint8_t>(uniform(0, 255));
    int64_t valthru_seconds = 0;
    if (uniform(0, 1) != 0) {
      valthru_seconds = 978307200LL + uniform(0, 3000000000U);  // 2001 to 2096
      // The random ticks add a fraction of a second that a PDU can't hold. The expected field has
      // whole seconds, so the encoder must cut the fraction and not round it up.
      message.valthru = kCrossUnixEpochTicks + valthru_seconds * kCrossTicksPerSecond + uniform(0, 9999999);
    }
    references.sixteen = uniform(0, 1) != 0;
    std::vector<PduRecord> parts;
    ASSERT_TRUE(EncodeSubmit(references, message, parts)) << n;
    // A text of length 0 gives no part. Its message then starts where the next one does, and the
    // join below yields the empty string that is expected.
    first_part.push_back(expected.size());
    texts.push_back(text);
    // A UCS-2 message without flash gives 0x10 + 8 + 1 = 0x19, which is compared as decimal 25.
    const unsigned scheme = 0x10 + (alphabet == 0 ? 0 : alphabet == 1 ? 8 : 4) + (flash ? 0 : 1);
    for (size_t i = 0; i < parts.size(); ++i) {
      std::map<std::string, std::string> fields = {
          {"type", "1"},
          {"rp", message.Has(SMSMessage::kReplyPath) ? "1" : "0"},
          {"report", message.Has(SMSMessage::kReport) ? "1" : "0"},
          {"udhi", parts.size() > 1 ? "1" : "0"},
          {"mr", "0"},
          {"address", phone},
          {"pid", "0"},
          {"dcs", std::to_string(scheme)},
          {"vpf", message.valthru != 0 ? "3" : "2"},
          {"vp", message.valthru != 0 ? std::to_string(valthru_seconds) : std::to_string(message.validity)},
          {"ref", std::to_string(parts[i].reference)},
          {"total", std::to_string(parts.size() > 1 ? parts.size() : 0)},
          {"seq", std::to_string(parts.size() > 1 ? i + 1 : 0)},
      };
      expected.push_back({parts[i].pdu_text, fields});
    }
  }
  // This closing entry ends the range of the last message, since each range runs from
  // first_part[n] up to first_part[n + 1].
  first_part.push_back(expected.size());

  test_support::TemporaryDirectory folder;
  std::string lines;
  for (const Expected& part : expected) lines += part.pdu + "\n";
  const std::string file = folder.Write("pdus.txt", lines);
  std::vector<std::map<std::string, std::string>> decoded;
  ASSERT_TRUE(test_support::RunModemCoder({"decode", file}, decoded));
  // The two lists are paired by index from here on, so the decoder must give one record per line,
  // in the same order.
  ASSERT_EQ(decoded.size(), expected.size());
  for (size_t n = 0; n + 1 < first_part.size(); ++n) {
    std::string joined;
    for (size_t i = first_part[n]; i < first_part[n + 1]; ++i) {
      SCOPED_TRACE(expected[i].pdu);
      // operator[] makes up an empty value for a field that the simulator left out, so a gap shows
      // as a failed comparison and not as an exception.
      for (const auto& [key, value] : expected[i].fields) EXPECT_EQ(decoded[i][key], value) << key;
      joined += decoded[i]["text"];
    }
    EXPECT_EQ(joined, texts[n]) << "message " << n;
  }
}

// The opposite direction also reaches kinds that EncodeSubmit does not write, such as status
// reports and coding schemes whose text stays undecoded.
TEST(SmsPduCrossCheckTest, SimulatorPdusDecodeHereToTheFieldsItReports) {
  CROSS_REQUIRE_PYTHON();
  std::vector<std::map<std::string, std::string>> generated;
  ASSERT_TRUE(test_support::RunModemCoder({"generate", "126", "500"}, generated));
  ASSERT_EQ(generated.size(), 500U);
  // A missing key reads as -1, which the unsigned fields compared below can't equal, so a field
  // that was left out fails its check.
  auto number = [](const std::map<std::string, std::string>& fields, const char* key) {
    const auto found = fields.find(key);
    return found == fields.end() ? int64_t{-1} : std::stoll(found->second);
  };
  auto time_of = [&number](const std::map<std::string, std::string>& fields, const char* key) {
    return kCrossUnixEpochTicks + number(fields, key) * kCrossTicksPerSecond;
  };
  for (const auto& fields : generated) {
    const std::string& pdu = fields.at("pdu");
    SCOPED_TRACE(pdu);
    PduRecord record;
    record.Init();
    ASSERT_TRUE(DecodePdu(pdu, record));
    EXPECT_EQ(record.message_type(), number(fields, "type"));
    EXPECT_EQ(record.address, fields.at("address"));
    EXPECT_EQ((record.flags & PduRecord::kReportFlag) != 0, number(fields, "report") == 1);
    EXPECT_EQ((record.flags & PduRecord::kFirstOctetBit2) != 0, number(fields, "bit2") == 1);
    EXPECT_EQ(record.time_stamp, time_of(fields, "scts"));
    // A status report is compared by its reference, discharge time and status; the header and text
    // checks further down do not apply to it.
    if (record.message_type() == PduRecord::kStatusReport) {
      EXPECT_EQ(record.message_reference, number(fields, "mr"));
      EXPECT_EQ(record.discharge_time, time_of(fields, "dt"));
      EXPECT_EQ(record.validity_or_status, number(fields, "status"));
      continue;
    }
    EXPECT_EQ((record.flags & PduRecord::kReplyPath) != 0, number(fields, "rp") == 1);
    EXPECT_EQ((record.flags & PduRecord::kHeaderPresent) != 0, number(fields, "udhi") == 1);
    EXPECT_EQ(record.protocol_id, number(fields, "pid"));
    EXPECT_EQ(record.coding_scheme, number(fields, "dcs"));
    EXPECT_EQ(record.reference, number(fields, "ref"));
    EXPECT_EQ(record.total_parts, number(fields, "total"));
    EXPECT_EQ(record.sequence, number(fields, "seq"));
    std::string text;
    const std::string& kind = fields.at("kind");
    // Text is compared as raw values in hexadecimal: two digits for a septet or octet, four for a
    // UCS-2 unit. For another kind the decoder must still succeed but leave text_length at 0, and
    // a missing "text" key counts as empty.
    if (kind == "7") {
      for (const char c : record.septets) text += CrossHex(static_cast<unsigned char>(c), 2);
    } else if (kind == "8") {
      for (const uint8_t c : record.octets) text += CrossHex(c, 2);
    } else if (kind == "U") {
      for (const char16_t c : record.ucs2) text += CrossHex(c, 4);
    } else {
      EXPECT_EQ(record.text_length, 0);
    }
    EXPECT_EQ(text, fields.count("text") != 0 ? fields.at("text") : "") << kind;
  }
}

}  // namespace
}  // namespace vantorel
