/*
 * Finds a session id in a request body and writes session_id only on success.
 */
#include "users/session_parameter.h"

#include <charconv>
#include <string_view>

namespace vantorel {

bool ParseSessionParameter(const char* bytes, std::size_t length, uint64_t& session_id) {
  if (bytes == nullptr) return false;
  constexpr std::string_view kName = "session=";
  const std::string_view body(bytes, length);
  const std::size_t at = body.find(kName);
  if (at == std::string_view::npos) return false;
  // In session="42" the digits start at index 9, past the 8-character name and the quote;
  // from_chars stops at the closing quote.
  const std::size_t start = at + kName.size() + 1;
  if (start >= body.size()) return false;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(body.data() + start, body.data() + body.size(), value);
  if (error != std::errc()) return false;
  session_id = value;
  return true;
}

}  // namespace vantorel
