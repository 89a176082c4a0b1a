#pragma once
// The answer of the service that validates an outside bearer token: which
// user the token stands for, from when and for how long, and its scopes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

// A token whose stated time does not hold now is valid this long from now.
inline constexpr uint16_t kFallbackTokenValidity = 600;
// Longest scope name taken over.
inline constexpr std::size_t kScopeNameLimit = 128;

struct ValidationReply {
  int64_t user_id = 0;
  uint16_t validity = 0;   // seconds
  int64_t valid_from = 0;  // seconds since 1970; 0 when not given
  std::vector<std::string> scopes;
};

// Reads the reply: the root element's attribute "user-pdk" (required),
// "validity" and "valid-from" (local time "Y-M-DTh:m:s.f"), and every
// "scope" element's attribute "name". None when the reply is no plain XML
// document or has no user id.
std::optional<ValidationReply> ReadValidationReply(std::string_view text);

struct TokenWindow {
  int64_t start = 0;
  uint16_t validity = 0;
};
// The time the token is valid: as the reply says when `now` lies inside it,
// else from now for the fallback validity.
TokenWindow ValidationWindow(const ValidationReply& reply, int64_t now);

}  // namespace vantorel
