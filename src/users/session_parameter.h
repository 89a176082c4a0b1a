#pragma once
// The session id of a request that brings no session cookie, read from its
// body: the number after the first "session=" and the one character that
// follows it (the opening quote of an XML attribute value).
#include <cstddef>
#include <cstdint>

namespace vantorel {

// False when the text is absent or no decimal number follows.
[[nodiscard]] bool ParseSessionParameter(const char* bytes, std::size_t length, uint64_t& session_id);

}  // namespace vantorel
