/*
 * Remembers logins under way between the authorization request and its callback. Begin draws two
 * separate random texts: the nonce becomes the map key, and the verifier stays in the record while
 * only its challenge is handed out. Take moves the record out, which is how the verifier comes
 * back. One mutex guards the map and the age order, but clock and random source are called outside
 * it, so they must bear concurrent calls.
 */
#include "users/oauth_login_states.h"

#include <array>
#include <vector>

#include "foundation/crypto/digest.h"
#include "foundation/encoding/base64.h"

namespace vantorel {
namespace {

// Without padding, 32 bytes give 43 characters; the final resize trims the text to the length
// actually written.
std::string UrlSafeLoginText(const unsigned char* bytes, std::size_t length) {
  const int64_t size = NSquemot::Base64EncodedLength(static_cast<int64_t>(length), true, 0, 0);
  std::string text(static_cast<std::size_t>(size), '\0');
  text.resize(static_cast<std::size_t>(
      NSquemot::Base64Encode(bytes, static_cast<int64_t>(length), text.data(), size, true, 0)));
  return text;
}

}  // namespace

std::string PkceChallenge(std::string_view verifier) {
  const NSquemot::DigestType sha256 = NSquemot::DigestTypeFromName("SHA256");
  std::vector<unsigned char> digest(NSquemot::DigestSize(sha256));
  const std::size_t written =
      NSquemot::ComputeDigest(verifier.data(), static_cast<std::ptrdiff_t>(verifier.size()), digest.data(), sha256);
  return UrlSafeLoginText(digest.data(), written);
}

OAuthLoginStates::OAuthLoginStates(const OAuthSources& sources, std::size_t capacity)
    : sources_(sources), capacity_(capacity) {}

std::string OAuthLoginStates::RandomText() {
  std::array<unsigned char, kLoginStateBytes> bytes{};
  sources_.random(bytes.data(), bytes.size());
  return UrlSafeLoginText(bytes.data(), bytes.size());
}

LoginStateStart OAuthLoginStates::Begin(std::string_view profile, std::string_view redirect_address,
                                        std::string_view return_text) {
  LoginStateRecord record;
  record.profile = profile;
  record.redirect_address = redirect_address;
  record.return_text = return_text;
  record.verifier = RandomText();
  record.created = sources_.now();
  LoginStateStart start;
  start.nonce = RandomText();
  start.challenge = PkceChallenge(record.verifier);
  const std::lock_guard<std::mutex> lock(mutex_);
  // The front may be a nonce already taken, whose erase removes nothing, so the loop goes on. With
  // capacity 2 and the order a (taken), b, c, it pops a, then b, and only then is there room. The
  // check for an empty order ends the loop even at capacity 0.
  while (records_.size() >= capacity_ && !order_.empty()) {
    (void)records_.erase(order_.front());
    order_.pop_front();
  }
  // Nonces taken already linger in the order; keep it bounded too.
  while (order_.size() >= 2 * capacity_) order_.pop_front();
  records_.emplace(start.nonce, std::move(record));
  order_.push_back(start.nonce);
  return start;
}

std::optional<LoginStateRecord> OAuthLoginStates::Take(std::string_view nonce, std::string_view profile) {
  const int64_t now = sources_.now();
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found = records_.find(std::string(nonce));
  if (found == records_.end()) return std::nullopt;
  LoginStateRecord record = std::move(found->second);
  // Erased before the checks, so a callback with the wrong profile or a late one also uses the
  // nonce up. An age of exactly 600 seconds still passes; a clock set back before the creation
  // time does not.
  records_.erase(found);
  if (record.profile != profile || now - record.created > kLoginStateLifetime || now < record.created) {
    return std::nullopt;
  }
  return record;
}

// Expired records count too until they are taken or displaced, since age is checked only in Take.
std::size_t OAuthLoginStates::Count() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return records_.size();
}

}  // namespace vantorel
