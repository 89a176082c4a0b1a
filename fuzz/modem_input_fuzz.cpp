// Modem input in fuzzer-sized reads: an exclusion list taken from the data,
// then chunks of the data appended to a pending buffer, excluded lines
// dropped after each read and the final result looked for in both modes.
// Every buffer is an exact-size copy, so AddressSanitizer sees any read
// past it; the pending input never grows past what was read, the lines
// dropped are those that erasing each entry's lines from a string drops,
// and a result line found is one whole line inside it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_expect.h"
#include "sms/modem/modem_command_engine.h"

namespace {

void ModemFuzzCheckResult(const std::vector<char>& pending, int mode) {
  const std::vector<char> exact(pending.begin(), pending.end());  // exactly its size
  const std::string_view data(exact.data(), exact.size());
  size_t start = 0;
  const std::optional<size_t> end = vantorel::FindFinalResult(data, start, mode);
  if (!end) return;
  Expect(start <= *end && *end <= data.size(), "the result line lies outside the data");
  Expect(start == 0 || data[start - 1] == '\r' || data[start - 1] == '\n', "the result line does not start a line");
  const std::string_view line = data.substr(start, *end - start);
  Expect(line.find_first_of("\r\n") == std::string_view::npos, "the result line holds a line end");
}

// The same removal by erasing from a string, entry by entry.
std::string ModemFuzzReferenceDrop(const std::vector<vantorel::ModemExcludeEntry>& entries, std::string text) {
  for (const vantorel::ModemExcludeEntry& entry : entries) {
    size_t from = 0;
    for (size_t at = text.find(entry.text, from); at != std::string::npos; at = text.find(entry.text, from)) {
      const size_t end = text.find_first_of("\r\n", at + entry.text.size());
      if (end == std::string::npos) break;
      text.erase(at, end + 1 - at);
      from = at;
    }
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<vantorel::ModemExcludeEntry> entries = {{"RING", false}};
  const unsigned count = input.ConsumeIntegralInRange<unsigned>(0, 3);
  for (unsigned n = 0; n < count; ++n) {
    std::string text = input.ConsumeRandomLengthString(8);
    if (!text.empty()) entries.push_back({std::move(text), n == 0});
  }
  std::vector<char> pending;
  size_t read = 0;
  while (input.remaining_bytes() > 0) {
    const size_t chunk = input.ConsumeIntegralInRange<size_t>(1, 64);
    const std::vector<char> bytes = input.ConsumeBytes<char>(chunk);
    read += bytes.size();
    pending.insert(pending.end(), bytes.begin(), bytes.end());
    pending.shrink_to_fit();
    const std::string expected = ModemFuzzReferenceDrop(entries, std::string(pending.begin(), pending.end()));
    const size_t before = pending.size();
    const size_t after = vantorel::DropExcludedLines(entries, pending.data(), pending.size());
    Expect(after <= before, "dropping lines made the input longer");
    pending.resize(after);
    Expect(std::string_view(pending.data(), pending.size()) == expected, "other lines dropped than by erasing");
    Expect(pending.size() <= read, "the pending input grew past what was read");
    ModemFuzzCheckResult(pending, vantorel::kModemModeVerbose);
    ModemFuzzCheckResult(pending, vantorel::kModemModeAny);
  }
  return 0;
}
