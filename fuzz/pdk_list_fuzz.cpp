// The unique pdk-list over any bytes, filtered twice on one list (the second
// call meets everything the first registered): each call writes nothing past
// the text's length (and its NUL), and leaves exactly what removing the held
// items one by one, moving the rest of the text over each, would leave.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_expect.h"
#include "services/unique_pdk_list.h"

namespace {

constexpr char kSentinel = '\x5A';

using Registered = std::set<std::pair<std::string, int64_t>>;

// The filter as the step-by-step description has it: search the current
// text, move the tail over every removed item.
std::string Reference(std::string text, Registered& registered) {
  const size_t list = text.find("<pdk-list");
  if (list == std::string::npos || text.find("</pdk-list>", list) == std::string::npos) return text;
  size_t start = text.find("<item");
  while (start != std::string::npos) {
    const size_t close = text.find('>', start + 5);
    if (close == std::string::npos) break;
    size_t end = close + 1;
    if (text[close - 1] != '/') {
      const size_t tag = text.find("</item>", close + 1);
      if (tag == std::string::npos) break;
      end = tag + 7;
    }
    const std::string_view item(text.data() + start, end - start);
    const size_t key_at = item.find("pdk=\"");
    const size_t type_at = item.find("type=\"");
    int64_t key = 0;
    bool has_key = false;
    if (key_at != std::string_view::npos) {
      const char* first = item.data() + key_at + 5;
      const auto [stop, error] = std::from_chars(first, item.data() + item.size(), key);
      has_key = error == std::errc() && stop != first;
    }
    const size_t quote = type_at == std::string_view::npos ? type_at : item.find('"', type_at + 6);
    if (has_key && quote != std::string_view::npos) {
      std::pair<std::string, int64_t> entry(std::string(item.substr(type_at + 6, quote - type_at - 6)), key);
      if (registered.contains(entry)) {
        text.erase(start, end - start);
        start = text.find("<item", start);
        continue;
      }
      registered.insert(std::move(entry));
    }
    start = text.find("<item", end);
  }
  return text;
}

void FilterOnce(vantorel::UniquePdkList& list, const std::string& input, bool terminated, Registered& registered) {
  std::vector<char> text(input.begin(), input.end());
  if (terminated) text.push_back('\0');
  text.push_back(kSentinel);
  const std::vector<char> before = text;
  auto length = static_cast<uint32_t>(input.size());
  (void)list.Filter(text.data(), length);
  const std::string expected = Reference(input, registered);
  Expect(length == expected.size(), "the length differs from the item-by-item removal");
  Expect(std::memcmp(text.data(), expected.data(), length) == 0, "the text differs from the item-by-item removal");
  if (terminated) Expect(text[length] == '\0', "the terminating NUL did not move along");
  // Past the old end (the NUL included) nothing changed.
  Expect(text.back() == kSentinel, "a byte past the text was written");
  if (!terminated) Expect(text[input.size()] == before[input.size()], "a byte past the length was written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool terminated = (data[0] & 1) != 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  vantorel::UniquePdkList list;
  Registered registered;
  FilterOnce(list, input, terminated, registered);
  FilterOnce(list, input, terminated, registered);
  return 0;
}
