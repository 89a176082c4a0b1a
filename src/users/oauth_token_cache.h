#pragma once
// The tokens the instance obtained from outside authorization servers, by
// profile and, within a profile, by scope (tokens the server requests
// itself) or by user id (tokens of logins through an outside provider).
// Bearers are handed out under read holds; tokens are renewed before they
// run out and dropped when idle, when their renewal fails, on request or
// with the cache. A token dropped while somebody holds it waits on the
// deferred-release list until a purge finds it free.
//
// Lock order: the cache's lock words, then a token's.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/cache/cache_entry.h"
#include "foundation/cache/unsized_abstract_cache.h"
#include "foundation/crypto/string_key_hash.h"
#include "users/oauth_client_request.h"

namespace NSquemot {
class GeneralLog;
}

namespace NSquemot {
class RequestContext;
}

namespace vantorel {

class UserContext;

class OAuthToken : public NSquemot::CacheEntry {
 public:
  OAuthToken() = default;
  ~OAuthToken() override;

  std::string profile_key;
  // The svc text the token was requested for, sent as its scope.
  std::optional<std::string> scope;
  std::string access_token;
  std::string refresh_token;
  std::string id_token;
  // The login tokens (cookie rauth) of the sessions this token belongs to.
  std::unordered_set<std::string> session_keys;
  int64_t obtained = 0;  // seconds since 1970 of the last successful request
  // The answered lifetime right after a request, then the absolute expiry
  // once the requester adds the request time.
  int64_t expiry = 0;
};

// The outside login's token the request's login token brought (see
// OAuthTokenCache::HoldBySession); null for every other request.
OAuthToken* WebAuthTokenOf(const NSquemot::RequestContext& request);

// A code of an outside provider redeemed for a login: the token stays
// write-held by the caller until Store files it (or the record goes).
struct RedeemedCode {
  bool redeemed = false;  // a token came back
  std::string service;    // the service that maps the provider's answer to a user
  std::string answer;     // the provider's answer text, also when nothing came back
  std::string id_token;   // the provider's identity token, for its logout address
  std::unique_ptr<OAuthToken> token;
};

// The logout address of the outside login a login token belongs to.
struct SessionLogout {
  std::string address;   // the profile's logout address, "[IDT]" unreplaced
  std::string id_token;  // empty when none is known
};

// Who asks for a bearer, and the profile's filter texts.
struct BearerQuery {
  std::string_view profile;           // empty: by id
  std::optional<int64_t> profile_id;  // the profile's name is read back
  std::string_view target;            // the URL or the mail account's text
  std::string_view scope;             // empty: none
  int64_t user_id = 0;
  uint16_t role = 0;
  // The web-auth token the request came with (its login through an outside
  // provider), read-held by the request; its profile_key names its profile.
  OAuthToken* request_token = nullptr;
};

// What a profile read asks for.
struct ProfileQuery {
  // Written out, not defaulted: the compiler then sets each member instead
  // of clearing the whole block first, which a cached bearer's look-up paid
  // for on every call.
  ProfileQuery() {}
  char wanted_kind = 'o';
  std::string_view name;
  std::optional<int64_t> id;
  std::optional<std::string_view> target;
  std::string_view svc;  // empty: none
  int64_t user_id = 0;
  uint16_t role = 0;
  bool login_service = false;
};

// What the cache asks of its context: the clock, the oauthtimeout setting,
// the profile reads, the token requests and the revocation of login tokens.
// The program's is the application context; tests put scripted ones in.
class OAuthCacheBackend {
 public:
  OAuthCacheBackend() = default;
  OAuthCacheBackend(const OAuthCacheBackend&) = delete;
  OAuthCacheBackend& operator=(const OAuthCacheBackend&) = delete;

  virtual int64_t OAuthNow() const = 0;
  virtual uint16_t OAuthIdleTimeout() const = 0;
  virtual NSquemot::GeneralLog* OAuthProtocol() const = 0;
  [[nodiscard]] virtual bool ReadProfile(const ProfileQuery& query, WebAuthProfile& out, NSquemot::GeneralLog* log) = 0;
  // Reads the profile of a cached token for its renewal (with the main
  // database's mutex held only around the read).
  [[nodiscard]] virtual bool ReadRefreshProfile(std::string_view name, std::string_view svc, WebAuthProfile& out,
                                                NSquemot::GeneralLog* log) = 0;
  [[nodiscard]] virtual bool RequestToken(OAuthToken& token, const TokenRequest& request,
                                          NSquemot::GeneralLog* log) = 0;
  // The provider's logout address of the profile; nothing when none.
  virtual std::optional<std::string> LogoutAddress(std::string_view profile) = 0;
  // Ends the login of a token whose renewal failed (its cache entries stay
  // to the caller).
  virtual void RevokeLoginToken(std::string_view login_token) = 0;

