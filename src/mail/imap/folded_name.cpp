#include "mail/imap/folded_name.h"

#include <QChar>
#include <algorithm>
#include <array>

#include "foundation/crypto/crc64.h"

namespace vantorel {

char16_t FoldNameUnit(char16_t unit) {
  if (unit < 0x80) return (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit + 0x20) : unit;
  return static_cast<char16_t>(QChar::toLower(static_cast<ushort>(unit)));
}

std::uint64_t FoldedNameCrc(std::u16string_view name) {
  // Folded in blocks on the stack, so that a lookup allocates nothing.
  constexpr std::size_t kFoldBlock = 64;
  std::array<char16_t, kFoldBlock> block{};
  std::uint64_t state = NSquemot::kCrc64Start;
  std::size_t done = 0;
  while (done < name.size()) {
    const std::size_t count = std::min(kFoldBlock, name.size() - done);
    for (std::size_t i = 0; i < count; ++i) block[i] = FoldNameUnit(name[done + i]);
    NSquemot::Crc64(state, block.data(), static_cast<std::ptrdiff_t>(count * sizeof(char16_t)));
    done += count;
  }
  return state;
}

bool EqualNamesNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && FoldNameUnit(a[i]) != FoldNameUnit(b[i])) return false;
  }
  return true;
}

bool StartsWithNoCase(std::u16string_view name, std::u16string_view prefix) {
  return name.size() >= prefix.size() && EqualNamesNoCase(name.substr(0, prefix.size()), prefix);
}

bool ContainsNoCase(std::u16string_view text, std::u16string_view needle) {
  if (needle.size() > text.size()) return false;
  for (std::size_t at = 0; at + needle.size() <= text.size(); ++at) {
    if (EqualNamesNoCase(text.substr(at, needle.size()), needle)) return true;
  }
  return false;
}

}  // namespace vantorel
