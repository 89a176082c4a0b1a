#pragma once
// The name maps of the schema snapshot. Keys are views into the row sets'
// name arrays (nothing is copied) and compare exactly. A name key hashes as
// every string-keyed map does (CRC-64 over the UTF-16 bytes from an all-ones
// state, not complemented); a pair key runs one state over the first name and
// then the second and complements the result.
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "foundation/crypto/string_key_hash.h"

namespace vantorel {

struct SchemaNamePair {
  std::u16string_view first;
  std::u16string_view second;
  bool operator==(const SchemaNamePair&) const = default;
};

struct SchemaNamePairHash {
  std::size_t operator()(const SchemaNamePair& key) const;
};

using SchemaNameMap = std::unordered_map<std::u16string_view, uint32_t, NSquemot::Crc64KeyHash, std::equal_to<>>;
using SchemaPairMap = std::unordered_map<SchemaNamePair, uint32_t, SchemaNamePairHash>;

}  // namespace vantorel
