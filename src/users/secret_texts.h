#pragma once
// Outside texts on their way into a log: secrets masked, control characters
// replaced and the length bounded, so that a provider's answer or a request
// line can be logged without leaking a token or forging a log line.
#include <cstddef>
#include <string>
#include <string_view>

namespace vantorel {

// The longest outside text a log line carries.
inline constexpr std::size_t kMostLoggedOutsideText = 2047;

// The values of password, psw, pwd, client_secret, code, code_verifier,
// refresh_token, access_token and id_token in an url-encoded text, in XML
// attributes and in JSON members of those names, written "***".
std::string MaskSecrets(std::string_view text);

// The text with secrets masked, every control character (TAB included) as
// "?" and cut to kMostLoggedOutsideText bytes.
std::string LoggableOutsideText(std::string_view text);

}  // namespace vantorel
