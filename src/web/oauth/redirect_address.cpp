/*
 * Decides whether two addresses share scheme, host and port, and builds the address that carries a
 * code or an error back to a client. ReadOrigin brings both sides to one form before they are
 * compared: lower case, no user part, default ports filled in. An address it cannot read matches
 * nothing, not even itself.
 */
#include "web/oauth/redirect_address.h"

#include <optional>

#include "foundation/encoding/percent_encoding.h"

namespace vantorel {
namespace {

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
};

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    // Only ASCII letters change, independent of the locale; other bytes stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::optional<Origin> ReadOrigin(std::string_view address) {
  const std::size_t separator = address.find("://");
  if (separator == std::string_view::npos || separator == 0) return std::nullopt;
  Origin origin;
  origin.scheme = Lower(address.substr(0, separator));
  std::string_view authority = address.substr(separator + 3);
  // The authority ends at the first of these characters, so an "@" or ":" in the path or query
  // cannot be taken for a part of it.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // Browsers read a backslash in web addresses as a slash, so they could go to another host than
  // the one read here.
  if (authority.find('\\') != std::string_view::npos) return std::nullopt;
  // Everything up to the last "@" is the user part, not the host.
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  // A bracketed IPv6 literal keeps its colons.
  const std::size_t bracket = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  std::string_view host = authority;
  // A colon starts the port only behind the bracket: "[a:b]:81" gives the host "[a:b]" and the
  // port "81", while "[a:b]" alone has no port.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    origin.port = std::string(authority.substr(colon + 1));
  }
  if (host.empty()) return std::nullopt;
  origin.host = Lower(host);
  // An https address without a port thus equals one with ":443". Other schemes keep an empty port,
  // which matches only another empty one.
  if (origin.port.empty()) {
    if (origin.scheme == "http") origin.port = "80";
    if (origin.scheme == "https") origin.port = "443";
  }
  return origin;
}

}  // namespace

bool SameOrigin(std::string_view a, std::string_view b) {
  const std::optional<Origin> first = ReadOrigin(a);
  const std::optional<Origin> second = ReadOrigin(b);
  return first && second && first->scheme == second->scheme && first->host == second->host &&
         first->port == second->port;
}

std::string AuthorizationLocation(std::string_view registered, std::string_view code, std::string_view error,
                                  const std::string_view* state) {
  std::string location(registered);
  if (!location.ends_with('?') && !location.ends_with('&')) {
    // An address that already has a query is continued with "&": "/cb?x=1" becomes "/cb?x=1&code="
    // and the code.
    location += location.find('?') != std::string::npos ? '&' : '?';
  }
  if (error.empty()) {
    location += "code=";
    location += code;
  } else {
    location += "&error=";
    location += error;
  }
  if (state != nullptr) {
    location += "&state=";
    const std::size_t start = location.size();
    // The first call has no output and only measures; the second writes into the space made by the
    // resize. The state comes from the request and is encoded so that an "&" in it cannot begin
    // another parameter.
    const int64_t length =
        NSquemot::UrlEncodeTo(state->data(), nullptr, static_cast<int64_t>(state->size()), NSquemot::kUrlUnreservedSet);
    location.resize(start + static_cast<std::size_t>(length));
    (void)NSquemot::UrlEncodeTo(state->data(), location.data() + start, static_cast<int64_t>(state->size()),
                                NSquemot::kUrlUnreservedSet);
  }
  return location;
}

}  // namespace vantorel
