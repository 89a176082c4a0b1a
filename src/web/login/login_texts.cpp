#include "web/login/login_texts.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "foundation/encoding/xml_escape.h"

namespace vantorel {
namespace {

constexpr std::array<std::string_view, 8> kSecretNames = {
    "password", "psw", "pwd", "client_secret", "code", "code_verifier", "refresh_token", "access_token",
};
constexpr std::string_view kMask = "***";

bool IsSecretName(std::string_view name) {
  for (const std::string_view secret : kSecretNames) {
    if (name.size() == secret.size() && std::equal(name.begin(), name.end(), secret.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
      return true;
    }
  }
  return false;
}

bool IsNameCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The host of an "scheme://host:port/..." address, lower-cased.
std::string HostOfAddress(std::string_view address) {
  const std::size_t scheme = address.find("://");
  if (scheme != std::string_view::npos) address.remove_prefix(scheme + 3);
  address = address.substr(0, address.find_first_of("/?#"));
  const std::size_t at = address.rfind('@');
  if (at != std::string_view::npos) address.remove_prefix(at + 1);
  std::string host;
  if (!address.empty() && address.front() == '[') {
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
  return host == nullptr || HostOfAddress(from) != HostOfAddress(host);
}

std::string MaskSecrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    // A name begins the text or follows a separator.
    const bool begins = at == 0 || !IsNameCharacter(text[at - 1]);
    if (!begins || !IsNameCharacter(text[at])) {
      out.push_back(text[at++]);
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && IsNameCharacter(text[end])) ++end;
    const std::string_view name = text.substr(at, end - at);
    out.append(name);
    at = end;
    if (!IsSecretName(name)) continue;
    if (at < text.size() && text[at] == '=') {
      out += '=';
      ++at;
      // An XML attribute: the quoted value.
      if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
        const char quote = text[at];
        const std::size_t close = text.find(quote, at + 1);
        out += quote;
        out += kMask;
        out += quote;
        at = close == std::string_view::npos ? text.size() : close + 1;
        continue;
      }
      while (at < text.size() && text[at] != '&' && text[at] != '\n' && text[at] != ' ') ++at;
      out += kMask;
      continue;
    }
    // A JSON member: "name" : "value" (or a bare value).
    if (at < text.size() && text[at] == '"') {
      std::size_t colon = at + 1;
      while (colon < text.size() && (text[colon] == ' ' || text[colon] == '\t')) ++colon;
      if (colon >= text.size() || text[colon] != ':') continue;
      std::size_t value = colon + 1;
      while (value < text.size() && (text[value] == ' ' || text[value] == '\t')) ++value;
      out.append(text.substr(at, value - at));
      at = value;
      if (at < text.size() && text[at] == '"') {
        std::size_t close = at + 1;
        while (close < text.size() && text[close] != '"') close += text[close] == '\\' ? 2 : 1;
        out += '"';
        out += kMask;
        out += '"';
        at = std::min(close + 1, text.size());
      } else {
        while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != '\n') ++at;
        out += kMask;
      }
    }
  }
  return out;
}

std::string UnauthorisedRequestText(const HttpRequest& request) {
  std::string text = "401 GET: ";
  text.append(request.raw_path);
  text += "\nQUERY: ";
  text += MaskSecrets(request.raw_query);
  text += "\nHEADERS:\n";
  for (const HeaderField& field : request.headers) {
    text.append(field.name);
    text += ": ";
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
