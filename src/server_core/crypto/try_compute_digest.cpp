/*
 * Passes its arguments to ComputeDigest in that function's order and turns the returned length
 * into a yes or no.
 */
#include "server_core/crypto/try_compute_digest.h"

namespace vantorel {

bool TryComputeDigest(NSquemot::DigestType kind, const void* data, std::ptrdiff_t length, unsigned char* out,
                      std::size_t* out_length) {
  const std::size_t size = NSquemot::ComputeDigest(data, length, out, kind);
  if (out_length != nullptr) *out_length = size;
  return size != 0;
}

}  // namespace vantorel
