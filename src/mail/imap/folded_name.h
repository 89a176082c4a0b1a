#pragma once
// Case-insensitive UTF-16 names for the folder maps and the folder table:
// each unit is lower-cased with Qt's tables (so 'Ž' matches 'ž'), without
// regard to the locale; the hash is the 64-bit CRC of the lower-cased units.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantorel {

char16_t FoldNameUnit(char16_t unit);

// The 64-bit map CRC of `name` lower-cased unit by unit.
std::uint64_t FoldedNameCrc(std::u16string_view name);

bool EqualNamesNoCase(std::u16string_view a, std::u16string_view b);

// True when `name` begins with `prefix`, compared without case.
bool StartsWithNoCase(std::u16string_view name, std::u16string_view prefix);

// True when `needle` occurs in `text`, compared without case.
bool ContainsNoCase(std::u16string_view text, std::u16string_view needle);

struct FoldedNameHash {
  using is_transparent = void;
  std::size_t operator()(std::u16string_view name) const { return static_cast<std::size_t>(FoldedNameCrc(name)); }
};

struct FoldedNameEqual {
  using is_transparent = void;
  bool operator()(std::u16string_view a, std::u16string_view b) const { return EqualNamesNoCase(a, b); }
};

}  // namespace vantorel
