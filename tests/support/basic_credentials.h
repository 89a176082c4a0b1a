#pragma once
// The value of an Authorization header with Basic credentials.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/encoding/base64.h"

namespace vantorel::test_support {

// "Basic " and the Base64 of `pair` ("name:password").
inline std::string BasicCredentials(const std::string& pair) {
  std::string encoded(
      static_cast<std::size_t>(NSquemot::Base64EncodedLength(static_cast<int64_t>(pair.size()), false, 0, 0)), '\0');
  encoded.resize(static_cast<std::size_t>(NSquemot::Base64Encode(
      pair.data(), static_cast<int64_t>(pair.size()), encoded.data(), static_cast<int64_t>(encoded.size()), false, 0)));
  return "Basic " + encoded;
}

}  // namespace vantorel::test_support
