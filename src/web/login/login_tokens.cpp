/*
 * Holds the live login tokens in memory, from issue through lookup to revocation or idle removal.
 * tokens_ finds a record by its text, and by_user_ lists each user's texts oldest first, which is
 * how the per-user limit picks what to drop. Single removals go through Erase, which keeps both
 * indexes and the byte count in step. Changes to the indexes need the write hold; lookups share a
 * read hold and update only the atomic last-use time.
 */
#include "web/login/login_tokens.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "foundation/crypto/random_bytes.h"
#include "foundation/encoding/base64.h"
#include "foundation/identity/request_context.h"
#include "users/oauth_token_cache.h"
#include "users/sessions/session_seams.h"

namespace vantorel {

// Releases the write lock on every way out of a scope, early returns included.
class LoginTokenMap::WriteHold {
 public:
  explicit WriteHold(NSquemot::LockWords& words) : words_(words) { words_.LockWrite(); }
  ~WriteHold() { words_.UnlockWrite(); }
  WriteHold(const WriteHold&) = delete;
  WriteHold& operator=(const WriteHold&) = delete;

 private:
  NSquemot::LockWords& words_;
};

namespace {

std::string NewTokenText() {
  unsigned char bytes[kLoginTokenLength / 2];
  NSquemot::RandomFill(bytes, sizeof bytes);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text(kLoginTokenLength, '0');
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    // High half first: byte 0xA7 becomes "A7".
    text[2 * i] = kHex[bytes[i] >> 4];
    text[2 * i + 1] = kHex[bytes[i] & 0x0F];
  }
  return text;
}

// A token's share of the memory: its record with the texts it owns, its
// entries in both indexes with their copies of the text, and the nodes.
uint64_t RecordBytes(const LoginToken& token) {
  constexpr uint64_t kNodes = 6 * sizeof(void*);
  return sizeof(LoginToken) + sizeof(std::atomic<int64_t>) + 2 * sizeof(std::string) + kNodes +
         3 * token.token.capacity() + token.identity.owner_key.capacity();
}

void AppendUrlBase64(std::string& out, const unsigned char* bytes, std::size_t length) {
  // Nothing is appended for empty input, so an empty path or query encodes to an empty text.
  if (length == 0) return;
  const auto size = static_cast<std::size_t>(NSquemot::Base64EncodedLength(static_cast<int64_t>(length), true, 0, 0));
  const std::size_t at = out.size();
  out.resize(at + size);
  const int64_t written =
      NSquemot::Base64Encode(bytes, static_cast<int64_t>(length), out.data() + at, static_cast<int64_t>(size), true, 0);
  // Cuts the buffer back to the characters actually written.
  out.resize(at + static_cast<std::size_t>(written));
}

}  // namespace

void OAuthCacheUserTokens::DropUser(const std::string& owner_key) { cache_.DropOwner(owner_key); }

LoginIdentity LoginIdentityOf(const NSquemot::RequestContext& identity, uint64_t user_key, std::string owner_key) {
  LoginIdentity result;
  result.user_key = user_key;
  result.owner_key = std::move(owner_key);
  result.impersonating = identity.IsImpersonating();
  // The impersonator is asked for only while impersonating; otherwise the id is 0.
  result.impersonator_id = identity.IsImpersonating() ? identity.ImpersonatorId() : 0;
  return result;
}

LoginTokenMap::LoginTokenMap(NSquemot::LockWords& words, UserOAuthTokens* oauth_tokens)
    : words_(words), oauth_tokens_(oauth_tokens) {}

LoginTokenMap::~LoginTokenMap() = default;

