// The change-password branch: its checks in order, then the store.
#include "actions/users/change_password_action.h"

#include <QString>
#include <string>

#include "actions/action_frame.h"
#include "actions/action_host.h"
#include "actions/action_refusal.h"
#include "actions/attribute_values.h"
#include "database/server_database.h"
#include "definitions/definition_context.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "foundation/log/general_log.h"
#include "server_core/settings/server_settings.h"
#include "users/login_token_seams.h"
#include "users/password_digest.h"
#include "users/user_entry.h"

namespace vantorel {

namespace {

class ChangePasswordHandler final : public ActionHandler {
 public:
  // Only a reference is kept, so the host must outlive the registered handler.
  explicit ChangePasswordHandler(PasswordChangeHost& host) : host_(host) {}
  void Run(ActionCall& call) override { RunChangePassword(host_, call); }

 private:
  PasswordChangeHost& host_;
};

// The view points into the QString's own buffer, so the string must outlive it unchanged; that is
// why `old` and `value` are named locals below. The size counts UTF-16 units, not characters.
std::u16string_view AttributeView(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

}  // namespace

bool RegisterPasswordActions(ActionRegistry& registry, PasswordChangeHost& host) {
  return registry.Register(u"change-password", std::make_shared<ChangePasswordHandler>(host));
}

// Each refusal writes its own element, marks the call failed and returns, so nothing reaches
// StorePasswordChange until the caller, the id, the right and the old password have passed in that
// order.
void RunChangePassword(PasswordChangeHost& host, ActionCall& call) {
  RequestFrame& frame = call.frame;
  NSquemot::Buffer& reply = frame.reply;
  const QDomElement& element = call.element;
  UserEntry* caller = call.caller;
  const QString name = QStringLiteral("change-password");
  if (caller == nullptr) {
    // Nobody to own a password or to hold the right.
    WriteActionRefusal(kRefusalNoRight, reply, &name);
    call.Fail();
    return;
  }
  // Without an `id` attribute the caller's own password is the one changed.
  int64_t target = caller->key();
  if (element.hasAttribute(QStringLiteral("id"))) {
    const std::optional<int64_t> id = ReadNumberAttribute<int64_t>(element, QStringLiteral("id"));
    // An unreadable id is refused instead of falling back to the caller's key, which would change
    // the wrong user's password.
    if (!id) {
      reply.AppendText("<change-password type=\"error\" detail=\"Nerozpoznane ID uzivatele\"/>");
      call.Fail();
      return;
    }
    // Caller 7 may send id 7 without any special right, while id 9 needs kRightAdmin.
    if (*id != caller->key() && !caller->HasRight(kRightAdmin)) {
      WriteActionRefusal(kRefusalNoRight, reply, &name);
      (void)frame.host.InstanceLog().LogText(kMsgUnauthorisedPasswordChange, std::to_string(caller->key()).c_str());
      call.Fail();
      return;
    }
    target = *id;
  }
  // Compared by key and not by the presence of `id`, so an administrator who names their own key
  // must still give the old password. For another user's key the old password is not asked for.
  const bool own = target == caller->key();
  if (own) {
    const QString old = element.attribute(QStringLiteral("old"));
    const NSquemot::DigestType kind = frame.host.ActionDefinitions().settings().password_hash;
    if (!PasswordMatches(kind, AttributeView(old), caller->digest())) {
      reply.AppendText("<change-password type=\"error\" detail=\"Nespravne puvodni heslo\"/>");
      call.Fail();
      return;
    }
  }
  // Only the exact text "true" marks `new` as a digest; a missing attribute or "TRUE" makes it a
  // plain password.
  const bool is_digest = element.attribute(QStringLiteral("hash")) == QStringLiteral("true");
  const QString value = element.attribute(QStringLiteral("new"));
  std::unique_ptr<ServerDatabase> own_main;
  std::unique_ptr<ServerDatabase> own_archive;
  // The frame's database slots are used when it has them, so a connection opened by the store
  // stays with the frame; otherwise the two local holders take it and drop it on return.
  std::unique_ptr<ServerDatabase>& main = frame.main_database != nullptr ? *frame.main_database : own_main;
  std::unique_ptr<ServerDatabase>& archive = frame.archive_database != nullptr ? *frame.archive_database : own_archive;
  if (!StorePasswordChange(host, frame.host, frame.log, main, archive, target, AttributeView(value), frame.caller,
                           call.state, is_digest)) {
    reply.AppendText("<change-password type=\"error\" detail=\"Pri provadeni doslo k chybe\">");
    (void)frame.log.Flush();
    reply.AppendText("</change-password>");
    call.Fail();
    return;
  }
  // Whoever knew the old password may hold a login token made with it:
  // the user's tokens go, but the one this request came with when the
  // user changed their own password.
  if (LoginTokenSeams* tokens = host.PasswordLoginTokens()) {
    // The cookie is read only for an own change that came over HTTP. An administrator changing
    // user 9 passes an empty view, not the administrator's own token.
    const std::string_view keep =
        own && frame.http_request != nullptr ? frame.http_request->RequestCookie("rauth") : std::string_view();
    (void)tokens->RemoveUserLoginTokens(static_cast<uint64_t>(target), keep);
  }
  reply.AppendText("<change-password type=\"ok\"/>");
}

}  // namespace vantorel
