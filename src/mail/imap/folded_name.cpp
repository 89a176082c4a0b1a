/*
 * Lower-cases names one UTF-16 unit at a time and builds the hash, equality, prefix and substring
 * tests on that. Folding keeps the length, so names of different sizes can be refused at once.
 * Letters stored as surrogate pairs keep their case.
 */
#include "mail/imap/folded_name.h"

#include <QChar>
#include <algorithm>

#include "foundation/crypto/crc64.h"
#include "foundation/crypto/short_key_crc64.h"

namespace vantorel {
namespace {

// The units below this fold through a table built once from Qt's, which
// covers the Latin, Greek and Cyrillic letters of folder names.
constexpr char16_t kFoldTableUnits = 0x800;

const std::array<char16_t, kFoldTableUnits>& FoldTable() {
  // Filled on the first call; C++ makes that initialisation thread-safe, and later calls only
  // read.
  static const std::array<char16_t, kFoldTableUnits> kTable = [] {
    std::array<char16_t, kFoldTableUnits> table{};
    for (char16_t unit = 0; unit < kFoldTableUnits; ++unit) {
      table[unit] = static_cast<char16_t>(QChar::toLower(static_cast<ushort>(unit)));
    }
    return table;
  }();
  return kTable;
}

bool HasShortKeyCrc() {
  static const bool kSupported = NSquemot::ShortKeyCrc64Supported();
  return kSupported;
}

// Folds `count` units from `in` to `out` with the table fetched once.
void FoldUnits(const char16_t* in, std::size_t count, char16_t* out) {
  const std::array<char16_t, kFoldTableUnits>& table = FoldTable();
  for (std::size_t i = 0; i < count; ++i) {
    const char16_t unit = in[i];
    out[i] = unit < kFoldTableUnits ? table[unit] : static_cast<char16_t>(QChar::toLower(static_cast<ushort>(unit)));
  }
}

}  // namespace

char16_t FoldNameUnit(char16_t unit) {
  // ASCII needs no table: 'A' (0x41) plus 0x20 gives 'a' (0x61).
  if (unit < 0x80) return (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit + 0x20) : unit;
  if (unit < kFoldTableUnits) return FoldTable()[unit];
  return static_cast<char16_t>(QChar::toLower(static_cast<ushort>(unit)));
}

std::u16string FoldName(std::u16string_view name) {
  std::u16string folded(name.size(), u'\0');
  FoldUnits(name.data(), name.size(), folded.data());
  return folded;
}

std::uint64_t FoldedKeyCrc(std::u16string_view folded) {
  const std::size_t bytes = folded.size() * sizeof(char16_t);
  // The route depends only on the key's length and one process-wide answer, so equal keys hash
  // alike. "inbox" is 5 units, hence 10 bytes.
  if (bytes >= NSquemot::kShortKeyMinBytes && bytes <= NSquemot::kShortKeyMaxBytes && HasShortKeyCrc()) {
    return NSquemot::ShortKeyCrc64(folded.data(), bytes);
  }
  std::uint64_t state = NSquemot::kCrc64Start;
  return NSquemot::Crc64(state, folded.data(), static_cast<std::ptrdiff_t>(bytes));
}

// The temporary key lives until the full expression ends, so its view is still valid inside
// FoldedKeyCrc.
std::uint64_t FoldedNameCrc(std::u16string_view name) { return FoldedKeyCrc(FoldedLookupKey(name).view()); }

FoldedLookupKey::FoldedLookupKey(std::u16string_view name) {
  char16_t* out = inline_units_.data();
  // 128 units still fit inline, 129 go to the string. The view points into this object in the
  // inline case, which is why copying is deleted.
  if (name.size() > kInlineUnits) {
    long_units_.resize(name.size());
    out = long_units_.data();
  }
  FoldUnits(name.data(), name.size(), out);
  view_ = std::u16string_view(out, name.size());
}

bool EqualNamesNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folding is needed only where the units differ.
    if (a[i] != b[i] && FoldNameUnit(a[i]) != FoldNameUnit(b[i])) return false;
  }
  return true;
}

bool StartsWithNoCase(std::u16string_view name, std::u16string_view prefix) {
  return name.size() >= prefix.size() && EqualNamesNoCase(name.substr(0, prefix.size()), prefix);
}

bool ContainsNoCase(std::u16string_view text, std::u16string_view needle) {
  if (needle.size() > text.size()) return false;
  // An empty needle matches at position 0, even in an empty text.
  for (std::size_t at = 0; at + needle.size() <= text.size(); ++at) {
    if (EqualNamesNoCase(text.substr(at, needle.size()), needle)) return true;
  }
  return false;
}

}  // namespace vantorel
