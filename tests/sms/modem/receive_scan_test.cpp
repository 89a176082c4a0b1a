// The receive scan of the modem's input, the header lines of stored
// messages and the choice of parts of a concatenated message.
#include "sms/modem/receive_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sms/modem/sms_modem_transport_provider.h"

namespace vantorel {
namespace {

// Switches on all four kinds of indication. Cases that test the filter pass a narrower set, and
// text of a kind not set has to stay untouched.
constexpr uint8_t kAllIndications = kScanStoredMessages | kScanStoredReports | kScanDirectMessages | kScanDirectReports;

// Keeps what the scan reports, in the order of the calls. The texts arrive as views and are copied
// into strings at once, because the scan cuts the buffer they may point into.
class RecordingSink final : public ReceiveScanSink {
 public:
  void OnStoredIndex(int64_t index) override { indexes.push_back(index); }
  void OnUnreadableIndex(std::string_view text) override { unreadable.emplace_back(text); }
  void OnDelivery(std::string_view text, uint16_t length) override { deliveries.emplace_back(text, length); }

  std::vector<int64_t> indexes;
  std::vector<std::string> unreadable;
  std::vector<std::pair<std::string, uint16_t>> deliveries;
};

// `left` is what remains in the buffer after the scan. `incomplete` is the expected return value:
// true when the rest may be the beginning of an indication whose end has not arrived.
struct ScanCase {
  const char* name;
  std::string input;
  uint8_t bits;
  std::vector<int64_t> indexes;
  std::vector<std::string> unreadable;
  std::vector<std::pair<std::string, uint16_t>> deliveries;
  std::string left;
  bool incomplete;
};

TEST(ReceiveScanTest, FindsWhatTheModemWasToldToSendAndCutsIt) {
  // An indication is cut out together with its own line end, which may be a bare line feed; a
  // delivery takes its header and PDU lines. The index is the text after the comma, or after the
  // colon if there is none, hence " 5" with its space. 9223372036854775808 is one more than a
  // signed 64-bit number holds and is reported as unreadable. A trailing "+CM" may still grow into
  // a prefix, so it stays and counts as incomplete.
  const std::vector<ScanCase> cases = {
      {"stored message", "\r\n+CMTI: \"SM\",3\r\n", kAllIndications, {3}, {}, {}, "\r\n", false},
      {"stored report", "\r\n+CDSI: \"SR\",12\r\n", kAllIndications, {12}, {}, {}, "\r\n", false},
      {"several in arrival order",
       "+CDSI: \"SR\",7\r\n+CMTI: \"SM\",2\r\nOK\r\n",
       kAllIndications,
       {7, 2},
       {},
       {},
       "OK\r\n",
       false},
      {"bit off: left alone", "+CMTI: \"SM\",3\r\n", kScanStoredReports, {}, {}, {}, "+CMTI: \"SM\",3\r\n", false},
      {"line not ended", "x\r\n+CMTI: \"SM\",3", kAllIndications, {}, {}, {}, "x\r\n+CMTI: \"SM\",3", true},
      {"prefix cut short", "+CMTI: \"SM\",4\r\n+CM", kAllIndications, {4}, {}, {}, "+CM", true},
      {"index unreadable", "+CMTI: \"SM\",x9\r\n+CMTI: \"SM\",5\n", kAllIndications, {5}, {"x9"}, {}, "", false},
      {"no comma", "+CMTI: 5\r\n", kAllIndications, {}, {" 5"}, {}, "", false},
      {"index too large",
       "+CMTI: \"SM\",9223372036854775808\r\n",
       kAllIndications,
       {},
       {"9223372036854775808"},
       {},
       "",
       false},
      {"direct message",
       "\r\n+CMT: ,24\r\n07911326\r\nRING?",
       kAllIndications,
       {},
       {},
       {{"+CMT: ,24\r\n07911326", 24}},
       "\r\nRING?",
       false},
      {"direct report without comma",
       "+CDS: 25\r\nABCD\r\n",
       kAllIndications,
       {},
       {},
       {{"+CDS: 25\r\nABCD", 25}},
       "",
       false},
      {"direct message with alpha",
       "+CMT: \"Anna\",19\r\n00\r\n",
       kAllIndications,
       {},
       {},
       {{"+CMT: \"Anna\",19\r\n00", 19}},
       "",
       false},
      {"PDU line not ended", "+CMT: ,24\r\n0791", kAllIndications, {}, {}, {}, "+CMT: ,24\r\n0791", true},
      {"header not ended", "+CDS: 2", kAllIndications, {}, {}, {}, "+CDS: 2", true},
      {"plus signs elsewhere",
       "+CSQ: 20,0\r\n+420 +CMTI: \"SM\",1\r\n",
       kAllIndications,
       {1},
       {},
       {},
       "+CSQ: 20,0\r\n+420 ",
       false},
  };
  for (const ScanCase& test : cases) {
    SCOPED_TRACE(test.name);
    // The scan cuts the buffer in place, so it works on a copy and the case keeps its input.
    std::string pending = test.input;
    RecordingSink sink;
    EXPECT_EQ(ScanReceivedInput(pending, test.bits, sink), test.incomplete);
    EXPECT_EQ(sink.indexes, test.indexes);
    EXPECT_EQ(sink.unreadable, test.unreadable);
    EXPECT_EQ(sink.deliveries, test.deliveries);
    EXPECT_EQ(pending, test.left);
  }
}

// However the modem's output is cut into reads, every indication and
// delivery is seen once, and nothing of them is left.
TEST(ReceiveScanTest, EveryCutIntoTwoReadsSeesEachIndicationOnce) {
  const std::string output =
      "\r\n+CMTI: \"SM\",1\r\n\r\n+CMT: ,3\r\n0011AA\r\n\r\n+CDSI: \"SR\",22\r\nRING?\r\n+CDS: 4\r\nBEEF\r\n";
  // Includes both ends, where one of the two reads is empty. The cuts in between fall inside
  // prefixes, indexes, line ends and PDU lines, so "22" is also split into "2" and "2".
  for (size_t cut = 0; cut <= output.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::string pending = output.substr(0, cut);
    RecordingSink sink;
    (void)ScanReceivedInput(pending, kAllIndications, sink);
    // The second read is appended to whatever the first scan left, as in a receive buffer. An
    // indication cut before the split must not be there any more, and an unfinished one must be
    // there whole.
    pending += output.substr(cut);
    (void)ScanReceivedInput(pending, kAllIndications, sink);
    EXPECT_EQ(sink.indexes, (std::vector<int64_t>{1, 22}));
    const std::vector<std::pair<std::string, uint16_t>> deliveries = {{"+CMT: ,3\r\n0011AA", 3},
                                                                      {"+CDS: 4\r\nBEEF", 4}};
    EXPECT_EQ(sink.deliveries, deliveries);
    // The rest consists of line ends and "RING?". A plus sign would mean that a piece of an
    // indication had stayed behind.
    EXPECT_EQ(pending.find('+'), std::string::npos) << pending;
  }
}

// A reply stretch gives up the indications and deliveries that begin its
// lines; what stays reads as the reply without them, and what is taken
// scans as the indications themselves.
TEST(ReceiveScanTest, TakesIndicationLinesOutOfAReply) {
  // `region` is the stretch of a reply, `kept` the returned text and `taken` the part moved out of
  // it.
  struct TakeCase {
    const char* name;
    std::string region;
    uint8_t bits;
    std::string kept;
    std::string taken;
  };
  // An indication is taken with its line end and with one blank line after it, if there is one, so
  // the reply keeps its own spacing. Unlike the scan of free input, this one looks just at the
  // beginnings of lines: "+CMTI: 1" inside the quoted field of a "+CMGR" line is data. Anything
  // unfinished stays in the reply.
  const TakeCase cases[] = {
      {"alone before the result", "+CMTI: \"SM\",3\r\n\r\n", kAllIndications, "", "+CMTI: \"SM\",3\r\n\r\n"},
      {"before an information line", "+CMTI: \"SM\",3\r\n\r\n+CMSS: 5\r\n\r\n", kAllIndications, "+CMSS: 5\r\n\r\n",
       "+CMTI: \"SM\",3\r\n\r\n"},
      {"between information lines", "+CPMS: 1,30\r\n\r\n+CDSI: \"SR\",7\r\n\r\nx\r\n", kAllIndications,
       "+CPMS: 1,30\r\n\r\nx\r\n", "+CDSI: \"SR\",7\r\n\r\n"},
      {"a delivery with its PDU line", "+CMGW: 1\r\n\r\n+CMT: ,3\r\n0011AA\r\n\r\n", kAllIndications,
       "+CMGW: 1\r\n\r\n", "+CMT: ,3\r\n0011AA\r\n\r\n"},
      {"several, in their order", "+CDS: 4\r\nBEEF\r\n+CMTI: \"SM\",1\r\nA\r\n+CMTI: \"SM\",2\n", kAllIndications,
       "A\r\n", "+CDS: 4\r\nBEEF\r\n+CMTI: \"SM\",1\r\n+CMTI: \"SM\",2\n"},
      {"a delivery without its PDU line stays", "+CMT: ,3\r\n", kAllIndications, "+CMT: ,3\r\n", ""},
      {"a line not ended stays", "x\r\n+CMTI: \"SM\",3", kAllIndications, "x\r\n+CMTI: \"SM\",3", ""},
      {"inside a line stays", "+CMGR: 0,\"+CMTI: 1\",5\r\n", kAllIndications, "+CMGR: 0,\"+CMTI: 1\",5\r\n", ""},
      {"bits not set", "+CMTI: \"SM\",3\r\n+CMT: ,3\r\n00\r\n", kScanDirectReports,
       "+CMTI: \"SM\",3\r\n+CMT: ,3\r\n00\r\n", ""},
      {"none", "+CSQ: 20,99\r\n\r\n", kAllIndications, "+CSQ: 20,99\r\n\r\n", ""},
      {"empty", "", kAllIndications, "", ""},
  };
  for (const TakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The text put in beforehand shows that the function appends, so indications from several
    // replies can be gathered in one string.
    std::string taken = "before;";
    EXPECT_EQ(TakeIndicationLines(c.region, c.bits, taken), c.kept);
    EXPECT_EQ(taken, "before;" + c.taken);
  }
  // What is taken scans as the indications it holds.
  std::string taken;
  (void)TakeIndicationLines("+CMTI: \"SM\",4\r\n\r\n+CMGS: 1\r\n+CMT: ,3\r\n0011AA\r\n\r\n", kAllIndications, taken);
  RecordingSink sink;
  // False means that nothing in the taken text is unfinished: the delivery came over with its PDU
  // line, while the "+CMGS" line stayed in the reply.
  EXPECT_FALSE(ScanReceivedInput(taken, kAllIndications, sink));
  EXPECT_EQ(sink.indexes, std::vector<int64_t>{4});
  EXPECT_EQ(sink.deliveries, (std::vector<std::pair<std::string, uint16_t>>{{"+CMT: ,3\r\n0011AA", 3}}));
}

// An empty `expected` means the line has to be refused.
struct HeaderCase {
  std::string line;
  std::optional<StoredHeader> expected;
};

TEST(ReceiveScanTest, ReadsTheHeadersOfStoredMessages) {
  // A read header has three fields: status, alpha and length. The alpha field may be empty or hold
  // a comma within quotes, but it cannot be left out, so "0,24" is refused. So are values past the
  // range: 256 does not fit in 8 bits, nor 65536 in 16. Text after the first line, the PDU, is
  // ignored.
  const std::vector<HeaderCase> reads = {
      {"+CMGR: 0,,24\r\n0791", StoredHeader{0, 0, 24}},
      {"+CMGR: 0,\"Anna, Novak\",24", StoredHeader{0, 0, 24}},
      {"+CMGR: 1,\"x\",151", StoredHeader{0, 1, 151}},
      {"+CMGR: 0,24", std::nullopt},
      {"+CMGR: 0,,", std::nullopt},
      {"+CMGR: 256,,24", std::nullopt},
      {"+CMGR: 0,,65536", std::nullopt},
      {"+CMGL: 0,,24", std::nullopt},
  };
  for (const HeaderCase& test : reads) {
    SCOPED_TRACE(test.line);
    const std::optional<StoredHeader> header = ParseReadHeader(test.line);
    ASSERT_EQ(header.has_value(), test.expected.has_value());
    if (!header) continue;
    // The index is not compared, since a read header does not carry one; the caller asked for a
    // known index.
    EXPECT_EQ(header->status, test.expected->status);
    EXPECT_EQ(header->length, test.expected->length);
  }
  // A listing has the index in front and so four fields. "3,1,24" lacks one and is refused, not
  // read as a header without an index.
  const std::vector<HeaderCase> listings = {
      {"+CMGL: 3,1,,24\r\n0791", StoredHeader{3, 1, 24}},
      {"+CMGL: 17,0,\"Anna\",140", StoredHeader{17, 0, 140}},
      {"+CMGL: 3,1,24", std::nullopt},
      {"+CMGL: ,1,,24", std::nullopt},
  };
  for (const HeaderCase& test : listings) {
    SCOPED_TRACE(test.line);
    const std::optional<StoredHeader> header = ParseListHeader(test.line);
    ASSERT_EQ(header.has_value(), test.expected.has_value());
    if (!header) continue;
    EXPECT_EQ(header->index, test.expected->index);
    EXPECT_EQ(header->status, test.expected->status);
    EXPECT_EQ(header->length, test.expected->length);
  }
}

// Builds one part of a three-part message. All parts share sender and total, so the cases differ
// in sequence number, text, coding scheme and time alone.
PduRecord Part(uint8_t sequence, std::string text, uint8_t scheme = 0, SmsFileTime stamp = 100) {
  PduRecord part;
  part.Init();
  part.sequence = sequence;
  part.total_parts = 3;
  part.coding_scheme = scheme;
  part.septets = std::move(text);
  // Measured on the member, because `text` has been moved from by now.
  part.text_length = static_cast<uint16_t>(part.septets.size());
  part.time_stamp = stamp;
  part.address = "+420111";
  return part;
}

// `chain` holds positions in `parts`, listed by sequence number; it is empty when no complete
// message can be formed. `duplicates` tells whether a sequence number occurred more than once,
// with or without a chain.
struct ChainCase {
  const char* name;
  std::vector<PduRecord> parts;
  std::vector<size_t> chain;
  bool duplicates;
};

TEST(ReceiveScanTest, ChoosesOnePartForEverySequenceNumber) {
  // The first copy of a number stands for it. With 2, 2, 3, 1 arriving, number 1 is at position 3,
  // number 2 at 0 and number 3 at 2, which gives {3, 0, 2}. If that first copy has another coding
  // scheme than the rest, there is no chain, even with a fitting copy behind it. Numbers 0 and 4
  // lie outside 1 to 3 and count neither as parts nor as duplicates.
  const std::vector<ChainCase> cases = {
      {"in order", {Part(1, "a"), Part(2, "b"), Part(3, "c")}, {0, 1, 2}, false},
      {"arrived 2, 3, 1", {Part(2, "b"), Part(3, "c"), Part(1, "a")}, {2, 0, 1}, false},
      {"one missing", {Part(2, "b"), Part(1, "a")}, {}, false},
      {"a second copy of 2", {Part(2, "b"), Part(2, "B"), Part(3, "c"), Part(1, "a")}, {3, 0, 2}, true},
      {"copy of 2 in another scheme first", {Part(1, "a"), Part(2, "b", 4), Part(2, "b"), Part(3, "c")}, {}, true},
      {"matching copy first", {Part(1, "a"), Part(2, "b"), Part(2, "b", 4), Part(3, "c")}, {0, 1, 3}, true},
      {"out of range numbers ignored",
       {Part(0, "z"), Part(4, "z"), Part(1, "a"), Part(2, "b"), Part(3, "c")},
       {2, 3, 4},
       false},
  };
  for (const ChainCase& test : cases) {
    SCOPED_TRACE(test.name);
    bool duplicates = false;
    EXPECT_EQ(FindPartChain(test.parts, 3, duplicates), test.chain);
    EXPECT_EQ(duplicates, test.duplicates);
  }
}

TEST(ReceiveScanTest, JoinsTheChosenPartsInSequenceOrder) {
  // The chain is {3, 0, 2}: "Hel", "lo, " and "world", 3 + 4 + 5 = 12 septets. The second copy of
  // part 2 carries the latest stamp, 900, so a time taken from all the parts instead of the chosen
  // ones would be noticed.
  const std::vector<PduRecord> parts = {Part(2, "lo, ", 0, 300), Part(2, "XX", 0, 900), Part(3, "world", 0, 200),
                                        Part(1, "Hel", 0, 100)};
  bool duplicates = false;
  const std::vector<size_t> chain = FindPartChain(parts, 3, duplicates);
  const PduRecord joined = JoinParts(parts, chain, duplicates);
  EXPECT_EQ(joined.septets, "Hello, world");
  EXPECT_EQ(joined.text_length, 12);
  EXPECT_EQ(joined.time_stamp, 300) << "the newest of the chosen parts";
  EXPECT_NE(joined.flags & PduRecord::kAssembled, 0);
  EXPECT_NE(joined.flags & PduRecord::kDuplicateParts, 0);
  EXPECT_EQ(joined.address, "+420111");
  // The joined message comes from several slots, so it carries no index of its own; the slots have
  // to be freed through the parts.
  EXPECT_EQ(joined.storage_index, PduRecord::kNoStorageIndex);
}

}  // namespace
}  // namespace vantorel
