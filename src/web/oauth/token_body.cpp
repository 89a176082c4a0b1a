#include "web/oauth/token_body.h"

#include <array>
#include <utility>

#include "foundation/encoding/hex_encoding.h"

namespace vantorel {
namespace {

using Field = std::optional<std::string> TokenBody::*;

constexpr std::array<std::pair<std::string_view, Field>, 10> kFields = {{
    {"grant_type", &TokenBody::grant_type},
    {"client_id", &TokenBody::client_id},
    {"client_secret", &TokenBody::client_secret},
    {"username", &TokenBody::username},
    {"password", &TokenBody::password},
    {"redirect_uri", &TokenBody::redirect_uri},
    {"code", &TokenBody::code},
    {"code_verifier", &TokenBody::code_verifier},
    {"refresh_token", &TokenBody::refresh_token},
    {"scope", &TokenBody::scope},
}};

}  // namespace

bool DecodeFormValue(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c != '%') {
      out.push_back(c);
    } else {
      if (i + 2 >= text.size()) return false;
      const int high = NSquemot::HexDigitValue(static_cast<unsigned char>(text[i + 1]));
      const int low = NSquemot::HexDigitValue(static_cast<unsigned char>(text[i + 2]));
      if (high < 0 || low < 0) return false;
      out.push_back(static_cast<char>(high << 4 | low));
      i += 2;
    }
  }
  return true;
}

bool ReadTokenBody(std::string_view body, TokenBody& out) {
  std::string name;
  std::string value;
  while (!body.empty()) {
    const std::size_t ampersand = body.find('&');
    const std::string_view pair = body.substr(0, ampersand);
    body = ampersand == std::string_view::npos ? std::string_view() : body.substr(ampersand + 1);
    const std::size_t equals = pair.find('=');
    const std::string_view raw_name = pair.substr(0, equals);
    const std::string_view raw_value = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    if (raw_name.size() > kMaxTokenValueBytes || raw_value.size() > kMaxTokenValueBytes) return false;
    if (!DecodeFormValue(raw_name, name) || !DecodeFormValue(raw_value, value)) return false;
    // Text without "=" carries no value the endpoint reads.
    if (equals == std::string_view::npos) continue;
    for (const auto& [known, field] : kFields) {
      if (name != known) continue;
      if (!(out.*field)) out.*field = value;
      break;
    }
  }
  return true;
}

}  // namespace vantorel
