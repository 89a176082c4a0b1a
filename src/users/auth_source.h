#pragma once
// How a request's caller was authenticated: the source byte of its
// RequestContext.
#include <cstdint>

namespace vantorel {

inline constexpr uint8_t kAuthSourcePassword = 1;
inline constexpr uint8_t kAuthSourceLoginToken = 4;
inline constexpr uint8_t kAuthSourceBearer = 8;

}  // namespace vantorel
