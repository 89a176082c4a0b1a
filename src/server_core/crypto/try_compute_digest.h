#pragma once
// The digest call of the performance test: ComputeDigest with its length
// handed back and an answer that says whether a digest was made.
#include <cstddef>
#include <cstdint>

#include "foundation/crypto/digest.h"

namespace vantorel {

// Digests `length` bytes of `data` of the kind `kind` into `out` (room for
// NSquemot::DigestSize(kind) bytes); writes the digest's length to
// `out_length` when given. True when the length is not 0.
[[nodiscard]] bool TryComputeDigest(NSquemot::DigestType kind, const void* data, std::ptrdiff_t length,
                                    unsigned char* out, std::size_t* out_length);

}  // namespace vantorel
