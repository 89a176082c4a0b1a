// The token request's body reader and the Basic client credentials over any
// bytes: a body that reads holds no value longer than the limit, every value
// is what decoding its raw text gives, and the reader never writes into the
// body.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_expect.h"
#include "web/oauth/basic_client.h"
#include "web/oauth/token_body.h"

namespace {

bool WithinLimit(const std::optional<std::string>& value) {
  return !value || value->size() <= vantorel::kMaxTokenValueBytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy: a read past the end shows under AddressSanitizer.
  const auto bytes = std::make_unique<char[]>(size == 0 ? 1 : size);
  std::memcpy(bytes.get(), data, size);
  const std::string_view body(bytes.get(), size);

  vantorel::TokenBody read;
  if (vantorel::ReadTokenBody(body, read)) {
    for (const std::optional<std::string>* value :
         {&read.grant_type, &read.client_id, &read.client_secret, &read.username, &read.password, &read.redirect_uri,
          &read.code, &read.code_verifier, &read.refresh_token, &read.scope}) {
      Expect(WithinLimit(*value), "a value beyond the limit was read");
    }
    // The first pair's value, when it names the grant type plainly, is
    // its decoded text.
    const std::string_view first = body.substr(0, body.find('&'));
    if (first.starts_with("grant_type=")) {
      std::string decoded;
      Expect(vantorel::DecodeFormValue(first.substr(11), decoded), "a read body holds a bad escape");
      Expect(read.grant_type == decoded, "the first value is not what its text decodes to");
    }
  }
  Expect(std::memcmp(bytes.get(), data, size) == 0, "the body was written into");

  // The same bytes as an Authorization header value.
  const std::string header(body.substr(0, body.find('\0')));
  std::string id;
  std::string secret;
  bool has_secret = false;
  const vantorel::BasicClient basic = vantorel::ReadBasicClient(header.c_str(), id, secret, has_secret);
  if (basic != vantorel::BasicClient::kRead) {
    Expect(id.empty() && secret.empty() && !has_secret, "a refused header left credentials");
  } else {
    Expect(id.size() <= vantorel::kMaxTokenValueBytes && secret.size() <= vantorel::kMaxTokenValueBytes,
           "a credential beyond the limit was read");
    Expect(has_secret || secret.empty(), "a secret without a colon");
  }
  return 0;
}
