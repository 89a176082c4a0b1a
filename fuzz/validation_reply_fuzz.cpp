// The outside token service's reply over any text: it is read or refused
// without a fault, and what it yields stays within its bounds.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_expect.h"
#include "web/login/validation_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy: a read past the end shows under AddressSanitizer.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<vantorel::ValidationReply> reply = vantorel::ReadValidationReply(text);
  if (!reply) return 0;
  for (const std::string& scope : reply->scopes) {
    Expect(!scope.empty() && scope.size() <= vantorel::kScopeNameLimit, "a scope name out of bounds");
  }
  constexpr int64_t kNow = 1'700'000'000;
  const vantorel::TokenWindow window = vantorel::ValidationWindow(*reply, kNow);
  Expect(window.start <= kNow && window.start + window.validity >= kNow, "the window does not hold now");
  return 0;
}
