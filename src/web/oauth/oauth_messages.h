#pragma once
// Message ids of the OAuth endpoints.
#include <cstdint>

namespace vantorel {

// A client id (or the address it came from) failed its secret check too
// often; further checks are refused for a while. Logged with the client id
// and the address, never the secret.
inline constexpr uint32_t kMsgClientSecretChecksLimited = 1000983;

}  // namespace vantorel
