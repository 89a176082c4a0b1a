#include "users/oauth_token_cache.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <random>
#include <thread>
#include <utility>

#include "foundation/identity/request_context.h"
#include "foundation/log/general_log.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

bool IsLoginTokenKind(char kind) { return kind == 'c' || kind == 's'; }

// Contention on the cache's upgrade backs off for 1 to 50 ms.
void BackOffFromTokenCache() {
  thread_local std::minstd_rand generator{std::random_device{}()};
  std::uniform_int_distribution<int> milliseconds(1, 50);
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds(generator)));
}

// Copies a text of at most JoinedSlot's short size in place: for the few
// bytes of a profile name or a scope, a call into the library's memcpy costs
// more than the copy. Whole 16-byte blocks, then the last bytes as two moves
// that may overlap.
inline void CopyShortText(char* to, std::string_view from) {
  const char* source = from.data();
  const std::size_t length = from.size();
  if (length >= 16) {
    for (std::size_t at = 0; at + 16 < length; at += 16) std::memcpy(to + at, source + at, 16);
    std::memcpy(to + length - 16, source + length - 16, 16);
  } else if (length >= 8) {
    std::memcpy(to, source, 8);
    std::memcpy(to + length - 8, source + length - 8, 8);
  } else if (length >= 4) {
    std::memcpy(to, source, 4);
    std::memcpy(to + length - 4, source + length - 4, 4);
  } else if (length > 0) {
    to[0] = source[0];
    to[length / 2] = source[length / 2];
    to[length - 1] = source[length - 1];
  }
}

}  // namespace

OAuthToken::~OAuthToken() = default;

OAuthToken* WebAuthTokenOf(const NSquemot::RequestContext& request) {
  return dynamic_cast<OAuthToken*>(request.web_auth_token);
}

OAuthTokenCache::OAuthTokenCache(UserContext& context, OAuthCacheBackend* backend)
    : context_(context), backend_(backend) {}

OAuthTokenCache::~OAuthTokenCache() {
  (void)Drop(std::nullopt);
  // A request may still hold a token; it is never freed under it.
  while (!Purge(false)) std::this_thread::sleep_for(kTokenReleaseWait);
}

int64_t OAuthTokenCache::Now() const {
  return backend_ != nullptr ? backend_->OAuthNow() : static_cast<int64_t>(std::time(nullptr));
}

bool OAuthTokenCache::HoldTokenForReading(OAuthToken& token) {
  // Only this thread could make or end its own write hold.
  if (token.IsWriteLockedByMe()) return false;
  token.LockRead();
  return true;
}

void OAuthTokenCache::ReleaseToken(std::unique_ptr<OAuthToken> token) {
  if (token == nullptr) return;
  if (token->CanDelete()) return;  // freed here
  Insert(std::move(token));
}

OAuthTokenCache::JoinedSlot::JoinedSlot(std::string_view profile, std::string_view key)
    : profile_length_(profile.size()) {
  const std::size_t length = profile.size() + 1 + key.size();
  char* joined = short_;
  if (length > sizeof short_) {
    long_ = std::make_unique_for_overwrite<char[]>(length);
    joined = long_.get();
    if (!profile.empty()) std::memcpy(joined, profile.data(), profile.size());
    if (!key.empty()) std::memcpy(joined + profile.size() + 1, key.data(), key.size());
  } else {
    CopyShortText(joined, profile);
    CopyShortText(joined + profile.size() + 1, key);
  }
  joined[profile.size()] = '\1';
  text_ = std::string_view(joined, length);
}

void OAuthTokenCache::FileToken(TokenSlotView slot, std::unique_ptr<OAuthToken> token) {
  tokens_.emplace(TokenSlot{std::string(slot.text), slot.profile_length}, std::move(token));
  auto count = profile_counts_.find(slot.profile());
  if (count == profile_counts_.end()) count = profile_counts_.emplace(std::string(slot.profile()), 0).first;
  ++count->second;
}

OAuthTokenCache::TokenMap::iterator OAuthTokenCache::UnfileToken(TokenMap::iterator slot,
                                                                 std::unique_ptr<OAuthToken>& token) {
  token = std::move(slot->second);
  const auto count = profile_counts_.find(slot->first.profile());
  if (count != profile_counts_.end() && --count->second == 0) profile_counts_.erase(count);
  return tokens_.erase(slot);
}

