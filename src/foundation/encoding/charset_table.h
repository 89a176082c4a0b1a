#pragma once
// The process-wide map from charset name to Windows code page.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "foundation/crypto/string_key_hash.h"

namespace NSquemot {

// Built on first use from a fixed list and never changed afterwards, so any
// thread reads it without a lock. Names compare ignoring ASCII case; when a
// name occurs twice in the list, its first code page stays.
class CharsetTable {
 public:
  static const CharsetTable& Get();

  // The code page of `name`, or 0 when the name is not in the table.
  uint32_t CodePage(std::string_view name) const;
  std::size_t size() const { return code_pages_.size(); }

 private:
  CharsetTable();

  std::unordered_map<std::string, uint32_t, Crc64NoCaseKeyHash, NoCaseKeyEqual> code_pages_;
};

// The Windows code page of a zero-terminated charset name; 0 when the name
// is unknown or null.
uint32_t CodePageFromCharset(const char* name);

}  // namespace NSquemot
