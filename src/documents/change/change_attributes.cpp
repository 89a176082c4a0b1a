/*
 * Reads flags and keys out of change XML by plain character tests, without trimming the text
 * first.
 */
#include "documents/change/change_attributes.h"

#include <limits>

namespace vantorel {

bool IsChangeFlagSet(const QDomElement& element, const QString& name) {
  const QString value = element.attribute(name);
  if (value.size() != 4) return false;
  static constexpr char16_t kTrue[] = u"true";
  for (int i = 0; i < 4; ++i) {
    char16_t c = value.at(i).unicode();
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + (u'a' - u'A'));
    if (c != kTrue[i]) return false;
  }
  return true;
}

std::optional<std::int64_t> ParseChangeKey(QStringView text) {
  qsizetype at = 0;
  const bool negative = !text.isEmpty() && text[0] == u'-';
  if (negative) at = 1;
  if (at == text.size()) return std::nullopt;
  // Accumulated as a negative number, whose range holds the lowest value.
  std::int64_t value = 0;
  constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
  for (; at < text.size(); ++at) {
    const char16_t c = text[at].unicode();
    if (c < u'0' || c > u'9') return std::nullopt;
    const int digit = c - u'0';
    // Division truncates towards zero, which makes this bound exact: at -922337203685477580 a
    // digit 8 passes and gives the lowest value, while a digit 9 moves the bound to
    // -922337203685477579 and is refused before the multiplication can overflow.
    if (value < (kLowest + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // 9223372036854775808 without a sign ends up here; it has no positive counterpart, so negating
  // it would overflow.
  if (value == kLowest) return std::nullopt;
  return -value;
}

}  // namespace vantorel