bool OAuthTokenCache::RequestForBearer(OAuthToken& token, const WebAuthProfile& profile, std::string_view name,
                                       NSquemot::GeneralLog* log) {
  if (IsLoginTokenKind(profile.kind)) {
    // A login's token is never asked for without a code: it is renewed with
    // its refresh text, or not at all.
    return RefreshToken(token, name, log);
  }
  TokenRequest request;
  request.profile = &profile;
  request.kind = profile.kind;
  request.protocol_name = name;
  if (!backend_->RequestToken(token, request, log)) return false;
  token.obtained = token.LastAccess();
  token.expiry += token.obtained;
  return true;
}

std::optional<HeldBearer> OAuthTokenCache::GetBearer(const BearerQuery& query, NSquemot::GeneralLog* log) {
  if (backend_ == nullptr) return std::nullopt;
  WebAuthProfile profile;
  ProfileQuery read;
  read.wanted_kind = 'o';
  read.name = query.profile;
  read.id = query.profile_id;
  read.target = query.target;
  read.svc = query.scope;
  read.user_id = query.user_id;
  read.role = query.role;
  if (!backend_->ReadProfile(read, profile, log)) return std::nullopt;
  const std::string_view name = query.profile_id ? std::string_view(profile.name) : query.profile;
  const bool login = IsLoginTokenKind(profile.kind);
  // The answer takes the profile's connection texts: nothing reads the
  // profile after it.
  const auto bearer_of = [&profile](OAuthToken* token) {
    // Built in place with every member named: no temporary to move from,
    // and the answer is not cleared before it is filled.
    return std::optional<HeldBearer>(std::in_place, token, std::move(profile.source_address),
                                     std::move(profile.certificate_path), std::move(profile.key_path));
  };
  // A login's token of this profile that the request came with serves when
  // the cache has none for the user: one more read hold on it for the
  // caller, which never waits (the request's own hold keeps writers out).
  OAuthToken* const own =
      query.request_token != nullptr && query.request_token->profile_key == name ? query.request_token : nullptr;
  const auto own_token = [&bearer_of, own]() -> std::optional<HeldBearer> {
    if (own == nullptr) return std::nullopt;
    own->AddReadHold();
    return bearer_of(own);
  };
  // The slot looked at first, joined once: the scope's; without a scope, a
  // login's token under the user's id (then the profile's keyless one) unless
  // the request brought its own token; else the keyless one. A hit copies no
  // text.
  const bool by_user = query.scope.empty() && login && own == nullptr;
  // The user id's digits, written only when they are looked up.
  std::array<char, 24> user_digits{};
  std::string_view user_id;
  if (by_user) {
    const auto written = std::to_chars(user_digits.data(), user_digits.data() + user_digits.size(), query.user_id);
    user_id = std::string_view(user_digits.data(), static_cast<std::size_t>(written.ptr - user_digits.data()));
  }
  const JoinedSlot first = !query.scope.empty() ? JoinedSlot(name, query.scope)
                           : by_user            ? JoinedSlot(name, user_id)
                                                : JoinedSlot(name);

  for (;;) {
    LockRead();
    auto found = tokens_.find(first.view());
    if (found == tokens_.end() && by_user) found = tokens_.find(TokenSlotView{name, name.size()});
    OAuthToken* token = nullptr;
    if (found != tokens_.end()) {
      token = found->second.get();
      const bool mine = !HoldTokenForReading(*token);
      // Hits within one second stamp the same time: the write is skipped
      // then, sparing the token's line a locked exchange.
      const int64_t now = Now();
      if (token->LastAccess() != now) (void)token->Touch(now);
      if (token->IsListed()) {
        if (!mine) token->UnlockRead();
        UnlockRead();
        continue;
      }
      UnlockRead();
      if (!mine && token->expiry > now + kBearerDueMargin) return bearer_of(token);
      if (!mine && !token->UpgradeToWriteIfSole()) {
        token->UnlockRead();
        std::this_thread::yield();
        continue;
      }
    } else {
      if (login) {
        UnlockRead();
        return own_token();
      }
      if (!UpgradeToWrite()) {
        UnlockRead();
        BackOffFromTokenCache();
        continue;
      }
      auto made = std::make_unique<OAuthToken>();  // write-held by this thread
      made->profile_key = name;
      if (!query.scope.empty()) made->scope = std::string(query.scope);
      token = made.get();
      FileToken(first.view(), std::move(made));
      UnlockWrite();
      (void)token->Touch(Now());
    }
    // This thread write-holds the due token.
    if (!RequestForBearer(*token, profile, name, log)) {
      (void)token->UnlockWrite();
      return std::nullopt;
    }
    (void)token->DowngradeToRead();
    return bearer_of(token);
  }
}

