/*
 * Walks the length-prefixed lists in two extension bodies and hands back views into the caller's
 * bytes, copying nothing, so the body must outlive the result. ReadAlpnProtocols checks a whole
 * list and returns it in wire form, which AlpnListOffers then searches.
 */
#include "foundation/tls/client_hello_fields.h"

#include <cstdint>

namespace NSquemot {
namespace {

constexpr unsigned char kHostNameType = 0;
constexpr std::size_t kMaxHostNameLength = 255;

// Big-endian; the caller must have made sure that two bytes are there.
std::size_t ReadLength16(const unsigned char* bytes) {
  return (static_cast<std::size_t>(bytes[0]) << 8) | static_cast<std::size_t>(bytes[1]);
}

}  // namespace

std::string_view ReadServerName(const unsigned char* body, std::size_t length) {
  if (body == nullptr || length < 2) return {};
  const std::size_t list_length = ReadLength16(body);
  // The list must fill the body exactly, so missing and trailing bytes are both refused.
  if (list_length != length - 2) return {};
  std::size_t position = 2;
  // An entry starts with one type byte and two length bytes.
  while (position + 3 <= length) {
    const unsigned char type = body[position];
    const std::size_t name_length = ReadLength16(body + position + 1);
    position += 3;
    // `position` is at most `length` here, so the subtraction cannot wrap, whereas adding the
    // lengths first would need its own check.
    if (name_length > length - position) return {};
    if (type == kHostNameType) {
      const std::string_view name(reinterpret_cast<const char*>(body + position), name_length);
      if (name.empty() || name.size() > kMaxHostNameLength || name.find('\0') != std::string_view::npos) return {};
      return name;
    }
    position += name_length;
  }
  return {};
}

std::string_view ReadAlpnProtocols(const unsigned char* body, std::size_t length) {
  if (body == nullptr || length < 2) return {};
  const std::size_t list_length = ReadLength16(body);
  if (list_length != length - 2 || list_length == 0) return {};
  // Every entry must be whole and non-empty, as RFC 7301 asks.
  std::size_t position = 2;
  while (position < length) {
    // One length byte precedes the name: for "h2" it is 2, and the walk moves on by 3.
    const std::size_t entry_length = body[position];
    if (entry_length == 0 || entry_length > length - position - 1) return {};
    position += 1 + entry_length;
  }
  return {reinterpret_cast<const char*>(body + 2), list_length};
}

bool AlpnListOffers(std::string_view protocols, std::string_view protocol) {
  std::size_t position = 0;
  while (position < protocols.size()) {
    const std::size_t entry_length = static_cast<unsigned char>(protocols[position]);
    // Checks the bounds again, so a list from another source ends the search instead of being read
    // past its end.
    if (entry_length > protocols.size() - position - 1) return false;
    if (protocols.substr(position + 1, entry_length) == protocol) return true;
    position += 1 + entry_length;
  }
  return false;
}

}  // namespace NSquemot