// Creates a token, enters it in both indexes, trims the user's older ones and, given a request,
// sets its cookies. The grant is kept as a plain pointer that Revoke may call later, so it must
// outlive the record.
LoginToken LoginTokenMap::Issue(uint8_t kind, const LoginIdentity& identity, int64_t now, HttpRequest* request,
                                LoginGrant* grant, bool single) {
  auto record = std::make_unique<Record>();
  record->data.identity = identity;
  record->data.issued = now;
  record->data.kind = kind;
  record->data.grant = grant;
  record->last_used.store(now, std::memory_order_relaxed);
  LoginToken issued;
  {
    WriteHold hold(words_);
    std::string text = NewTokenText();
    while (tokens_.count(text) != 0) text = NewTokenText();
    record->data.token = text;
    // Copied under the hold, because once it ends another thread may erase the record.
    issued = record->data;
    // Counted once the token text is set. Erase subtracts the same formula, so the record's
    // strings must not change size in between.
    bytes_.fetch_add(RecordBytes(record->data), std::memory_order_relaxed);
    std::deque<std::string>& own = by_user_[identity.user_key];
    own.push_back(text);
    tokens_.emplace(std::move(text), std::move(record));
    // Logins of one account must not grow the map without end.
    const uint32_t limit = per_user_limit_.load(std::memory_order_relaxed);
    // A non-zero limit means at least two entries here, so Erase never empties the deque and `own`
    // stays valid. With limit 3, a fourth login drops the first.
    while (limit != 0 && own.size() > limit) {
      const auto oldest = tokens_.find(own.front());
      if (oldest == tokens_.end()) {
        own.pop_front();
        continue;
      }
      (void)Erase(oldest);  // also drops it from `own`, which keeps the new token
    }
  }
  if (grant != nullptr) grant->AddLoginToken(issued.token);
  if (request != nullptr) {
    // A "rauth" cookie already set on the response is kept; the method cookie is set either way.
    if (request->output_cookies.count("rauth") == 0) {
      Cookie cookie = MakeCookie(issued.token, true);
      cookie.same_site = SameSite::kLax;
      request->output_cookies.emplace("rauth", std::move(cookie));
    }
    request->SetAuthMethodCookie(kind, single);
  }
  return issued;
}

// Needs the write hold. The user's list and the byte count are updated first, as both read the
// record that the last line destroys. Returns the next token, so loops can go on from there.
LoginTokenMap::TokenIterator LoginTokenMap::Erase(TokenIterator token) {
  const uint64_t user_key = token->second->data.identity.user_key;
  const auto own = by_user_.find(user_key);
  if (own != by_user_.end()) {
    std::deque<std::string>& list = own->second;
    const auto at = std::find(list.begin(), list.end(), token->first);
    if (at != list.end()) list.erase(at);
    if (list.empty()) by_user_.erase(own);
  }
  bytes_.fetch_sub(RecordBytes(token->second->data), std::memory_order_relaxed);
  return tokens_.erase(token);
}

bool LoginTokenMap::Revoke(std::string_view token, bool drop_oauth_tokens, int64_t now) {
  WriteHold hold(words_);
  const auto found = tokens_.find(std::string(token));
  if (found == tokens_.end()) return false;
  // Only this variant stamps the grant and drops the user's OAuth tokens; both must happen before
  // Erase frees the record they are read from.
  if (drop_oauth_tokens) {
    LoginToken& data = found->second->data;
    if (data.grant != nullptr) data.grant->StampRevocation(now);
    data.issued = now;
    if (oauth_tokens_ != nullptr) oauth_tokens_->DropUser(data.identity.owner_key);
  }
  (void)Erase(found);
  return true;
}

std::size_t LoginTokenMap::DropIdle(int64_t now, int64_t idle_seconds) {
  WriteHold hold(words_);
  std::size_t dropped = 0;
  for (auto it = tokens_.begin(); it != tokens_.end();) {
    // The bound is inclusive: with 1800 idle seconds, a token last used at 1000 goes at 2800.
    if (now - it->second->last_used.load(std::memory_order_relaxed) >= idle_seconds) {
      it = Erase(it);
      ++dropped;
    } else {
      ++it;
    }
  }
  return dropped;
}

std::size_t LoginTokenMap::Count() {
  NSquemot::ScopedReadHold hold(words_);
  return tokens_.size();
}

