#pragma once
// The parameters of a token request, read from its url-encoded body: the
// body is split at "&" and each pair at its first "="; names and values are
// percent-decoded ("+" is a blank). A name the token endpoint reads may come
// once; names it does not read are skipped.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

// The longest value (and name) a token request may carry, decoded or not.
inline constexpr std::size_t kMaxTokenValueBytes = 4096;

struct TokenBody {
  std::optional<std::string> grant_type;
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> redirect_uri;
  std::optional<std::string> code;
  std::optional<std::string> code_verifier;
  std::optional<std::string> refresh_token;
  std::optional<std::string> scope;
};

// Reads `body` into `out` (which starts empty). False, with `out`
// unspecified, when a name or value is longer than kMaxTokenValueBytes,
// holds a "%" without two hex digits behind it, or a read name repeats.
[[nodiscard]] bool ReadTokenBody(std::string_view body, TokenBody& out);

// Percent-decodes `text` ("+" is a blank) into `out`; false for a "%"
// without two hex digits behind it.
[[nodiscard]] bool DecodeFormValue(std::string_view text, std::string& out);

}  // namespace vantorel