 protected:
  ~OAuthCacheBackend() = default;
};

// How long the cache's destructor sleeps between two looks at the
// deferred-release list.
inline constexpr std::chrono::milliseconds kTokenReleaseWait{300};
// A token is handed out while its expiry lies more than this ahead.
inline constexpr int64_t kBearerDueMargin = 60;
// The maintenance pass renews what runs out within this.
inline constexpr int64_t kTokenRenewHorizon = 120;
// The answer of Maintain when nothing will be due.
inline constexpr int64_t kNoTokenDue = INT64_MAX;

class OAuthTokenCache : public NSquemot::UnsizedAbstractCache {
 public:
  // Without a backend nothing is requested, read or redeemed.
  explicit OAuthTokenCache(UserContext& context, OAuthCacheBackend* backend = nullptr);
  OAuthTokenCache(const OAuthTokenCache&) = delete;
  OAuthTokenCache& operator=(const OAuthTokenCache&) = delete;
  // Drops every profile, then waits, looking every 300 ms, until the
  // deferred-release list is empty.
  ~OAuthTokenCache() override;

  void SetBackend(OAuthCacheBackend* backend) { backend_ = backend; }

  // A usable bearer of the profile, read-held for the caller (who releases
  // it with UnlockRead), requested or renewed first when due; nothing when
  // the profile does not admit the query or no token can be had.
  [[nodiscard]] std::optional<HeldBearer> GetBearer(const BearerQuery& query, NSquemot::GeneralLog* log);

  // Redeems `code` at the provider of `profile` (kind 'c') with the redirect
  // address and PKCE verifier of the authorization request; `user_key` names
  // a signed-in user linking an account.
  [[nodiscard]] virtual RedeemedCode RedeemCode(std::string_view profile, std::string_view code,
                                                std::string_view redirect_address, std::optional<int64_t> user_key,
                                                std::string_view code_verifier = {});
  // Files the redeemed token under the profile and the user id `user_id`
  // (its digits as the service wrote them), bound to the login token
  // `session`; a token filed there before hands its login tokens over and
  // goes. True when the profile had no entry yet.
  virtual bool Store(std::string_view profile, std::string_view user_id, std::string_view session, RedeemedCode& code);
  // The logout address of the outside login the login token `session` made.
  [[nodiscard]] virtual std::optional<SessionLogout> FindBySession(std::string_view session);
  // The token of the outside login that gave user `user_id` the login token
  // `session`, read-held for the caller (who releases it with UnlockRead);
  // null when the cache files none.
  [[nodiscard]] OAuthToken* HoldBySession(std::string_view session, int64_t user_id);

  // Renews the write-held token with its refresh text; false without one.
  [[nodiscard]] bool RefreshToken(OAuthToken& token, std::string_view profile, NSquemot::GeneralLog* log);
  // Renews what runs out soon, drops idle tokens and those whose renewal
  // failed (revoking their login tokens), and answers the next due time.
  int64_t Maintain(int64_t now);
  // Drops the profile's tokens (every profile's without a name); answers
  // how many went.
  std::size_t Drop(std::optional<std::string_view> profile);
  // Drops the login tokens of the user id in every profile; true when any
  // went.
  bool DropUser(std::string_view user_id);
  void DropOwner(const std::string& owner_key) { (void)DropUser(owner_key); }

  // Files a token under the login profile "auth" for `owner_key`.
  void Add(const std::string& owner_key, std::unique_ptr<OAuthToken> token);
  // The number of tokens filed.
  uint64_t OwnerCount();

  UserContext& context() const { return context_; }

 private:
  // Where a token is filed: its profile and, within it, its scope, its
  // user id or nothing, as one text: the profile's name, then, with a key, a
  // 1 byte and the key. The profile's length keeps a name holding that byte
  // apart. One look-up, one hash pass and one comparison find a token.
  struct TokenSlotView {
    std::string_view text;
    std::size_t profile_length = 0;

