#pragma once
// Locale-independent ASCII classification shared by the text routines: only
// 'A'..'Z' and 'a'..'z' change case; white space is TAB, LF, VT, FF, CR and
// space. Bytes and units at or above 0x80 are never white space and never
// change case.
#include <string>
#include <string_view>

namespace NSquemot {

template <typename Unit>
constexpr bool IsAsciiSpace(Unit unit) {
  return unit == Unit(' ') || (unit >= Unit('\t') && unit <= Unit('\r'));
}

// A space or a tab: the blanks between the words of an HTTP header.
template <typename Unit>
constexpr bool IsAsciiBlank(Unit unit) {
  return unit == Unit(' ') || unit == Unit('\t');
}

template <typename Unit>
constexpr Unit ToLowerAscii(Unit unit) {
  return unit >= Unit('A') && unit <= Unit('Z') ? static_cast<Unit>(unit + ('a' - 'A')) : unit;
}

template <typename Unit>
constexpr Unit ToUpperAscii(Unit unit) {
  return unit >= Unit('a') && unit <= Unit('z') ? static_cast<Unit>(unit - ('a' - 'A')) : unit;
}

template <typename Unit>
constexpr bool IsAsciiDigit(Unit unit) {
  return unit >= Unit('0') && unit <= Unit('9');
}

// A copy of `text` with 'A'..'Z' lowered.
inline std::u16string LowerAsciiCopy(std::u16string_view text) {
  std::u16string lower(text);
  for (char16_t& unit : lower) unit = ToLowerAscii(unit);
  return lower;
}

}  // namespace NSquemot
