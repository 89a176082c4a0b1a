#pragma once
// The client credentials a token request sends as HTTP Basic: the client id
// and secret, each form-encoded before they were joined with ":" and
// Base64-encoded (as OAuth clients send them).
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel {

enum class BasicClient : uint8_t {
  kNone,     // no Basic credentials
  kRead,     // id (and secret, when a ":" follows it) read
  kInvalid,  // Basic credentials that do not decode
};

// Reads the value of an Authorization header (null: none). Another scheme
// counts as none. A missing ":" leaves `secret` empty and `has_secret`
// false.
BasicClient ReadBasicClient(const char* authorization, std::string& id, std::string& secret, bool& has_secret);

}  // namespace vantorel
