/*
 * Creates bearer tokens, either generated from a grant or wrapped around a text from outside, and
 * answers what their scopes allow. The generating path copies what it needs from the grant and
 * then runs Generate, which draws bytes through FreshText; later changes to the grant do not reach
 * the token. The sources are kept by pointer, so they must outlive it.
 */
#include "users/oauth_issued_token.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "foundation/buffer/buffer.h"
#include "foundation/encoding/base64.h"
#include "foundation/identity/request_context.h"

namespace vantorel {

OAuthIssuedToken::OAuthIssuedToken(const OAuthGrant& grant, int64_t user_id, const OAuthSources& sources)
    : token_bytes_(grant.token_bytes),
      lifetime_(grant.lifetime),
      user_id_(user_id),
      registration_key_(grant.registration_key),
      refreshable_(grant.refreshable),
      from_registration_(grant.from_registration),
      user_bound_(!grant.service_load),
      scopes_(grant.scopes),
      sources_(&sources) {
  // Comes last because it reads the token size, the refreshable flag and the sources set above.
  Regenerate();
}

std::unique_ptr<OAuthIssuedToken> OAuthIssuedToken::FromExternal(int64_t user_id, std::string text, uint16_t lifetime,
                                                                 int64_t created, ScopeSet scopes,
                                                                 const OAuthSources& sources) {
  std::unique_ptr<OAuthIssuedToken> token(new OAuthIssuedToken(sources));
  // The size is read before the text is moved away, and is capped: a text of 70000 characters
  // counts as 65535.
  token->token_bytes_ = static_cast<uint16_t>(std::min<std::size_t>(text.size(), std::numeric_limits<uint16_t>::max()));
  token->access_token_ = std::move(text);
  token->created_ = created;
  token->lifetime_ = lifetime;
  token->user_id_ = user_id;
  token->external_ = true;
  token->scopes_ = std::move(scopes);
  return token;
}

std::string OAuthIssuedToken::FreshText(std::size_t length) const {
  std::vector<unsigned char> bytes(token_bytes_);
  // The draw depends on token_bytes_ alone, not on the room for the text, so a length of 0 still
  // consumes the same number of random bytes.
  if (!bytes.empty()) sources_->random(bytes.data(), bytes.size());
  std::string text(length, '\0');
  const int64_t written = NSquemot::Base64Encode(bytes.data(), static_cast<int64_t>(bytes.size()), text.data(),
                                                 static_cast<int64_t>(length), false, 0);
  // Cuts the text to what was written; a negative result becomes an empty text.
  text.resize(static_cast<std::size_t>(std::max<int64_t>(written, 0)));
  return text;
}

void OAuthIssuedToken::Generate(std::size_t length) {
  const std::size_t text_length = TokenTextLength();
  created_ = sources_->now();
  // 64 token bytes need 4 * ((64 + 2) / 3) = 88 characters. With a smaller length the old access
  // text stays, although created_ has already moved.
  if (text_length != 0 && text_length <= length) {
    access_token_ = FreshText(text_length);
  } else {
    // The bytes are drawn all the same, so that the refresh text never
    // takes the bytes the access text would have had.
    (void)FreshText(0);
  }
  if (refreshable_) refresh_token_ = FreshText(length);
}

void OAuthIssuedToken::WriteScopes(NSquemot::Buffer& out) const {
  bool first = true;
  // The set is unordered, so the order of the words is unspecified and must not be relied on.
  for (const std::string& scope : scopes_) {
    if (!first) (void)out.AppendCopy(" ", 1);
    first = false;
    if (!scope.empty()) (void)out.AppendCopy(scope.data(), static_cast<int64_t>(scope.size()));
  }
}

bool OAuthIssuedToken::ScopesWithin(const ScopeSet& scopes) const {
  // Plain text comparison: a "0" in the given set does not stand for other role numbers here.
  return std::all_of(scopes_.begin(), scopes_.end(), [&](const std::string& scope) { return scopes.contains(scope); });
}

bool OAuthIssuedToken::GrantRoles(NSquemot::RequestContext& context) const {
  // An external token counts as granted even when none of its scopes is a role number.
  bool granted = external_;
  for (const std::string& scope : scopes_) {
    if (const std::optional<uint16_t> role = ScopeRole(scope)) {
      context.role_set.insert(*role);
      granted = true;
    }
  }
  return granted;
}

}  // namespace vantorel
