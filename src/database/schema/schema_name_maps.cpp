/*
 * Hashes a name pair for SchemaPairMap; pairs that join to the same text, as ab+c and a+bc,
 * collide and only equality separates them.
 */
#include "database/schema/schema_name_maps.h"

#include "foundation/crypto/crc64.h"

namespace vantorel {

std::size_t SchemaNamePairHash::operator()(const SchemaNamePair& key) const {
  uint64_t state = NSquemot::kCrc64Start;
  NSquemot::Crc64(state, key.first.data(), static_cast<std::ptrdiff_t>(2 * key.first.size()));
  NSquemot::Crc64(state, key.second.data(), static_cast<std::ptrdiff_t>(2 * key.second.size()));
  return ~state;
}

}  // namespace vantorel
