#pragma once
// Parameters read from the "p-" attributes of a request's first tag: UTF-16
// name to UTF-16 value, names compared exactly.
#include <functional>
#include <string>
#include <unordered_map>

#include "foundation/crypto/string_key_hash.h"

namespace NSquemot {

using ParamAttributeMap = std::unordered_map<std::u16string, std::u16string, Crc64KeyHash, std::equal_to<>>;

}  // namespace NSquemot
