// The return state of an outside login over any text: a state that decodes
// encodes back to itself (the decoder accepts one spelling of each address),
// and every address encodes to a state that decodes to it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_expect.h"
#include "web/login/callback_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy: a read past the end shows under AddressSanitizer.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<vantorel::ReturnAddress> address = vantorel::DecodeCallbackState(text);
  if (address) {
    const std::optional<std::string_view> query =
        address->query ? std::optional<std::string_view>(*address->query) : std::nullopt;
    const std::string again = vantorel::EncodeCallbackState(address->path, query);
    const std::optional<vantorel::ReturnAddress> twice = vantorel::DecodeCallbackState(again);
    Expect(twice.has_value(), "an encoded state does not decode");
    Expect(twice->path == address->path && twice->query == address->query, "a state does not round-trip");
  }
  // The text as a "path?query" address.
  const std::string state = vantorel::EncodeCallbackStateOf(text);
  const std::optional<vantorel::ReturnAddress> back = vantorel::DecodeCallbackState(state);
  Expect(text.empty() == !back.has_value(), "an address's state does not decode");
  if (back) {
    const std::string joined = back->query ? back->path + "?" + *back->query : back->path;
    Expect(joined == text, "an address does not come back");
  }
  return 0;
}
