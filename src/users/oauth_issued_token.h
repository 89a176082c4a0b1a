#pragma once
// One access token the server's token endpoint issued: its bearer text (and
// refresh text when the registration allows refreshing), whose rights it
// carries and for how long. Texts are the standard Base64 of fresh random
// bytes, "=" padded. A token belongs to the request that holds it until the
// token maps take it over.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "users/oauth_grant.h"
#include "users/oauth_sources.h"

namespace NSquemot {
class Buffer;
class RequestContext;
}  // namespace NSquemot

namespace vantorel {

class OAuthIssuedToken {
 public:
  // A token from `grant` for `user_id`, its texts generated at once.
  OAuthIssuedToken(const OAuthGrant& grant, int64_t user_id, const OAuthSources& sources = OAuthSources::System());
  OAuthIssuedToken(const OAuthIssuedToken&) = delete;
  OAuthIssuedToken& operator=(const OAuthIssuedToken&) = delete;

  // A token whose access text came from outside: `text` is taken over as it
  // is (its length counts as the token size), with no refresh text, no
  // registration, the given creation time, lifetime and scopes. Such a text
  // is never regenerated.
  static std::unique_ptr<OAuthIssuedToken> FromExternal(int64_t user_id, std::string text, uint16_t lifetime,
                                                        int64_t created, ScopeSet scopes,
                                                        const OAuthSources& sources = OAuthSources::System());

  // Fresh texts from fresh random bytes (the refresh text from bytes of its
  // own), created = now. The access text is written only when its length is
  // not 0 and not above `length`.
  void Generate(std::size_t length);
  void Regenerate() { Generate(TokenTextLength()); }
  // 4 x ceil(token bytes / 3).
  std::size_t TokenTextLength() const { return 4 * ((static_cast<std::size_t>(token_bytes_) + 2) / 3); }

  const std::string& AccessToken() const { return access_token_; }
  // Null when the token has none.
  const std::string* RefreshToken() const { return refresh_token_ ? &*refresh_token_ : nullptr; }
  int64_t UserId() const { return user_id_; }
  uint16_t Lifetime() const { return lifetime_; }
  int64_t Created() const { return created_; }
  bool FromRegistration() const { return from_registration_; }
  bool UserBound() const { return user_bound_; }
  bool External() const { return external_; }
  int64_t RegistrationKey() const { return registration_key_; }
  uint16_t TokenBytes() const { return token_bytes_; }
  const ScopeSet& Scopes() const { return scopes_; }

  // Hands the access text back (for an external token dropped before it
  // was filed, so that its owner keeps the text).
  std::string ReleaseAccessText() { return std::move(access_token_); }
  // Appends the scopes joined by single blanks.
  void WriteScopes(NSquemot::Buffer& out) const;
  // Whether every scope of the token is in `scopes` (true without scopes).
  bool ScopesWithin(const ScopeSet& scopes) const;
  // Adds each role-number scope to the request's allowed roles; true when
  // one was added, or for an external token.
  bool GrantRoles(NSquemot::RequestContext& context) const;

 private:
  explicit OAuthIssuedToken(const OAuthSources& sources) : sources_(&sources) {}
  // The Base64 text of token_bytes_ fresh random bytes.
  std::string FreshText(std::size_t length) const;

  std::string access_token_;
  std::optional<std::string> refresh_token_;
  uint16_t token_bytes_ = kDefaultTokenBytes;
  int64_t created_ = 0;
  uint16_t lifetime_ = kDefaultTokenLifetime;
  int64_t user_id_ = 0;
  int64_t registration_key_ = 0;
  bool refreshable_ = false;
  bool from_registration_ = false;
  bool user_bound_ = false;
  bool external_ = false;
  ScopeSet scopes_;
  const OAuthSources* sources_;
};

}  // namespace vantorel
