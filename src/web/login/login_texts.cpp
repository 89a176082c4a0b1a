/*
 * Prepares request data for pages and log lines, and judges where a login request comes from. The
 * cross-site check trusts Sec-Fetch-Site first when it says "cross-site", and otherwise compares
 * the host names taken from the headers. The log text is built in one place, with the 401 variant
 * only adding its prefix.
 */
#include "web/login/login_texts.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "foundation/encoding/xml_escape.h"

namespace vantorel {
namespace {

// The host of an "scheme://host:port/..." address, lower-cased.
std::string HostOfAddress(std::string_view address) {
  const std::size_t scheme = address.find("://");
  if (scheme != std::string_view::npos) address.remove_prefix(scheme + 3);
  address = address.substr(0, address.find_first_of("/?#"));
  const std::size_t at = address.rfind('@');
  if (at != std::string_view::npos) address.remove_prefix(at + 1);
  std::string host;
  if (!address.empty() && address.front() == '[') {
    // An IPv6 host keeps its brackets, as its own colons would be mistaken for the port. Without a
    // "]", npos + 1 wraps to 0 and the host is empty.
    host = address.substr(0, address.find(']') + 1);
  } else {
    host = address.substr(0, address.find(':'));
  }
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

}  // namespace

std::string HtmlEscape(std::string_view text) {
  std::string out(text);
  return NSquemot::XmlEscape(out);
}

bool IsLoopbackAddress(uint32_t address) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
  // Network order puts the first octet first in memory on any machine, so all of 127.x.x.x
  // matches.
  return bytes[0] == 127;
}

bool IsCrossSiteLogin(const HttpRequest& request) {
  if (const char* fetch = request.Header("sec-fetch-site");
      fetch != nullptr && std::string_view(fetch) == "cross-site") {
    return true;
  }
  const char* from = request.Header("origin");
  if (from == nullptr) from = request.Header("referer");
  if (from == nullptr) return false;
  const char* host = request.Header("host");
  // A missing Host counts as cross-site, as does an Origin of "null", whose host reads as "null".
  return host == nullptr || HostOfAddress(from) != HostOfAddress(host);
}

std::string UnauthorisedRequestText(const HttpRequest& request) { return "401 " + ServiceRequestText(request); }

std::string ServiceRequestText(const HttpRequest& request) {
  std::string text = "GET: ";
  text.append(request.raw_path);
  text += "\nQUERY: ";
  text += MaskSecrets(request.raw_query);
  text += "\nHEADERS:\n";
  for (const HeaderField& field : request.headers) {
    text.append(field.name);
    text += ": ";
    // Header names are case-insensitive, so a lowered copy is compared while the log keeps the
    // spelling sent.
    std::string lower(field.name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Credentials and tokens stay out of the log.
    if (lower != "cookie" && lower != "authorization") text.append(field.value);
    text += '\n';
  }
  text += "DATA:\n";
  if (request.body != nullptr && request.content_length > 0) {
    text += MaskSecrets(std::string_view(request.body.get(), static_cast<std::size_t>(request.content_length)));
  }
  return text;
}

}  // namespace vantorel
