#pragma once
// One client registration of the server's own OAuth endpoints as loaded for
// one request, and the scope rules the endpoints apply to it. A scope is a
// role number in decimal, the wildcard "0" (every role the user holds), or
// any other word, which is carried and reported but not interpreted. The
// request words "all" and "default" choose the registered scopes.
//
// A grant belongs to the one request that holds it, or to the pending-grant
// map while it waits for its code to be redeemed.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "foundation/crypto/string_key_hash.h"

namespace vantorel {

// Scopes hashed with the 64-bit CRC and compared byte-wise.
using ScopeSet = std::unordered_set<std::string, NSquemot::Crc64KeyHash, std::equal_to<>>;

// What a grant keeps of its registration's client secret: the SHA-256
// digest, so that the clear text lives only as long as the row it was read
// from, never in the registrations cache nor in the pending-grant map.
using SecretDigest = std::array<unsigned char, 32>;
SecretDigest DigestOfSecret(std::string_view secret);
// The digest a grant keeps of a registered secret (absent: NULL): none for
// an absent or empty one, which leaves the registration without a secret.
std::optional<SecretDigest> RegisteredSecretDigest(std::optional<std::string_view> secret);

// The roles a user holds: the user's own role and the additional ones.
struct HeldRoles {
  uint16_t role = 0;
  std::span<const uint16_t> additional;

  bool Holds(uint16_t number) const;
};

// Whether `scope` is made of ASCII decimal digits only (and is not empty).
bool IsDecimalScope(std::string_view scope);
// The role number of a decimal scope; nothing for any other word and for a
// number beyond the role range.
std::optional<uint16_t> ScopeRole(std::string_view scope);

// How long a pending grant waits for its code, in seconds.
inline constexpr int64_t kPendingGrantLife = 60;
// What a registration gives when its columns are NULL.
inline constexpr uint16_t kDefaultTokenBytes = 64;
inline constexpr uint16_t kDefaultTokenLifetime = 3600;
// The fewest random bytes behind a token text; a registration asking for
// fewer gets this many (a short token could be guessed).
inline constexpr uint16_t kMinimumTokenBytes = 16;

struct OAuthGrant {
  int64_t created = 0;  // seconds since 1970
  bool refreshable = false;
  bool check_redirect = false;
  bool default_all_scopes = false;
  bool no_service_user = false;
  bool service_load = false;
  bool from_registration = true;
  std::string client_id;
  // Absent: the registration has no secret (NULL or empty).
  std::optional<SecretDigest> client_secret_digest;
  std::optional<std::string> redirect_uri;
  std::optional<std::string> additional_data;
  uint16_t token_bytes = kDefaultTokenBytes;
  uint16_t lifetime = kDefaultTokenLifetime;  // seconds
  int64_t service_user_id = 0;
  int64_t user_id = 0;  // 0 for a service load
  int64_t registration_key = 0;
  ScopeSet scopes;
  // What the authorization request bound the code to, for the token request
  // that redeems it: the PKCE S256 challenge (URL-safe Base64 of the
  // verifier's SHA-256) and the redirect address it named. Absent: not
  // given.
  std::optional<std::string> code_challenge;
  std::optional<std::string> given_redirect_uri;

  void ClearScopes() { scopes.clear(); }
  // When the scopes hold "0": adds the user's own role and each additional
  // role as decimal scopes. "0" itself stays.
  void ExpandAllRoles(const HeldRoles& user);
  // Narrows the registered scopes to the blank-separated `requested` words
  // (a copy is split; consecutive blanks give empty words): "all" keeps
  // every scope, "default" keeps them when default_all_scopes and otherwise
  // removes them all; otherwise a scope stays when it is an asked word, or a
  // decimal scope while "0" was asked. True when every asked word (the
  // special ones included) is a scope afterwards.
  [[nodiscard]] bool RestrictScopes(std::string_view requested);
  // Removes every scope that begins with '0' (the wildcard among them) and
  // every role number the user does not hold; other words stay.
  void DropUnheldRoles(const HeldRoles& user);
};

}  // namespace vantorel
