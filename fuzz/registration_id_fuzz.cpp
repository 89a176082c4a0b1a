// The registration id reader over any query: an id it answers is 32
// hexadecimal digits inside the query.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_expect.h"
#include "web/site/registration_id.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view query(reinterpret_cast<const char*>(data), size);
  std::string_view id;
  if (vantorel::ReadRegistrationId(query, id)) {
    Expect(id.size() == vantorel::kRegistrationIdLength, "an id of another length");
    Expect(id.data() >= query.data() && id.data() + id.size() <= query.data() + query.size(),
           "an id outside the query");
    for (const char c : id)
      Expect(std::isxdigit(static_cast<unsigned char>(c)) != 0, "a digit that is no hexadecimal digit");
  }
  return 0;
}
