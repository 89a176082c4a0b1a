// Dropping excluded lines from 1 MiB of modem output (responses, PDUs and
// unsolicited lines, one line in twelve excluded) with 20 entries, against
// a reference written here that erases the same lines from a std::string,
// finding each entry with std::string::find. Both report bytes per second;
// the reference must keep exactly what ours keeps.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "smoke.h"
#include "sms/modem/modem_command_engine.h"

namespace vantorel {
namespace {

// Times two ways of removing excluded lines from the same generated modem text. Both benchmarks
// build their entries and output with the same two functions, and the fixed random seed gives them
// equal input. ModemBenchReferenceDrop serves twice: as the timed yardstick, and as the check on
// what DropExcludedLines left after its last pass.
const size_t kModemBenchBytes = bench_support::Sized<size_t>(size_t{1} << 20, size_t{1} << 14);

std::vector<ModemExcludeEntry> ModemBenchEntries() {
  std::vector<ModemExcludeEntry> entries;
  for (const char* text :
       {"RING",   "+CREG:",  "+CGREG:", "^BOOT:",  "^RSSI:", "+CIEV:", "^MODE:",    "+CUSD:", "+CRING:",  "^SRVST:",
        "+PACSP", "^SIMST:", "+STIN:",  "+ZPASR:", "^HCSQ:", "+CTZV:", "^SYSSTART", "+QIND:", "*PSNWID:", "+CEREG:"}) {
    entries.push_back({text, false});
  }
  return entries;
}

std::string ModemBenchOutput() {
  const std::vector<ModemExcludeEntry> entries = ModemBenchEntries();
  std::mt19937 random(127);
  static constexpr const char* kKept[] = {
      "AT+CMGL=4\r",
      "+CMGL: 1,0,,24",
      "07912470338016000404C91010000000221111014180000BE8329BFD06D9E7F7F23D4D",
      "+CSQ: 20,99",
      "OK",
      "+CMTI: \"SM\",3",
      "+CDS: 25",
      "+CPMS: \"SM\",3,30,\"SM\",3,30,\"SM\",3,30",
  };
  std::string output;
  while (output.size() < kModemBenchBytes) {
    const unsigned pick = std::uniform_int_distribution<unsigned>(0, 11)(random);
    if (pick == 0) {
      output +=
          "\r\n" + entries[std::uniform_int_distribution<size_t>(0, entries.size() - 1)(random)].text + " 1,2\r\n";
    } else {
      output += std::string("\r\n") + kKept[pick % std::size(kKept)] + "\r\n";
    }
  }
  return output;
}

std::string ModemBenchReferenceDrop(const std::vector<ModemExcludeEntry>& entries, std::string text) {
  for (const ModemExcludeEntry& entry : entries) {
    size_t from = 0;
    for (size_t at = text.find(entry.text, from); at != std::string::npos; at = text.find(entry.text, from)) {
      const size_t end = text.find_first_of("\r\n", at + entry.text.size());
      if (end == std::string::npos) break;
      // Erases from the entry through the first line-end character only: "\r\nRING 1,2\r\n"
      // becomes "\r\n\n". The search then resumes at the same index, where the following text has
      // moved up. A match with no line end after it stays.
      text.erase(at, end + 1 - at);
      from = at;
    }
  }
  return text;
}

void BM_ModemDropExcludedLines(benchmark::State& state) {
  const std::vector<ModemExcludeEntry> entries = ModemBenchEntries();
  const std::string output = ModemBenchOutput();
  std::string data;
  for (auto _ : state) {
    // DropExcludedLines works in place, so each pass needs a fresh copy. The reference pays for
    // the same copy through its by-value parameter.
    data = output;
    data.resize(DropExcludedLines(entries, data.data(), data.size()));
    benchmark::DoNotOptimize(data.data());
  }
  if (data != ModemBenchReferenceDrop(entries, output)) state.SkipWithError("the reference keeps other lines");
  // Counts the bytes read, not those kept, so both benchmarks' rates have the same base.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * output.size()));
}
BENCHMARK(BM_ModemDropExcludedLines)->Unit(benchmark::kMillisecond);

void BM_ModemDropExcludedLinesReference(benchmark::State& state) {
  const std::vector<ModemExcludeEntry> entries = ModemBenchEntries();
  const std::string output = ModemBenchOutput();
  std::string data;
  for (auto _ : state) {
    data = ModemBenchReferenceDrop(entries, output);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * output.size()));
}
BENCHMARK(BM_ModemDropExcludedLinesReference)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantorel
