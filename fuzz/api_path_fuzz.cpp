// ApiPath over any path: the name and every segment lie inside the path,
// which is never written into. The input is read as UTF-16 units.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "fuzz_expect.h"
#include "web/request/api_path.h"

namespace {

bool Inside(std::u16string_view part, std::u16string_view whole) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::size_t count = size / 2;
  // An exact-size copy: a read past the end shows under AddressSanitizer.
  const auto units = std::make_unique<char16_t[]>(count == 0 ? 1 : count);
  std::memcpy(units.get(), data, count * 2);
  const auto before = std::make_unique<char16_t[]>(count == 0 ? 1 : count);
  std::memcpy(before.get(), units.get(), count * 2);
  const std::u16string_view path(units.get(), count);
  const vantorel::ApiPath api(path);
  Expect(Inside(api.name(), path), "the name lies outside the path");
  for (const std::u16string_view segment : api.segments()) Expect(Inside(segment, path), "a segment lies outside");
  Expect(std::memcmp(units.get(), before.get(), count * 2) == 0, "the path was written into");
  return 0;
}
