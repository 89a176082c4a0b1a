// The range decision and the multipart writer over any range list, resource
// size and conditional times: the announced length equals the bytes written,
// every part lies inside the resource and no answer has more than the
// allowed number of parts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_expect.h"
#include "web/response/ranges.h"

namespace {

// Turns the input bytes into a request with conditional times, a reply type and a range list, lets
// DecideRanges rewrite that request, and checks the outcome by status. Any status other than 206
// ends the run early, while a 206 goes on to bounds and sums. A single part is checked by its
// length alone; several are written out with WritePartStart and WriteClosing to measure the body.
// The site stub keeps the time at 0 and finds no MIME type.
class NoMimes final : public vantorel::ResponseSite {
 public:
  int64_t Now() const override { return 0; }
  std::shared_ptr<const std::string> FindMimeType(std::u16string_view) const override { return nullptr; }
};

// When fewer bytes remain than T needs, copies those and leaves the rest of the value zero, so a
// used-up input yields 0.
template <typename T>
T Take(const uint8_t*& data, std::size_t& size) {
  T value{};
  const std::size_t count = size < sizeof value ? size : sizeof value;
  std::memcpy(&value, data, count);
  data += count;
  size -= count;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NoMimes site;
  vantorel::HttpRequest request(false);
  const uint8_t flags = Take<uint8_t>(data, size);
  const uint64_t resource = Take<uint16_t>(data, size) % 4096;
  request.last_modified = 1000;
  // The byte gives 900 to 1155, which falls before, on or after the last_modified of 1000; a clear
  // flag consumes no input.
  if ((flags & 1) != 0) request.if_modified_since = 900 + Take<uint8_t>(data, size);
  if ((flags & 2) != 0) request.if_unmodified_since = 900 + Take<uint8_t>(data, size);
  if ((flags & 4) != 0) request.if_range = 900 + Take<uint8_t>(data, size);
  if ((flags & 8) != 0) request.reply_type = "text/plain";
  // Two bytes fill the start; the end may then get one byte or none, with zeros for the rest.
  while (size >= 2) {
    int64_t start = Take<int16_t>(data, size);
    int64_t end = Take<int16_t>(data, size);
    // Bit 14 selects a negative start of at most 4095 in size: 0x4005 becomes -5.
    if ((start & 0x4000) != 0) start = -(start & 0xFFF);
    if (end < 0) end = vantorel::kRangeToEnd;
    request.ranges.emplace_back(start, end);
  }
  // Counted before DecideRanges, which changes the list in place.
  const std::size_t asked = request.ranges.size();
  const vantorel::RangeDecision decision = vantorel::DecideRanges(request, resource, &site);
  if (decision.status == 416) {
    Expect(asked != 0 && request.ranges.empty() && request.reply_length == 0 && request.range_total == resource,
           "an unsatisfiable answer that announces bytes");
    return 0;
  }
  if (decision.status != 206) {
    Expect(decision.status == 200 || decision.status == 304 || decision.status == 412, "unexpected status");
    return 0;
  }
  // Ranges that start beyond the end are left out.
  Expect(asked <= vantorel::kMaxRanges && !request.ranges.empty() && request.ranges.size() <= asked,
         "more parts than allowed");
  uint64_t total = 0;
  for (const auto& [start, end] : request.ranges) {
    Expect(start >= 0 && start <= end && static_cast<uint64_t>(end) < resource, "a part lies outside the resource");
    // Both ends are inclusive, so 5 to 9 adds 5 bytes.
    total += static_cast<uint64_t>(end - start) + 1;
  }
  Expect(total <= resource, "the parts add up to more than the resource");
  if (request.ranges.size() == 1) {
    Expect(request.reply_length == total, "wrong single-range length");
    return 0;
  }
  // Write the body as the streaming writer does and compare the lengths.
  std::string body;
  // One area serves every part, since each start is copied into the body before the next
  // overwrites it.
  std::vector<char> start_area(vantorel::PartStartCapacity(decision));
  for (const auto& [start, end] : request.ranges) {
    body.append(start_area.data(), vantorel::WritePartStart(start_area.data(), request, decision, start, end));
    body.append(static_cast<std::size_t>(end - start) + 1, 'x');
    body += "\r\n";
  }
  char closing[vantorel::kClosingLength];
  vantorel::WriteClosing(closing, request);
  body.append(closing, sizeof closing);
  Expect(body.size() == request.reply_length, "the announced length differs from the body");
  return 0;
}
