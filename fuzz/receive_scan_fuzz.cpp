// The receive scan over modem output in fuzzer-sized reads, with the
// handling replaced by a recorder. The output is made of lines the fuzzer
// picks: indications with readable and unreadable indexes, direct
// deliveries, "+CMGR" and "+CMGL" headers and other lines; each read is
// appended to an exact-size copy of the pending input, so AddressSanitizer
// sees any read past it. Every complete indication and delivery is seen
// once and in order, however the output is cut; the headers read back the
// numbers written into them. The output read as a command's reply gives up
// exactly its indications and deliveries, in order. Raw fuzzer bytes are
// scanned too, where only the bounds and the end of the scan are checked.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_expect.h"
#include "sms/modem/receive_scan.h"

namespace {

constexpr uint8_t kScanFuzzAll = vantorel::kScanStoredMessages | vantorel::kScanStoredReports |
                                 vantorel::kScanDirectMessages | vantorel::kScanDirectReports;

class ScanFuzzRecorder final : public vantorel::ReceiveScanSink {
 public:
  void OnStoredIndex(int64_t index) override { seen.push_back("i" + std::to_string(index)); }
  void OnUnreadableIndex(std::string_view text) override { seen.push_back("u" + std::string(text)); }
  void OnDelivery(std::string_view text, uint16_t length) override {
    seen.push_back("d" + std::to_string(length) + ":" + std::string(text));
  }
  std::vector<std::string> seen;
};

// A line without '+' or line ends, which no prefix can start.
std::string ScanFuzzPlain(FuzzedDataProvider& input) {
  std::string text = input.ConsumeRandomLengthString(24);
  for (char& c : text) {
    if (c == '+' || c == '\r' || c == '\n') c = '-';
  }
  return text;
}

// Scans `output` in reads of fuzzer-chosen sizes (when the fuzzer's data is
// used up, sized by the output's own bytes); the pending input is rebuilt
// as an exact-size copy before every scan.
void ScanFuzzInReads(FuzzedDataProvider& input, const std::string& output, uint8_t bits, ScanFuzzRecorder& recorder,
                     std::string& left) {
  std::string pending;
  size_t read = 0;
  while (read < output.size()) {
    const size_t size = input.remaining_bytes() > 0 ? input.ConsumeIntegralInRange<size_t>(1, 64)
                                                    : 1 + static_cast<unsigned char>(output[read]) % 64;
    const size_t taken = std::min(size, output.size() - read);
    std::string exact;
    exact.reserve(pending.size() + taken);
    exact.append(pending).append(output, read, taken);
    exact.shrink_to_fit();
    read += taken;
    const size_t before = exact.size();
    (void)vantorel::ScanReceivedInput(exact, bits, recorder);
    Expect(exact.size() <= before, "the scan made the pending input longer");
    pending = exact;
  }
  left = pending;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  std::string output;
  std::vector<std::string> expected;
  const unsigned lines = input.ConsumeIntegralInRange<unsigned>(0, 24);
  for (unsigned line = 0; line < lines; ++line) {
    const uint64_t number = input.ConsumeIntegral<uint32_t>();
    switch (input.ConsumeIntegralInRange<int>(0, 6)) {
      case 0:
        output += "\r\n+CMTI: \"SM\"," + std::to_string(number) + "\r\n";
        expected.push_back("i" + std::to_string(number));
        break;
      case 1: {
        const std::string bad = "x" + ScanFuzzPlain(input);
        output += "\r\n+CDSI: \"SR\"," + bad + "\r\n";
        expected.push_back("u" + bad);
        break;
      }
      case 2: {
        const uint16_t length = static_cast<uint16_t>(number);
        const std::string pdu = ScanFuzzPlain(input);
        const std::string text = std::string(number % 2 ? "+CMT: ," : "+CDS: ") + std::to_string(length) + "\r\n" + pdu;
        output += "\r\n" + text + "\r\n";
        expected.push_back("d" + std::to_string(length) + ":" + text);
        break;
      }
      case 3: {
        const std::string line_text = "+CMGR: " + std::to_string(number % 4) + ",\"" + ScanFuzzPlain(input) + "\"," +
                                      std::to_string(number % 65536);
        const std::optional<vantorel::StoredHeader> header = vantorel::ParseReadHeader(line_text);
        // The alpha text may hold a quote or comma of its own, which the
        // reader may take as the field's end; a header it reads is right.
        if (header) Expect(header->status == number % 4, "the status read back differs");
        output += "\r\n" + line_text + "\r\n";
        break;
      }
      case 4: {
        const std::string line_text = "+CMGL: " + std::to_string(number) + "," + std::to_string(number % 4) + ",," +
                                      std::to_string(number % 65536);
        const std::optional<vantorel::StoredHeader> header = vantorel::ParseListHeader(line_text);
        Expect(header && header->index == static_cast<int64_t>(number) && header->status == number % 4 &&
                   header->length == number % 65536,
               "a list header read back other numbers");
        output += "\r\n" + line_text + "\r\n";
        break;
      }
      default:
        output += "\r\n" + ScanFuzzPlain(input) + "\r\n";
        break;
    }
  }
  ScanFuzzRecorder recorder;
  std::string left;
  ScanFuzzInReads(input, output, kScanFuzzAll, recorder, left);
  Expect(recorder.seen == expected, "an indication was missed, seen twice or misread");
  Expect(left.find("+CMTI:") == std::string::npos && left.find("+CDSI:") == std::string::npos &&
             left.find("+CMT:") == std::string::npos && left.find("+CDS:") == std::string::npos,
         "a complete indication stayed in the pending input");

  // The same output as a command's reply: what is taken out of it scans
  // as every indication in order, and nothing else is lost or gained.
  const std::vector<char> reply(output.begin(), output.end());
  std::string taken;
  const std::string kept =
      vantorel::TakeIndicationLines(std::string_view(reply.data(), reply.size()), kScanFuzzAll, taken);
  Expect(kept.size() + taken.size() == output.size(), "taking indications out of a reply lost or added bytes");
  Expect(kept.find("+CMTI:") == std::string::npos && kept.find("+CDSI:") == std::string::npos &&
             kept.find("+CMT:") == std::string::npos && kept.find("+CDS:") == std::string::npos,
         "an indication stayed in the reply");
  ScanFuzzRecorder taken_recorder;
  Expect(!vantorel::ScanReceivedInput(taken, kScanFuzzAll, taken_recorder), "a taken indication was incomplete");
  Expect(taken_recorder.seen == expected, "an indication taken out of a reply was missed or misread");

  // Raw modem output: only the bounds and the end of the scan hold.
  const std::string raw = input.ConsumeRemainingBytesAsString();
  ScanFuzzRecorder raw_recorder;
  const uint8_t raw_bits = static_cast<uint8_t>(raw.empty() ? kScanFuzzAll : raw[0]);
  const std::vector<char> raw_reply(raw.begin(), raw.end());
  taken.clear();
  Expect(vantorel::TakeIndicationLines(std::string_view(raw_reply.data(), raw_reply.size()), raw_bits, taken).size() +
                 taken.size() ==
             raw.size(),
         "taking indications out of raw output lost or added bytes");
  ScanFuzzInReads(input, raw, raw_bits, raw_recorder, left);
  (void)vantorel::ParseReadHeader(raw);
  (void)vantorel::ParseListHeader(raw);
  return 0;
}
