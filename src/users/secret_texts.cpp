/*
 * Copies a text while replacing the values of listed secret names with a fixed mask. MaskSecrets
 * walks the text once, cuts out each whole name and looks it up through IsMaskedSecretName; after
 * a hit, the character that follows picks the url-encoded, attribute or JSON form.
 * LoggableOutsideText runs that first, then cuts the length and replaces control characters.
 */
#include "users/secret_texts.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace vantorel {
namespace {

// Entries must be lower case, since the comparison folds only the text's side.
constexpr std::array<std::string_view, 9> kMaskedSecretNames = {
    "password", "psw", "pwd", "client_secret", "code", "code_verifier", "refresh_token", "access_token", "id_token",
};
constexpr std::string_view kSecretMask = "***";

bool IsMaskedSecretName(std::string_view name) {
  for (const std::string_view secret : kMaskedSecretNames) {
    if (name.size() == secret.size() && std::equal(name.begin(), name.end(), secret.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
      return true;
    }
  }
  return false;
}

bool IsSecretNameCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

}  // namespace

std::string MaskSecrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    // A name begins the text or follows a separator.
    const bool begins = at == 0 || !IsSecretNameCharacter(text[at - 1]);
    if (!begins || !IsSecretNameCharacter(text[at])) {
      out.push_back(text[at++]);
      continue;
    }
    // Taking the whole run keeps a longer name such as mycode or code2 from matching code.
    std::size_t end = at;
    while (end < text.size() && IsSecretNameCharacter(text[end])) ++end;
    const std::string_view name = text.substr(at, end - at);
    out.append(name);
    at = end;
    if (!IsMaskedSecretName(name)) continue;
    if (at < text.size() && text[at] == '=') {
      out += '=';
      ++at;
      // An XML attribute: the quoted value.
      if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
        const char quote = text[at];
        // Without a closing quote the rest of the text is dropped behind the mask.
        const std::size_t close = text.find(quote, at + 1);
        out += quote;
        out += kSecretMask;
        out += quote;
        at = close == std::string_view::npos ? text.size() : close + 1;
        continue;
      }
      while (at < text.size() && text[at] != '&' && text[at] != '\n' && text[at] != ' ') ++at;
      out += kSecretMask;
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
        // A backslash and the character after it are skipped together, so an escaped quote does
        // not end the value; a backslash at the very end puts close past the text, hence the min
        // below.
        std::size_t close = at + 1;
        while (close < text.size() && text[close] != '"') close += text[close] == '\\' ? 2 : 1;
        out += '"';
        out += kSecretMask;
        out += '"';
        at = std::min(close + 1, text.size());
      } else {
        while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != '\n') ++at;
        out += kSecretMask;
      }
    }
  }
  return out;
}

std::string LoggableOutsideText(std::string_view text) {
  std::string out = MaskSecrets(text);
  // An empty pwd= grows to pwd=***, so the length is cut after masking.
  if (out.size() > kMostLoggedOutsideText) out.resize(kMostLoggedOutsideText);
  for (char& c : out) {
    // As a signed char, a UTF-8 byte of 0x80 or more would be negative and count as below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return out;
}

}  // namespace vantorel
