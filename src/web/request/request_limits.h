#pragma once
// The bounds of one request as it arrives. A head larger than the worker's
// head buffer is refused however it was split into reads, and a body is
// accepted up to the body limit. Tests lower them through RequestLimits.
#include <cstdint>

namespace vantorel {

inline constexpr uint32_t kRequestHeadLimit = 32768;
inline constexpr uint64_t kRequestBodyLimit = 104857600;
// Element nesting an actions request body may reach before it is refused.
inline constexpr int kActionsXmlDepthLimit = 256;

struct RequestLimits {
  uint32_t head = kRequestHeadLimit;
  uint64_t body = kRequestBodyLimit;
};

}  // namespace vantorel
