/*
 * Keeps issued OAuth tokens and pending authorization grants in memory, each findable by the text
 * a client presents. by_access_ owns the tokens, while by_refresh_ only points into it, so both
 * maps change together under token_lock_. Grants sit apart under grant_lock_, and no method holds
 * both locks at once. A grant is filed under a random code and taken out once; a token stays filed
 * until it is taken by its refresh text, removed with its user, expired or cleared.
 */
#include "users/oauth_token_maps.h"

#include <array>

#include "foundation/encoding/base64.h"
#include "foundation/identity/request_context.h"

namespace vantorel {

OAuthTokenMaps::OAuthTokenMaps(const OAuthSources& sources) : sources_(sources) {}

void OAuthTokenMaps::Clear() {
  grant_lock_.Lock();
  grants_.clear();
  grant_lock_.Unlock();
  token_lock_.LockWrite();
  by_refresh_.clear();
  by_access_.clear();
  token_lock_.UnlockWrite();
}

// On success the map takes ownership and the caller's pointer is left null. On false the token
// stays with the caller, because an external token's access text is not replaced when it is
// already filed.
bool OAuthTokenMaps::IssueToken(std::unique_ptr<OAuthIssuedToken>& token) {
  token_lock_.LockWritePreferred();
  for (;;) {
    if (by_access_.contains(std::string_view(token->AccessToken()))) {
      if (token->External()) {
        token_lock_.UnlockWrite();
        return false;
      }
      token->Regenerate();
      // Regenerating changes the token's texts, so the check starts over with the access text.
      continue;
    }
    const std::string* refresh = token->RefreshToken();
    if (refresh != nullptr && by_refresh_.contains(std::string_view(*refresh))) {
      token->Regenerate();
      continue;
    }
    // The raw pointer must be read before the move below empties token.
    if (refresh != nullptr) by_refresh_.emplace(std::string_view(*refresh), token.get());
    const std::string_view access = token->AccessToken();
    by_access_.emplace(access, std::move(token));
    token_lock_.UnlockWrite();
    return true;
  }
}

// A refresh text works once: both entries go, so the old access text stops working too, and a
// second call with the same text gets null.
std::unique_ptr<OAuthIssuedToken> OAuthTokenMaps::TakeRefreshToken(std::string_view refresh_text) {
  std::unique_ptr<OAuthIssuedToken> token;
  token_lock_.LockWritePreferred();
  const auto found = by_refresh_.find(refresh_text);
  if (found != by_refresh_.end()) {
    OAuthIssuedToken* filed = found->second;
    by_refresh_.erase(found);
    auto access = by_access_.find(std::string_view(filed->AccessToken()));
    if (access != by_access_.end()) {
      token = std::move(access->second);
      by_access_.erase(access);
    }
  }
  token_lock_.UnlockWrite();
  return token;
}

std::optional<BearerGrant> OAuthTokenMaps::GrantBearer(std::string_view access_text,
                                                       NSquemot::RequestContext& context) {
  std::optional<BearerGrant> grant;
  token_lock_.LockRead();
  const auto found = by_access_.find(access_text);
  if (found != by_access_.end() && found->second->GrantRoles(context)) {
    // Copied out under the read hold, since the token may be deleted once the lock is released.
    grant = BearerGrant{found->second->UserId(), found->second->External()};
  }
  token_lock_.UnlockRead();
  return grant;
}

std::size_t OAuthTokenMaps::RemoveUserTokens(int64_t user_id, std::string_view keep) {
  std::size_t removed = 0;
  token_lock_.LockWritePreferred();
  for (auto it = by_access_.begin(); it != by_access_.end();) {
    const OAuthIssuedToken& token = *it->second;
    if (token.UserId() != user_id || it->first == keep) {
      ++it;
      continue;
    }
    // Must precede the erase below, which deletes the token that owns this text and that
    // by_refresh_ points to.
    if (const std::string* refresh = token.RefreshToken()) by_refresh_.erase(std::string_view(*refresh));
    it = by_access_.erase(it);
    ++removed;
  }
  token_lock_.UnlockWrite();
  return removed;
}

std::string OAuthTokenMaps::FileGrant(std::unique_ptr<OAuthGrant> grant) {
  std::array<unsigned char, kAuthorizationCodeBytes> bytes{};
  std::string code(NSquemot::Base64EncodedLength(kAuthorizationCodeBytes, true, 0, 0), '\0');
  // Held from the draw to the insert, so no other thread can file the same code in between.
  grant_lock_.Lock();
  do {
    sources_.random(bytes.data(), bytes.size());
    (void)NSquemot::Base64Encode(bytes.data(), bytes.size(), code.data(), static_cast<int64_t>(code.size()), true, 0);
  } while (grants_.contains(code));
  grants_.emplace(code, std::move(grant));
  grant_lock_.Unlock();
  return code;
}

std::unique_ptr<OAuthGrant> OAuthTokenMaps::TakeGrant(std::string_view code) {
  std::unique_ptr<OAuthGrant> grant;
  grant_lock_.Lock();
  const auto found = grants_.find(code);
  if (found != grants_.end()) {
    grant = std::move(found->second);
    grants_.erase(found);
  }
  grant_lock_.Unlock();
  // An overdue grant is used up as well. The lock is no longer needed, as the grant now belongs to
  // this call alone.
  if (grant && grant->created < sources_.now() - kPendingGrantLife) grant.reset();
  return grant;
}

// Leaves the grant filed and ignores its age, so a later TakeGrant can still return null. The
// outputs are untouched on false.
bool OAuthTokenMaps::PeekGrantClient(std::string_view code, std::string& client_id,
                                     std::optional<SecretDigest>& client_secret_digest) {
  grant_lock_.Lock();
  const auto found = grants_.find(code);
  const bool filed = found != grants_.end();
  if (filed) {
    client_id = found->second->client_id;
    client_secret_digest = found->second->client_secret_digest;
  }
  grant_lock_.Unlock();
  return filed;
}

void OAuthTokenMaps::ExpireTokens() {
  const int64_t now = sources_.now();
  // A busy lock skips this sweep instead of waiting; what is overdue stays for a later call.
  if (token_lock_.TryLockWrite()) {
    for (auto it = by_access_.begin(); it != by_access_.end();) {
      const OAuthIssuedToken& token = *it->second;
      // A token created at 1000 with lifetime 3600 stays at 4600 and goes at 4601.
      if (token.Created() + token.Lifetime() < now) {
        if (const std::string* refresh = token.RefreshToken()) by_refresh_.erase(std::string_view(*refresh));
        it = by_access_.erase(it);
      } else {
        ++it;
      }
    }
    token_lock_.UnlockWrite();
  }
  if (!grant_lock_.TryLock()) return;
  std::erase_if(grants_, [&](const auto& entry) { return entry.second->created < now - kPendingGrantLife; });
  grant_lock_.Unlock();
}

}  // namespace vantorel