RedeemedCode OAuthTokenCache::RedeemCode(std::string_view profile, std::string_view code,
                                         std::string_view redirect_address, std::optional<int64_t> user_key,
                                         std::string_view code_verifier) {
  RedeemedCode redeemed;
  if (backend_ == nullptr || profile.empty() || code.empty()) return redeemed;
  WebAuthProfile read;
  ProfileQuery query;
  query.name = profile;
  query.user_id = user_key.value_or(0);
  query.login_service = true;
  NSquemot::GeneralLog* log = backend_->OAuthProtocol();
  if (!backend_->ReadProfile(query, read, log) || read.kind != 'c') return redeemed;
  auto token = std::make_unique<OAuthToken>();
  token->profile_key = profile;
  TokenRequest request;
  request.profile = &read;
  request.kind = 'c';
  request.protocol_name = profile;
  request.code_or_refresh = code;
  request.redirect_address = redirect_address;
  request.code_verifier = code_verifier;
  request.reply = &redeemed.answer;
  if (!backend_->RequestToken(*token, request, log)) {
    (void)token->UnlockWrite();
    return redeemed;
  }
  token->obtained = Now();
  token->expiry += token->obtained;
  redeemed.redeemed = true;
  if (read.login_service) redeemed.service = NSquemot::ToUtf8(*read.login_service);
  redeemed.id_token = token->id_token;
  redeemed.token = std::move(token);
  return redeemed;
}

bool OAuthTokenCache::Store(std::string_view profile, std::string_view user_id, std::string_view session,
                            RedeemedCode& code) {
  std::unique_ptr<OAuthToken> token = std::move(code.token);
  if (token == nullptr) return false;
  token->profile_key = profile;
  if (!session.empty()) token->session_keys.emplace(session);
  // Nobody else knows the token yet: the redeeming thread lets go of it.
  while (token->IsWriteLockedByMe()) {
    if (token->UnlockWrite()) break;
  }
  std::unique_ptr<OAuthToken> replaced;
  LockWrite();
  const bool created = profile_counts_.find(profile) == profile_counts_.end();
  const JoinedSlot slot(profile, user_id);
  auto found = tokens_.find(slot.view());
  if (found != tokens_.end()) {
    // The user's sessions stay bound to the newest token.
    token->session_keys.merge(found->second->session_keys);
    replaced = std::move(found->second);
    found->second = std::move(token);
  } else {
    FileToken(slot.view(), std::move(token));
  }
  if (replaced != nullptr) ReleaseToken(std::move(replaced));
  UnlockWrite();
  return created;
}

std::optional<SessionLogout> OAuthTokenCache::FindBySession(std::string_view session) {
  if (session.empty()) return std::nullopt;
  std::optional<std::string> profile;
  SessionLogout logout;
  const std::string key(session);
  LockRead();
  for (auto& [slot, token] : tokens_) {
    if (token->session_keys.count(key) == 0) continue;
    const bool held = HoldTokenForReading(*token);
    logout.id_token = token->id_token;
    if (held) token->UnlockRead();
    profile = std::string(slot.profile());
    break;
  }
  UnlockRead();
  if (!profile || backend_ == nullptr) return std::nullopt;
  std::optional<std::string> address = backend_->LogoutAddress(*profile);
  if (!address || address->empty()) return std::nullopt;
  logout.address = std::move(*address);
  return logout;
}

OAuthToken* OAuthTokenCache::HoldBySession(std::string_view session, int64_t user_id) {
  if (session.empty()) return nullptr;
  // A login's token is filed under its user's id in its profile: one look-up
  // per profile, not a walk over every token.
  const std::string user_key = std::to_string(user_id);
  OAuthToken* held = nullptr;
  LockRead();
  for (const auto& [name, count] : profile_counts_) {
    const JoinedSlot slot(name, user_key);
    auto found = tokens_.find(slot.view());
    if (found == tokens_.end() || found->second->session_keys.count(std::string(session)) == 0) continue;
    held = found->second.get();
    held->LockRead();
    break;
  }
  UnlockRead();
  return held;
}

bool OAuthTokenCache::RefreshToken(OAuthToken& token, std::string_view profile, NSquemot::GeneralLog* log) {
  if (backend_ == nullptr || token.refresh_token.empty()) return false;
  WebAuthProfile read;
  if (!backend_->ReadRefreshProfile(profile, token.scope.value_or(std::string()), read, log)) return false;
  TokenRequest request;
  request.profile = &read;
  request.kind = read.kind;
  request.protocol_name = profile;
  request.code_or_refresh = token.refresh_token;
  request.refresh = true;
  const std::string refresh = token.refresh_token;  // the request replaces it
  request.code_or_refresh = refresh;
  if (!backend_->RequestToken(token, request, log)) return false;
  const int64_t now = Now();
  token.expiry += now;
  token.obtained = now;
  return true;
}