    std::string_view profile() const { return text.substr(0, profile_length); }
  };
  struct TokenSlot {
    std::string text;
    std::size_t profile_length = 0;

    TokenSlotView view() const { return {text, profile_length}; }
    std::string_view profile() const { return view().profile(); }
  };
  // A slot's text joined for a look-up, on the stack unless it is long.
  class JoinedSlot {
   public:
    // The profile's keyless slot: its name, nothing copied.
    explicit JoinedSlot(std::string_view profile) : text_(profile), profile_length_(profile.size()) {}
    JoinedSlot(std::string_view profile, std::string_view key);
    JoinedSlot(const JoinedSlot&) = delete;
    JoinedSlot& operator=(const JoinedSlot&) = delete;

    TokenSlotView view() const { return {text_, profile_length_}; }

   private:
    static constexpr std::size_t kShortBytes = 128;
    char short_[kShortBytes];
    std::unique_ptr<char[]> long_;
    std::string_view text_;
    std::size_t profile_length_;
  };
  struct TokenSlotHash {
    using is_transparent = void;
    // The 64-bit CRC of the joined text.
    std::size_t operator()(const TokenSlot& slot) const { return NSquemot::HashKey(std::string_view(slot.text)); }
    std::size_t operator()(const TokenSlotView& slot) const { return NSquemot::HashKey(slot.text); }
  };
  struct TokenSlotEqual {
    using is_transparent = void;
    template <typename Left, typename Right>
    bool operator()(const Left& left, const Right& right) const {
      return left.profile_length == right.profile_length && SameText(left.text, right.text);
    }
    // A found slot's text is compared once per look-up, and most are short:
    // up to 16 bytes as two loads each that may overlap, without a call.
    static bool SameText(std::string_view left, std::string_view right) {
      const std::size_t length = left.size();
      if (length != right.size()) return false;
      if (length > 16) return std::memcmp(left.data(), right.data(), length) == 0;
      if (length >= 8) {
        return WordAt<uint64_t>(left, 0) == WordAt<uint64_t>(right, 0) &&
               WordAt<uint64_t>(left, length - 8) == WordAt<uint64_t>(right, length - 8);
      }
      if (length >= 4) {
        return WordAt<uint32_t>(left, 0) == WordAt<uint32_t>(right, 0) &&
               WordAt<uint32_t>(left, length - 4) == WordAt<uint32_t>(right, length - 4);
      }
      return length == 0 ||
             (left[0] == right[0] && left[length / 2] == right[length / 2] && left[length - 1] == right[length - 1]);
    }
    template <typename Word>
    static Word WordAt(std::string_view text, std::size_t at) {
      Word word = 0;
      std::memcpy(&word, text.data() + at, sizeof word);
      return word;
    }
  };
  using TokenMap = std::unordered_map<TokenSlot, std::unique_ptr<OAuthToken>, TokenSlotHash, TokenSlotEqual>;
  // The number of tokens each profile has filed; a profile without any has
  // no entry.
  using ProfileCounts = std::unordered_map<std::string, std::size_t, NSquemot::Crc64KeyHash, std::equal_to<>>;

  // Takes a read hold on the token, waiting while it is write-held by
  // another thread; none when this thread write-holds it. Answers whether
  // it took one (the caller releases it).
  static bool HoldTokenForReading(OAuthToken& token);
  // Removes the token (now out of its map): deleted when free, else listed.
  void ReleaseToken(std::unique_ptr<OAuthToken> token);
  // Under the write hold: files the token in its slot.
  void FileToken(TokenSlotView slot, std::unique_ptr<OAuthToken> token);
  // Under the write hold: takes the token out of its slot, which goes;
  // answers the slot behind it.
  TokenMap::iterator UnfileToken(TokenMap::iterator slot, std::unique_ptr<OAuthToken>& token);
  [[nodiscard]] bool RequestForBearer(OAuthToken& token, const WebAuthProfile& profile, std::string_view name,
                                      NSquemot::GeneralLog* log);
  int64_t Now() const;

  UserContext& context_;
  OAuthCacheBackend* backend_;
  TokenMap tokens_;               // guarded by the cache's lock words
  ProfileCounts profile_counts_;  // guarded by the cache's lock words
};

}  // namespace vantorel
