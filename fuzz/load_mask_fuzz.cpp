// Wildcard masks against the anchored expressions they stand for: the
// one-pass matcher and PCRE2 give the same answer for every mask and name.
// The first byte splits the rest, read as UTF-16 units, into mask and name;
// surrogates (which PCRE2 reads as code points) and stars past the fourth
// (which would let the expression backtrack without end) are replaced.
#include <cstddef>
#include <cstdint>
#include <string>

#include "actions/files/load_mask_list.h"
#include "files/mask_expression_oracle.h"
#include "fuzz_expect.h"

namespace {

std::u16string Units(const uint8_t* data, size_t size, size_t limit) {
  std::u16string units;
  int stars = 0;
  for (size_t i = 0; i + 1 < size && units.size() < limit; i += 2) {
    char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit >= 0xD800 && unit <= 0xDFFF) unit = u'x';
    if (unit == u'*' && ++stars > 4) unit = u'?';
    units.push_back(unit);
  }
  return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t split = std::min<size_t>(size - 1, static_cast<size_t>(data[0]) * 2);
  const std::u16string mask = Units(data + 1, split, 24);
  const std::u16string name = Units(data + 1 + split, size - 1 - split, 48);
  const vantorel::test_support::MaskExpression expression(mask);
  Expect(vantorel::WildcardMatches(mask, name) == expression.Matches(name), "the matcher and the expression differ");
  return 0;
}
