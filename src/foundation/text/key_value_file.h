#pragma once
// Reader of small key=value text files into a case-insensitive map.
#include <string>
#include <unordered_map>

#include "foundation/crypto/string_key_hash.h"

namespace NSquemot {

// Keys hash with the case-insensitive 64-bit CRC and compare ignoring case.
using KeyValueMap = std::unordered_map<std::string, std::string, Crc64NoCaseKeyHash, NoCaseKeyEqual>;

// For each line: cut at the first "#", trim ASCII white space, skip it when
// empty or without "="; the key is the text before the first "=" (trailing
// white space removed), the value the text after it (leading white space
// removed). The first occurrence of a key stays. False only when the file
// cannot be opened.
[[nodiscard]] bool ReadKeyValueFile(const char* path, KeyValueMap& map);

}  // namespace NSquemot
