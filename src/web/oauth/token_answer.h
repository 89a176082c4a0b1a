#pragma once
// The JSON bodies of the token endpoint, written without blanks.
#include <string>
#include <string_view>

namespace vantorel {

class OAuthIssuedToken;

// {"error":"<code>"}
std::string TokenErrorJson(std::string_view code);
// The token's members in this order: access_token, token_type ("Bearer"),
// expires_in (the lifetime in seconds, a number), scope (the scopes joined
// by one blank), refresh_token (only when the token has one); then, with a
// filled user-information template (not empty), a comma and the template
// before the closing brace.
std::string TokenJson(const OAuthIssuedToken& token, std::string_view user_info);

}  // namespace vantorel
