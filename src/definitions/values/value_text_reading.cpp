#include "definitions/values/value_text_reading.h"

#include <array>
#include <charconv>
#include <limits>
#include <system_error>

namespace vantorel {
namespace {

// The longest number text a double is read from; a longer one is refused
// rather than read in part.
constexpr std::size_t kMaxDoubleLength = 512;

}  // namespace

ValueTextScanner::Read ValueTextScanner::Double(double& value) {
  std::size_t at = SkipBlanks();
  if (at < text_.size() && text_[at] == u'+') {
    // from_chars takes a minus sign only; a plus sign before another sign is
    // no number.
    ++at;
    if (at < text_.size() && text_[at] == u'-') return Read::kMissing;
  }
  // Only the first `length` characters are ever read: clearing the rest would
  // cost more than reading a short number.
  std::array<char, kMaxDoubleLength> characters;  // NOLINT(cppcoreguidelines-pro-type-member-init)
  std::size_t length = 0;
  while (at + length < text_.size() && text_[at + length] < 0x80) {
    if (length == characters.size()) return Read::kOutOfRange;
    characters[length] = static_cast<char>(text_[at + length]);
    ++length;
  }
  const auto [stop, error] =
      std::from_chars(characters.data(), characters.data() + length, value, std::chars_format::general);
  if (error == std::errc::invalid_argument) return Read::kMissing;
  position_ = at + static_cast<std::size_t>(stop - characters.data());
  return error == std::errc() ? Read::kRead : Read::kOutOfRange;
}

}  // namespace vantorel
