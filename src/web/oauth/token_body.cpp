/*
 * Cuts a url-encoded body into pairs, decodes both halves and stores the known ones through a
 * table of member pointers. The first bad pair ends the reading, and fields stored before it stay
 * set.
 */
#include "web/oauth/token_body.h"

#include <array>
#include <utility>

#include "foundation/encoding/percent_encoding.h"

namespace vantorel {
namespace {

using Field = std::optional<std::string> TokenBody::*;

// A further parameter needs a member in TokenBody, a row here and a larger array size.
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
  out.assign(text);
  // Decodes inside the copy, which keeps its old size until the resize: "a%20b" goes from 5 bytes
  // to 3.
  const int64_t length = NSquemot::UrlDecodeInPlace(out.data(), static_cast<int64_t>(out.size()));
  // Each escape or byte gives one byte: only a bad escape leaves nothing of
  // a text that had something.
  if (length == 0 && !text.empty()) return false;
  out.resize(static_cast<std::size_t>(length));
  return true;
}

bool ReadTokenBody(std::string_view body, TokenBody& out) {
  std::string name;
  std::string value;
  while (!body.empty()) {
    const std::size_t ampersand = body.find('&');
    const std::string_view pair = body.substr(0, ampersand);
    // After the last pair the rest is empty and ends the loop. "a=1&&b=2" gives an empty pair in
    // between, skipped for lack of a "=".
    body = ampersand == std::string_view::npos ? std::string_view() : body.substr(ampersand + 1);
    const std::size_t equals = pair.find('=');
    const std::string_view raw_name = pair.substr(0, equals);
    const std::string_view raw_value = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    // Decoding never lengthens a text, so testing the raw sizes bounds the decoded ones too.
    if (raw_name.size() > kMaxTokenValueBytes || raw_value.size() > kMaxTokenValueBytes) return false;
    // Names are decoded before they are compared, so a bad escape in an unknown parameter also
    // fails the body.
    if (!DecodeFormValue(raw_name, name) || !DecodeFormValue(raw_value, value)) return false;
    // Text without "=" carries no value the endpoint reads.
    if (equals == std::string_view::npos) continue;
    for (const auto& [known, field] : kFields) {
      if (name != known) continue;
      // RFC 6749 3.1: a parameter the endpoint reads must not repeat.
      if (out.*field) return false;
      // "scope=" stores an empty string, which counts as present and so also blocks a repeat.
      out.*field = value;
      break;
    }
  }
  return true;
}

}  // namespace vantorel
