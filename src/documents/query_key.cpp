/*
 * Feeds the fields one by one into a running CRC-64, so struct padding stays out and equal keys
 * hash alike.
 */
#include "documents/query_key.h"

#include <cstddef>

#include "foundation/crypto/crc64.h"

namespace vantorel {

uint64_t QueryKey::Hash() const {
  uint64_t state = ~uint64_t{0};
  (void)NSquemot::Crc64(state, &caller, sizeof caller);
  (void)NSquemot::Crc64(state, &role, sizeof role);
  (void)NSquemot::Crc64(state, text.data(), static_cast<std::ptrdiff_t>(text.size() * sizeof(char16_t)));
  return ~state;
}

}  // namespace vantorel
