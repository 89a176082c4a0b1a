/*
 * Finds "KEY: value" entries in an option text and turns their values into a switch, a number or a
 * string. The three readers share FindOptionValue, which compares bytes exactly, so callers pass
 * the upper-cased copy and upper-case keys. Text values are cut from the original at the position
 * found in the copy, which keeps their case.
 */
#include "sms/provider/sms_option_text.h"

namespace vantorel {
namespace {

bool IsOptionKeyCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsOptionBlank(char c) { return c == ' ' || c == '\t'; }

// Visible: not a blank, not a control character; bytes of UTF-8 sequences
// count as visible.
bool IsOptionVisible(char c) { return static_cast<unsigned char>(c) > 0x20 && c != 0x7F; }

}  // namespace

std::string UpperCasedOptionText(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::optional<size_t> FindOptionValue(std::string_view upper, std::string_view key) {
  for (size_t at = upper.find(key); at != std::string_view::npos; at = upper.find(key, at + 1)) {
    if (at != 0 && IsOptionKeyCharacter(upper[at - 1])) continue;  // the tail of a longer key
    size_t value = at + key.size();
    while (value < upper.size() && IsOptionBlank(upper[value])) ++value;
    // May equal upper.size() when nothing follows the key, so readers check the bound before they
    // look at a character.
    return value;
  }
  return std::nullopt;
}

bool ReadOptionSwitch(std::string_view upper, std::string_view key, std::string_view keep, bool current) {
  const std::optional<size_t> value = FindOptionValue(upper, key);
  if (!value) return current;
  // A key with no value gives an empty rest, which does not begin with "FALSE" and therefore flips
  // the switch.
  return upper.substr(*value).starts_with(keep) ? current : !current;
}

std::optional<int64_t> ReadOptionNumber(std::string_view upper, std::string_view key) {
  const std::optional<size_t> value = FindOptionValue(upper, key);
  if (!value) return std::nullopt;
  size_t at = *value;
  bool negative = false;
  if (at < upper.size() && (upper[at] == '+' || upper[at] == '-')) negative = upper[at++] == '-';
  uint64_t number = 0;
  const size_t first_digit = at;
  for (; at < upper.size() && upper[at] >= '0' && upper[at] <= '9'; ++at) {
    number = number * 10 + static_cast<uint64_t>(upper[at] - '0');
  }
  if (at == first_digit) return std::nullopt;
  // Negating in unsigned arithmetic avoids signed overflow: "-5" becomes 2^64 - 5, which converts
  // to -5.
  return static_cast<int64_t>(negative ? ~number + 1 : number);
}

std::optional<std::string> ReadOptionText(std::string_view text, std::string_view upper, std::string_view key) {
  const std::optional<size_t> value = FindOptionValue(upper, key);
  if (!value || *value > text.size()) return std::nullopt;
  const std::string_view rest = text.substr(*value);
  if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) {
    const size_t close = rest.find(rest.front(), 1);
    // For "ab" in quotes the partner is at index 3, so two characters are taken; an empty pair of
    // quotes gives an empty string, not nullopt.
    if (close != std::string_view::npos) return std::string(rest.substr(1, close - 1));
  }
  size_t end = 0;
  while (end < rest.size() && IsOptionVisible(rest[end])) ++end;
  return std::string(rest.substr(0, end));
}

}  // namespace vantorel
