#pragma once
// change-password: the caller's checks, then the new password stored into
// the user's document and copied into the cached user entry.
#include <cstdint>
#include <memory>
#include <string_view>

#include "actions/action_registry.h"
#include "documents/save/save_host.h"

namespace NSquemot {
class GeneralLog;
class RequestContext;
}  // namespace NSquemot

namespace vantorel {

class ActionHost;
class LoginTokenSeams;
class RequestState;
class ServerDatabase;
class UserDetailsHost;

// Message ids of the password change.
inline constexpr uint32_t kMsgUnauthorisedPasswordChange = 1002108;
inline constexpr uint32_t kMsgValueDoesNotFitField = 1002105;

// What the password change asks of the instance besides the action host:
// the save's connections and trigger procedures, the users' document keys
// and the web site's login tokens.
class PasswordChangeHost : public SaveHost {
 public:
  virtual UserDetailsHost& PasswordUserKeys() = 0;
  // Null while the instance has no web site.
  virtual LoginTokenSeams* PasswordLoginTokens() = 0;

 protected:
  ~PasswordChangeHost() = default;
};

// Registers change-password; false when it had a handler already.
[[nodiscard]] bool RegisterPasswordActions(ActionRegistry& registry, PasswordChangeHost& host);

void RunChangePassword(PasswordChangeHost& host, ActionCall& call);

// Stores `value` (the new password, or its hexadecimal digest when
// `is_digest`) as the password of `user_key`: into the user's document,
// saved without history options, then into the cached entry when its write
// lock is free at once (otherwise `state` asks for a user reload). False,
// reported into `log`, when nothing was saved; the cache then holds no
// unsaved value.
[[nodiscard]] bool StorePasswordChange(PasswordChangeHost& host, ActionHost& actions, NSquemot::GeneralLog& log,
                                       std::unique_ptr<ServerDatabase>& main_database,
                                       std::unique_ptr<ServerDatabase>& archive_database, int64_t user_key,
                                       std::u16string_view value, const NSquemot::RequestContext& context,
                                       RequestState& state, bool is_digest);

// Step 7 of the store: the stored digest (`digest_hex`) goes into the
// cached entry of `user_key` when its write lock is free at once (the
// caller's own entry through its read hold, which it gets back), and the
// user's sessions are to be told; otherwise the request reloads the users.
// A user who is not cached is left to the next load.
void CopyPasswordIntoEntry(ActionHost& actions, const NSquemot::RequestContext& context, RequestState& state,
                           int64_t user_key, std::u16string_view digest_hex);

}  // namespace vantorel
