// The successor of any highest stored name, and the extension cut of any
// text: counters that are set stay in their ranges, and every name built from
// them has the numbered layout a path may be built from.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "filestores/stored_file_names.h"
#include "fuzz_expect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::size_t count = size / 2;
  std::u16string text(count, u'\0');
  std::memcpy(text.data(), data, count * 2);
  // The first unit splits the input: the name before it, the extension after.
  const std::size_t cut = text.empty() ? 0 : std::min<std::size_t>(text[0] % 64 + 1, text.size());
  const std::u16string_view name = std::u16string_view(text).substr(text.empty() ? 0 : 1, cut == 0 ? 0 : cut - 1);
  const std::u16string_view extension = std::u16string_view(text).substr(cut);
  vantorel::FileNameCounters counters{1, 2, 3};
  bool exhausted = false;
  if (!vantorel::SetNextCounters(name, counters, exhausted)) {
    Expect(counters == (vantorel::FileNameCounters{1, 2, 3}), "a refused name changed the counters");
    return 0;
  }
  Expect(counters.middle < 1000 && counters.low < 1000, "a counter left its range");
  const std::size_t kept = vantorel::ExtensionLength(extension);
  Expect(kept <= 6 && kept <= extension.size(), "the extension cut is too long");
  const std::u16string stored = vantorel::StoredNameOf(counters, extension);
  Expect(vantorel::IsNumberedStoredName(stored) || stored.find(u'\0') != std::u16string::npos,
         "a built name is not numbered");
  Expect(stored.front() != u'9', "a built name looks like the placeholder");
  return 0;
}