// Shows each token to `visit` and erases those for which it returns true. Returns false if the
// lock could not be upgraded; the walk then stops early, and tokens erased before that stay
// erased.
bool LoginTokenMap::Walk(const std::function<bool(const LoginToken& token, int64_t last_used)>& visit) {
  words_.LockRead();
  for (auto it = tokens_.begin(); it != tokens_.end();) {
    if (!visit(it->second->data, it->second->last_used.load(std::memory_order_relaxed))) {
      ++it;
      continue;
    }
    // No writer gets in between: the read hold lasts until the upgrade
    // completes, and the downgrade keeps one.
    if (!words_.UpgradeToWrite()) {
      words_.UnlockRead();
      return false;
    }
    it = Erase(it);
    words_.DowngradeToRead();
  }
  words_.UnlockRead();
  return true;
}

// Fills `use` only when the token is found. No age is checked here: a token stays valid until
// something removes it.
bool LoginTokenMap::FindLoginToken(std::string_view token, int64_t now, LoginTokenUse& use) {
  NSquemot::ScopedReadHold hold(words_);
  const auto found = tokens_.find(std::string(token));
  if (found == tokens_.end()) return false;
  const LoginToken& data = found->second->data;
  use.user_key = data.identity.user_key;
  use.impersonating = data.identity.impersonating;
  use.impersonator_id = data.identity.impersonator_id;
  use.kind = data.kind;
  use.issued = data.issued;
  // Readers may store this at the same time under their shared hold, hence the atomic. Each lookup
  // thereby restarts the idle period DropIdle measures.
  found->second->last_used.store(now, std::memory_order_relaxed);
  return true;
}

std::size_t LoginTokenMap::RemoveUserLoginTokens(uint64_t user_key, std::string_view keep) {
  WriteHold hold(words_);
  std::size_t removed = 0;
  for (auto it = tokens_.begin(); it != tokens_.end();) {
    // `keep` spares one token, such as the one in current use; an empty `keep` matches none, so
    // all of the user's tokens go.
    if (it->second->data.identity.user_key == user_key && it->first != keep) {
      it = Erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  return removed;
}

std::size_t LoginTokenMap::RemoveAllLoginTokens() {
  WriteHold hold(words_);
  const std::size_t removed = tokens_.size();
  // Both indexes and the byte count are reset under one hold, bypassing Erase; grants and OAuth
  // tokens are not touched.
  tokens_.clear();
  by_user_.clear();
  bytes_.store(0, std::memory_order_relaxed);
  return removed;
}

bool LoginTokenMap::RevokeLoginToken(std::string_view token, bool drop_oauth_tokens) {
  return Revoke(token, drop_oauth_tokens, static_cast<int64_t>(std::time(nullptr)));
}

void LoginTokenMap::IssueLoginToken(uint8_t kind, const NSquemot::RequestContext& identity, uint64_t user_key,
                                    SessionRequest* request, bool single) {
  // Issue gets no request, because the cookies here go through the SessionRequest below. The owner
  // key is the user key in decimal.
  const LoginToken issued = Issue(kind, LoginIdentityOf(identity, user_key, std::to_string(user_key)),
                                  static_cast<int64_t>(std::time(nullptr)), nullptr, nullptr, single);
  // Without a request the token is still issued and stays in the map.
  if (request == nullptr) return;
  if (!request->HasResponseCookie("rauth")) {
    request->AddResponseCookie("rauth", issued.token, "Path=/; Secure; HttpOnly; SameSite=Lax");
  }
  request->SetAuthMethodCookie(kind, single);
}

// Without a split inside the data, encodes it whole. Otherwise the byte at `*split` is left out
// and "-" stands in its place: "ab?cd" with split 2 gives "YWI-Y2Q".
std::string Base64UrlEncode(const void* bytes, std::size_t length, const std::size_t* split) {
  const auto* data = static_cast<const unsigned char*>(bytes);
  std::string out;
  if (split == nullptr || *split >= length) {
    AppendUrlBase64(out, data, length);
    return out;
  }
  AppendUrlBase64(out, data, *split);
  out.push_back('-');
  // `*split` is below `length` here, so the subtraction cannot wrap; a split at the last byte
  // leaves nothing after the "-".
  AppendUrlBase64(out, data + *split + 1, length - *split - 1);
  return out;
}

}  // namespace vantorel
