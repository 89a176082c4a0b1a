/*
 * Orders keys by folding the case of one UTF-16 unit at a time, so a map using it treats keys that
 * differ only in case as one entry.
 */
#include "foundation/text/form_text_map.h"

#include <QChar>
#include <algorithm>

namespace NSquemot {
namespace {

char16_t CaseFoldedUnit(char16_t unit) { return static_cast<char16_t>(QChar::toCaseFolded(static_cast<ushort>(unit))); }

}  // namespace

bool NoCaseLess16::operator()(std::u16string_view a, std::u16string_view b) const {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const char16_t x = CaseFoldedUnit(a[i]);
    const char16_t y = CaseFoldedUnit(b[i]);
    if (x != y) return x < y;
  }
  // With an equal common part the shorter key sorts first: "ab" before "ABC".
  return a.size() < b.size();
}

}  // namespace NSquemot
