// The receive scan over 1 MiB of pending modem input holding 5000
// "+CMTI:" indications among responses, PDUs and other unsolicited lines,
// against a reference written here with std::string::find: it finds each
// indication, reads its index and copies what stays into a new string.
// Both report bytes per second and must find the same indexes and keep the
// same bytes.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "smoke.h"
#include "sms/modem/receive_scan.h"

namespace vantorel {
namespace {

const size_t kScanBenchBytes = bench_support::Sized<size_t>(size_t{1} << 20, size_t{1} << 14);
const size_t kScanBenchIndications = bench_support::Sized<size_t>(5000, 80);

std::string ScanBenchInput() {
  static constexpr const char* kOther[] = {
      "+CMGL: 1,0,,24", "07912470338016000404C91010000000221111014180000BE8329BFD06D9E7F7F23D4D",
      "+CSQ: 20,99",    "OK",
      "+CREG: 1",       "+CPMS: \"SM\",3,30,\"SM\",3,30,\"SM\",3,30",
  };
  std::string input;
  input.reserve(kScanBenchBytes + 64);
  const size_t share = kScanBenchBytes / kScanBenchIndications;
  size_t other = 0;
  for (size_t index = 1; index <= kScanBenchIndications; ++index) {
    const size_t until = index * share;
    while (input.size() + 20 < until) input += std::string("\r\n") + kOther[other++ % std::size(kOther)] + "\r\n";
    input += "\r\n+CMTI: \"SM\"," + std::to_string(index) + "\r\n";
  }
  return input;
}

class CountingScanSink final : public ReceiveScanSink {
 public:
  void OnStoredIndex(int64_t index) override { indexes.push_back(index); }
  void OnUnreadableIndex(std::string_view /*text*/) override {}
  void OnDelivery(std::string_view /*text*/, uint16_t /*length*/) override {}
  std::vector<int64_t> indexes;
};

// Finds every indication with std::string::find, reads its index after the
// comma and copies the rest.
std::string ScanBenchReference(const std::string& input, std::vector<int64_t>& indexes) {
  static constexpr std::string_view kPrefix = "+CMTI:";
  std::string kept;
  kept.reserve(input.size());
  size_t from = 0;
  for (size_t at = input.find(kPrefix); at != std::string::npos; at = input.find(kPrefix, from)) {
    const size_t end = input.find_first_of("\r\n", at + kPrefix.size());
    if (end == std::string::npos) break;
    const size_t comma = input.find(',', at);
    int64_t index = 0;
    if (comma < end) (void)std::from_chars(input.data() + comma + 1, input.data() + end, index);
    indexes.push_back(index);
    size_t past = end + 1;
    if (input[end] == '\r' && past < input.size() && input[past] == '\n') ++past;
    kept.append(input, from, at - from);
    from = past;
  }
  kept.append(input, from, std::string::npos);
  return kept;
}

void BM_ReceiveScan(benchmark::State& state) {
  const std::string input = ScanBenchInput();
  std::string pending;
  CountingScanSink sink;
  for (auto _ : state) {
    pending = input;
    sink.indexes.clear();
    (void)ScanReceivedInput(pending, kScanStoredMessages | kScanStoredReports | kScanDirectMessages, sink);
    benchmark::DoNotOptimize(pending.data());
  }
  std::vector<int64_t> indexes;
  if (pending != ScanBenchReference(input, indexes) || sink.indexes != indexes ||
      indexes.size() != kScanBenchIndications) {
    state.SkipWithError("the reference finds other indications");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_ReceiveScan)->Unit(benchmark::kMicrosecond);

void BM_ReceiveScanReference(benchmark::State& state) {
  const std::string input = ScanBenchInput();
  std::vector<int64_t> indexes;
  std::string kept;
  for (auto _ : state) {
    indexes.clear();
    kept = ScanBenchReference(input, indexes);
    benchmark::DoNotOptimize(kept.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_ReceiveScanReference)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vantorel
