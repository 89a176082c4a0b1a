#pragma once
// The "state" an outside login carries to the provider and back: where the
// browser returns once signed in. It is the URL-safe Base64 (no padding) of
// the return path, then, when the address has a query, "." and that of the
// query. "." lies outside the Base64 alphabet, so neither part can hold it;
// "-" alone means no return address.
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

struct ReturnAddress {
  std::string path;                  // raw, without the leading "/"
  std::optional<std::string> query;  // raw, without the "?"
};

// The state of `path` and `query` (none: the address has no query).
std::string EncodeCallbackState(std::string_view path, std::optional<std::string_view> query);
// The state of a "path?query" text, split at its first "?"; "-" for an
// empty text.
std::string EncodeCallbackStateOf(std::string_view address);
// The return address of a state; none for "-" and for a state that does
// not decode (it then counts as absent).
std::optional<ReturnAddress> DecodeCallbackState(std::string_view state);

}  // namespace vantorel
