#pragma once
// The identity one request runs under: the credentials that came with it, the
// web session and the user it is bound to (each held by a read hold), the role
// it acts in, the roles it may switch to and whether it impersonates somebody.
// A context belongs to one thread; the web server resets and reuses one per
// connection.
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "foundation/identity/bound_user.h"
#include "foundation/sync/lock_words.h"

namespace NSquemot {

class AbsoluteAbstractCacheEntry;

// Bits of RequestContext::flags.
inline constexpr uint8_t kContextAuthenticationTried = 0x01;
inline constexpr uint8_t kContextHoldsUser = 0x02;
inline constexpr uint8_t kContextHasSessionId = 0x04;
inline constexpr uint8_t kContextRequestDigest = 0x08;
inline constexpr uint8_t kContextEncryptedSession = 0x20;
inline constexpr uint8_t kContextFormLoginFailed = 0x40;
inline constexpr uint8_t kContextSessionFromCookie = 0x80;
// Bit of RequestContext::flags2.
inline constexpr uint8_t kContextImpersonating = 0x01;

using RoleSet = std::unordered_set<uint16_t>;

// The secret that came with a request: a password (UTF-16, from a name and
// password login) or a bearer token (8-bit), never both; null when none came.
class PasswordOrToken {
 public:
  bool IsNull() const { return kind_ == Kind::kNone; }
  bool IsPassword() const { return kind_ == Kind::kPassword; }
  bool IsToken() const { return kind_ == Kind::kToken; }
  // Empty unless the held secret is of that kind.
  std::u16string_view Password() const { return password_; }
  std::string_view Token() const { return token_; }
  void SetPassword(std::u16string_view password) {
    Reset();
    password_.assign(password);
    kind_ = Kind::kPassword;
  }
  void SetToken(std::string_view token) {
    Reset();
    token_.assign(token);
    kind_ = Kind::kToken;
  }
  void Reset() noexcept {
    password_.clear();
    password_.shrink_to_fit();
    token_.clear();
    token_.shrink_to_fit();
    kind_ = Kind::kNone;
  }

 private:
  enum class Kind : uint8_t { kNone, kPassword, kToken };
  Kind kind_ = Kind::kNone;
  std::u16string password_;
  std::string token_;
};

class RequestContext {
 public:
  // `users` is the instance's user cache (null for a context bound
  // explicitly); it stays across resets.
  explicit RequestContext(ReadHoldable* users);
  ~RequestContext();
  RequestContext(const RequestContext&) = delete;
  RequestContext& operator=(const RequestContext&) = delete;

  // Releases the holds the context took, frees its texts and clears it for
  // the next request; the users cache and the role set object stay. A second
  // call releases and frees nothing.
  void Reset();
  // The role an operation admitting the comma-separated `roles` runs under.
  // Without a current role the bound user picks (and with no bound user the
  // answer stays 0); otherwise the first listed number that is the current
  // role or one of the switchable roles, else the current role.
  uint16_t SelectRole(const QString& roles) const;
  // Null for an empty role set. Otherwise the current role becomes the bound
  // user's default role when the set holds it, else the set's first role; the
  // answer is the current role's address.
  uint16_t* CurrentRole();
  // Whether the bound user may act as `other`; false with nobody bound.
  bool MayImpersonate(const BoundUser& other) const;

  bool HasUser() const { return user_entry != nullptr; }
  bool IsImpersonating() const { return (flags2 & kContextImpersonating) != 0; }
  uint64_t ImpersonatorId() const { return impersonator_id; }
  // The id of the user who logged in, only while the request impersonates
  // somebody else (a left-over id of an earlier binding does not count).
  const uint64_t* ImpersonatorIdIfAny() const { return IsImpersonating() ? &impersonator_id : nullptr; }

  // Filled by the request parser.
  std::unique_ptr<char16_t[]> login_name;
  PasswordOrToken password_or_token;
  std::unique_ptr<char[]> basic_name;
  std::unique_ptr<char[]> basic_password;
  // Belongs to password_or_token and survives a reset.
  uint16_t password_length = 0;
  uint64_t session_id = 0;
  // Read-held web session.
  ReadHoldable* session = nullptr;
  // The user cache: read-held while a user is bound.
  ReadHoldable* user_manager = nullptr;
  BoundUser* user_entry = nullptr;
  uint8_t flags = 0;
  uint8_t flags2 = 0;
  uint16_t current_role = 0;
  RoleSet role_set;
  uint8_t authentication_source = 0;
  uint8_t authentication_kind = 0;
  uint64_t impersonator_id = 0;
  // The token of the outside login whose login token authenticated the
  // request, read-held by the request; null for every other login.
  AbsoluteAbstractCacheEntry* web_auth_token = nullptr;
};

}  // namespace NSquemot