int64_t OAuthTokenCache::Maintain(int64_t now) {
  if (now == 0) now = Now();
  const int64_t horizon = now + kTokenRenewHorizon;
  const int64_t idle = backend_ != nullptr ? backend_->OAuthIdleTimeout() : 0;
  int64_t next = kNoTokenDue;
  // A token the pass holds for reading, with where it is filed.
  struct ListedCacheToken {
    OAuthToken* token = nullptr;
    TokenSlot slot;
  };
  std::vector<ListedCacheToken> due;
  std::vector<ListedCacheToken> drop;
  LockRead();
  for (auto& [slot, token] : tokens_) {
    token->LockRead();
    // Only listed tokens carry their place; the others cost no copy.
    if (idle == 0 || !token->session_keys.empty()) {
      if (token->expiry <= horizon) {
        due.push_back({token.get(), slot});
        continue;
      }
      next = std::min(next, token->expiry);
    } else if (token->LastAccess() > now - idle) {
      if (token->expiry <= horizon) {
        due.push_back({token.get(), slot});
        continue;
      }
      next = std::min({next, token->expiry, token->LastAccess() + idle + kTokenRenewHorizon});
    } else {
      drop.push_back({token.get(), slot});
      continue;
    }
    token->UnlockRead();
  }
  UnlockRead();

  NSquemot::GeneralLog* protocol = backend_ != nullptr ? backend_->OAuthProtocol() : nullptr;
  for (ListedCacheToken& listed : due) {
    OAuthToken& token = *listed.token;
    if (token.IsListed() || !token.UpgradeToWrite()) {
      token.UnlockRead();
      continue;
    }
    if (RefreshToken(token, listed.slot.profile(), protocol)) {
      // Read before the unlock: once unlocked, a drop may free the token.
      next = std::min(next, token.expiry);
      (void)token.UnlockWrite();
      continue;
    }
    (void)token.DowngradeToRead();
    drop.push_back(std::move(listed));
  }

  std::vector<std::string> revoked;
  if (!drop.empty()) {
    LockWrite();
    for (ListedCacheToken& listed : drop) {
      OAuthToken* token = listed.token;
      const auto found = tokens_.find(listed.slot.view());
      const bool filed = found != tokens_.end() && found->second.get() == token;
      token->UnlockRead();
      if (!filed) continue;
      revoked.insert(revoked.end(), token->session_keys.begin(), token->session_keys.end());
      std::unique_ptr<OAuthToken> gone;
      (void)UnfileToken(found, gone);
      ReleaseToken(std::move(gone));
    }
    UnlockWrite();
  }
  // Outside the cache's lock: the web server's map may call back into it.
  if (backend_ != nullptr) {
    for (const std::string& login_token : revoked) backend_->RevokeLoginToken(login_token);
  }
  (void)Purge(false);
  return next;
}

std::size_t OAuthTokenCache::Drop(std::optional<std::string_view> profile) {
  std::vector<std::unique_ptr<OAuthToken>> gone;
  LockWrite();
  for (auto found = tokens_.begin(); found != tokens_.end();) {
    if (profile && found->first.profile() != *profile) {
      ++found;
      continue;
    }
    found = UnfileToken(found, gone.emplace_back());
  }
  const std::size_t count = gone.size();
  for (std::unique_ptr<OAuthToken>& token : gone) ReleaseToken(std::move(token));
  UnlockWrite();
  return count;
}

bool OAuthTokenCache::DropUser(std::string_view user_id) {
  std::vector<TokenMap::iterator> slots;
  LockWrite();
  for (const auto& [name, count] : profile_counts_) {
    const JoinedSlot slot(name, user_id);
    auto found = tokens_.find(slot.view());
    if (found != tokens_.end()) slots.push_back(found);
  }
  // Each slot goes after the walk: a profile's count may go with it.
  for (const TokenMap::iterator& slot : slots) {
    std::unique_ptr<OAuthToken> gone;
    (void)UnfileToken(slot, gone);
    ReleaseToken(std::move(gone));
  }
  UnlockWrite();
  (void)Purge(false);
  return !slots.empty();
}

void OAuthTokenCache::Add(const std::string& owner_key, std::unique_ptr<OAuthToken> token) {
  RedeemedCode code;
  code.token = std::move(token);
  (void)Store("auth", owner_key, {}, code);
}

uint64_t OAuthTokenCache::OwnerCount() {
  LockRead();
  const uint64_t count = tokens_.size();
  UnlockRead();
  return count;
}

}  // namespace vantorel
