/*
 * Unpacks an Authorization header in steps: scheme word, Base64, split at the colon, form decoding
 * of each half. The split comes before the form decoding, so a colon encoded as "%3A" stays inside
 * its half. The outputs are cleared at the start and again when a half fails to decode, so they
 * are filled only with kRead.
 */
#include "web/oauth/basic_client.h"

#include <vector>

#include "foundation/encoding/base64.h"
#include "web/oauth/token_body.h"

namespace vantorel {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Setting bit 0x20 folds "B" (0x42) onto "b" (0x62). It also merges some other characters,
    // such as "@" and "`", which makes no difference against a word of letters like "basic".
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  }
  return true;
}

}  // namespace

BasicClient ReadBasicClient(const char* authorization, std::string& id, std::string& secret, bool& has_secret) {
  id.clear();
  secret.clear();
  has_secret = false;
  if (authorization == nullptr) return BasicClient::kNone;
  std::string_view value(authorization);
  while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
  std::size_t blank = 0;
  while (blank < value.size() && !IsBlank(value[blank])) ++blank;
  // The bare word "Basic" passes here and ends as kInvalid below, because nothing is left to
  // decode.
  if (!EqualsNoCase(value.substr(0, blank), "basic")) return BasicClient::kNone;
  std::string_view encoded = value.substr(blank);
  while (!encoded.empty() && IsBlank(encoded.front())) encoded.remove_prefix(1);
  while (!encoded.empty() && IsBlank(encoded.back())) encoded.remove_suffix(1);
  // Each half is at most a token request's longest value, form-encoded.
  if (encoded.empty() || encoded.size() > 4 * kMaxTokenValueBytes) return BasicClient::kInvalid;
  std::vector<char> decoded(
      static_cast<std::size_t>(NSquemot::Base64DecodedLength(static_cast<int64_t>(encoded.size()))));
  const int64_t length = NSquemot::Base64Decode(encoded.data(), static_cast<int64_t>(encoded.size()), decoded.data(),
                                                static_cast<int64_t>(decoded.size()), false);
  if (length <= 0) return BasicClient::kInvalid;
  const std::string_view pair(decoded.data(), static_cast<std::size_t>(length));
  // Only the first colon splits: "app:a:b" gives the id "app" and the secret "a:b". Without a
  // colon, npos makes the whole text the id.
  const std::size_t colon = pair.find(':');
  const std::string_view raw_id = pair.substr(0, colon);
  const std::string_view raw_secret = colon == std::string_view::npos ? std::string_view() : pair.substr(colon + 1);
  if (raw_id.size() > kMaxTokenValueBytes || raw_secret.size() > kMaxTokenValueBytes) return BasicClient::kInvalid;
  // The id may already be filled when the secret fails, hence both are cleared.
  if (!DecodeFormValue(raw_id, id) || !DecodeFormValue(raw_secret, secret)) {
    id.clear();
    secret.clear();
    return BasicClient::kInvalid;
  }
  // "app:" counts as having a secret, an empty one; "app" does not.
  has_secret = colon != std::string_view::npos;
  return BasicClient::kRead;
}

}  // namespace vantorel
