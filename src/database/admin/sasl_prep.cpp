/*
 * Brings a password into the form from which SCRAM keys are derived, so that different encodings
 * of the same visible text give the same bytes. PrepareScramPassword passes pure ASCII straight
 * through and hands the rest to SaslPrep, which maps characters, normalizes, and then checks the
 * normalized result. When SaslPrep refuses, the password is used unprepared as UTF-8, so a refusal
 * there does not reach the caller.
 */
#include "database/admin/sasl_prep.h"

#include <QChar>
#include <QString>
#include <QVector>
#include <algorithm>
#include <utility>

#include "foundation/text/utf.h"

namespace vantorel {
namespace {

using Range = std::pair<char32_t, char32_t>;

// Non-ASCII spaces, mapped to a blank.
constexpr Range kNonAsciiSpaces[] = {{0x00A0, 0x00A0}, {0x1680, 0x1680}, {0x2000, 0x200B},
                                     {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}};

// Characters commonly mapped to nothing.
constexpr Range kMappedToNothing[] = {{0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x1806, 0x1806}, {0x180B, 0x180D},
                                      {0x200B, 0x200D}, {0x2060, 0x2060}, {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}};

// Code points a prepared password may not hold: controls, private use,
// non-characters, surrogates, characters that change display or are
// deprecated, and tags.
constexpr Range kProhibited[] = {{0x0000, 0x001F},   {0x007F, 0x009F},   {0x0340, 0x0341},   {0x06DD, 0x06DD},
                                 {0x070F, 0x070F},   {0x180E, 0x180E},   {0x200C, 0x200F},   {0x2028, 0x202E},
                                 {0x2060, 0x2063},   {0x206A, 0x206F},   {0x2FF0, 0x2FFB},   {0xD800, 0xF8FF},
                                 {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFF},   {0x1D173, 0x1D17A},
                                 {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF}};

bool InRanges(char32_t c, const Range* begin, const Range* end) {
  return std::any_of(begin, end, [c](const Range& r) { return c >= r.first && c <= r.second; });
}

template <size_t N>
bool In(char32_t c, const Range (&ranges)[N]) {
  return InRanges(c, ranges, ranges + N);
}

// Catches the last two code points of every plane: 0x1FFFE and 0x1FFFF both leave 0xFFFE under the
// mask, while 0x1FFFD leaves 0xFFFC.
bool IsNonCharacter(char32_t c) { return (c & 0xFFFE) == 0xFFFE; }

// SASLprep of a password that holds more than ASCII; false when the result
// would hold a prohibited or (in Unicode 3.2) unassigned character, or breaks
// the bidirectional rule.
bool SaslPrep(std::u16string_view password, std::string& prepared) {
  const QString input = QString::fromUtf16(password.data(), static_cast<int>(password.size()));
  QVector<uint> mapped;
  for (uint c : input.toUcs4()) {
    // The order matters for U+200B, which stands in both tables: tested as a space first, it
    // becomes a blank instead of vanishing.
    if (In(c, kNonAsciiSpaces)) {
      mapped.push_back(u' ');
    } else if (!In(c, kMappedToNothing)) {
      mapped.push_back(c);
    }
  }
  // A password made only of dropped characters, such as soft hyphens, has nothing left to prepare;
  // front() and back() below also rely on a non-empty text.
  if (mapped.isEmpty()) return false;
  // Compatibility normalization can replace characters, for instance the Roman numeral U+2168 by
  // the letters IX, so the checks below run on its result and not on the input.
  const QVector<uint> normalized = QString::fromUcs4(mapped.data(), mapped.size())
                                       .normalized(QString::NormalizationForm_KC, QChar::Unicode_3_2)
                                       .toUcs4();
  bool right_to_left = false;
  bool left_to_right = false;
  for (uint c : normalized) {
    if (In(c, kProhibited) || In(c, kNonAsciiSpaces) || IsNonCharacter(c)) return false;
    const QChar::UnicodeVersion version = QChar::unicodeVersion(c);
    // Unassigned needs its own test, because its enum value sorts below every real version and
    // would pass the comparison.
    if (version == QChar::Unicode_Unassigned || version > QChar::Unicode_3_2) return false;
    const QChar::Direction direction = QChar::direction(c);
    if (direction == QChar::DirR || direction == QChar::DirAL) right_to_left = true;
    if (direction == QChar::DirL) left_to_right = true;
  }
  // Text with a right-to-left character may hold no left-to-right one and must begin and end
  // right-to-left. U+0627 followed by the digit 1 fails on its last character; with U+0628 added
  // after the digit it passes.
  if (right_to_left) {
    auto is_rtl = [](uint c) { return QChar::direction(c) == QChar::DirR || QChar::direction(c) == QChar::DirAL; };
    if (left_to_right || !is_rtl(normalized.front()) || !is_rtl(normalized.back())) return false;
  }
  prepared = QString::fromUcs4(normalized.data(), normalized.size()).toStdString();
  return true;
}

}  // namespace

std::string PrepareScramPassword(std::u16string_view password) {
  // An empty password counts as ASCII here and comes back empty, without entering SaslPrep.
  const bool ascii = std::all_of(password.begin(), password.end(), [](char16_t c) { return c < 0x80; });
  std::string prepared;
  if (ascii || !SaslPrep(password, prepared)) prepared = NSquemot::ToUtf8(password);
  return prepared;
}

}  // namespace vantorel
