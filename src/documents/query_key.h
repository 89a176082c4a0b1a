#pragma once
// The identity of one sql-query result: who asked (as the query action
// forms it), in which role, and the query text.
#include <cstddef>
#include <cstdint>
#include <string>

namespace vantorel {

struct QueryKey {
  uint64_t caller = 0;
  uint16_t role = 0;
  std::u16string text;

  bool operator==(const QueryKey&) const = default;
  // The CRC-64 from all ones over the caller's 8 bytes, the role's 2 bytes
  // and the text's UTF-16 bytes, complemented.
  uint64_t Hash() const;
};

struct QueryKeyHash {
  std::size_t operator()(const QueryKey& key) const { return static_cast<std::size_t>(key.Hash()); }
};

}  // namespace vantorel
