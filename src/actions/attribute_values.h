#pragma once
// Attribute values of action elements read the one way every branch reads
// them: numbers with std::from_chars over the whole text (a sign, digits,
// nothing else), never by the process locale.
#include <QDomElement>
#include <QString>
#include <array>
#include <charconv>
#include <optional>
#include <type_traits>

namespace vantorel {

// The number the whole of `text` is; none for an empty text, a character
// other than the digits and a leading minus (for signed types), or a value
// out of the type's range.
template <typename Number>
std::optional<Number> ReadNumber(const QString& text) {
  static_assert(std::is_integral_v<Number>);
  // The longest decimal text of a 64-bit number with its sign.
  std::array<char, 21> ascii{};
  if (text.isEmpty() || static_cast<std::size_t>(text.size()) > ascii.size()) return std::nullopt;
  for (int i = 0; i < text.size(); ++i) {
    const char16_t unit = text.at(i).unicode();
    if (unit > 0x7F) return std::nullopt;
    ascii[static_cast<std::size_t>(i)] = static_cast<char>(unit);
  }
  const char* end = ascii.data() + text.size();
  Number value{};
  const auto [stop, error] = std::from_chars(ascii.data(), end, value, 10);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

template <typename Number>
std::optional<Number> ReadNumberAttribute(const QDomElement& element, const QString& name) {
  return ReadNumber<Number>(element.attribute(name));
}

// Whether the attribute is exactly "true".
inline bool IsTrueAttribute(const QDomElement& element, const QString& name) {
  return element.attribute(name) == QStringLiteral("true");
}

}  // namespace vantorel
