#pragma once
// Case-insensitive UTF-16 names for the folder maps and the folder table:
// each unit is lower-cased with Qt's tables (so 'Ž' matches 'ž'), without
// regard to the locale; the hash is the 64-bit CRC of the lower-cased units.
// The maps keep each name's folded form as its key, so a lookup folds its
// key once and then hashes and compares plain units.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel {

char16_t FoldNameUnit(char16_t unit);

// `name` lower-cased unit by unit.
std::u16string FoldName(std::u16string_view name);

// The 64-bit map CRC of units that are folded already.
std::uint64_t FoldedKeyCrc(std::u16string_view folded);

// The 64-bit map CRC of `name` lower-cased unit by unit.
std::uint64_t FoldedNameCrc(std::u16string_view name);

bool EqualNamesNoCase(std::u16string_view a, std::u16string_view b);

// True when `name` begins with `prefix`, compared without case.
bool StartsWithNoCase(std::u16string_view name, std::u16string_view prefix);

// True when `needle` occurs in `text`, compared without case.
bool ContainsNoCase(std::u16string_view text, std::u16string_view needle);

// The folded form of a lookup key, on the stack when it is short.
class FoldedLookupKey {
 public:
  explicit FoldedLookupKey(std::u16string_view name);
  FoldedLookupKey(const FoldedLookupKey&) = delete;
  FoldedLookupKey& operator=(const FoldedLookupKey&) = delete;

  std::u16string_view view() const { return view_; }

 private:
  static constexpr std::size_t kInlineUnits = 128;
  std::array<char16_t, kInlineUnits> inline_units_;
  std::u16string long_units_;
  std::u16string_view view_;
};

// Hash of a folded key (map keys are folded names); a map may be asked
// with a view of one.
struct FoldedKeyHash {
  using is_transparent = void;
  std::size_t operator()(std::u16string_view folded) const { return static_cast<std::size_t>(FoldedKeyCrc(folded)); }
};

}  // namespace vantorel
