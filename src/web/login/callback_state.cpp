/*
 * Packs the address a browser returns to after login into one text that survives a trip through a
 * URL, and unpacks it again. Encoding splits the address at "?", encodes both halves separately
 * and joins them with "."; decoding cuts at the first "." and checks each half before decoding it.
 * One bad half rejects the whole state, so a caller never gets a path with its query lost.
 */
#include "web/login/callback_state.h"

#include <memory>

#include "foundation/encoding/base64.h"
#include "web/login/login_tokens.h"

namespace vantorel {
namespace {

bool IsUrlBase64(std::string_view text) {
  for (const char c : text) {
    const bool letter =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!letter) return false;
  }
  // A single character left over encodes no byte.
  return text.size() % 4 != 1;
}

std::optional<std::string> DecodePart(std::string_view part) {
  if (part.empty()) return std::string();
  if (!IsUrlBase64(part)) return std::nullopt;
  // Rounded up with slack: 3 characters hold 2 bytes and get room for 5.
  const std::size_t capacity = part.size() * 3 / 4 + 3;
  std::string out(capacity, '\0');
  const int64_t length = NSquemot::Base64Decode(part.data(), static_cast<int64_t>(part.size()), out.data(),
                                                static_cast<int64_t>(capacity), true);
  if (length <= 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace

std::string EncodeCallbackState(std::string_view path, std::optional<std::string_view> query) {
  std::string state = Base64UrlEncode(path.data(), path.size(), nullptr);
  if (query) {
    state.push_back('.');
    state += Base64UrlEncode(query->data(), query->size(), nullptr);
  }
  return state;
}

std::string EncodeCallbackStateOf(std::string_view address) {
  if (address.empty()) return "-";
  const std::size_t mark = address.find('?');
  if (mark == std::string_view::npos) return EncodeCallbackState(address, std::nullopt);
  // Only the first "?" splits: "a?b?c" gives path "a" and query "b?c", while "a?" keeps an empty
  // query, distinct from none.
  return EncodeCallbackState(address.substr(0, mark), address.substr(mark + 1));
}

std::optional<ReturnAddress> DecodeCallbackState(std::string_view state) {
  if (state.empty() || state == "-") return std::nullopt;
  const std::size_t dot = state.find('.');
  ReturnAddress address;
  std::optional<std::string> path = DecodePart(state.substr(0, dot));
  if (!path) return std::nullopt;
  address.path = std::move(*path);
  if (dot != std::string_view::npos) {
    // A second "." lands in this part and fails the alphabet check.
    std::optional<std::string> query = DecodePart(state.substr(dot + 1));
    if (!query) return std::nullopt;
    address.query = std::move(*query);
  }
  return address;
}

}  // namespace vantorel
