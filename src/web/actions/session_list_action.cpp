// get-sessions: the open web sessions of all users or of one.
#include <QDomElement>
#include <QString>
#include <optional>

#include "actions/action_refusal.h"
#include "actions/attribute_values.h"
#include "foundation/buffer/buffer.h"
#include "users/sessions/web_session_table.h"
#include "users/user_entry.h"
#include "web/actions/web_actions.h"

namespace vantorel {

void RunSessionListAction(WebActionSite& site, ActionCall& call) {
  NSquemot::Buffer& reply = call.frame.reply;
  if (call.caller == nullptr || (!call.caller->HasRight(kRightAdmin) && !call.caller->HasRight(kRightPower))) {
    const QString name = call.element.tagName();
    WriteActionRefusal(kRefusalNoRight, reply, &name);
    return call.Fail();
  }
  const QString uid = QStringLiteral("uid");
  // Stays empty when uid is absent, which passes null below and lists all users. A malformed uid
  // must not end up the same way, or a mistyped key would show everybody's sessions; it gets an
  // empty list instead.
  std::optional<int64_t> user_key;
  if (call.element.hasAttribute(uid)) {
    user_key = ReadNumberAttribute<int64_t>(call.element, uid);
    // A key that is no number names nobody.
    if (!user_key) {
      (void)reply.AppendText("<get-sessions status=\"ok\"></get-sessions>");
      return;
    }
  }
  WebSessionTable* sessions = site.ActionSessions();
  // An instance without a web site has no sessions to list, so this is an empty success and not a
  // failed action.
  if (sessions == nullptr) {
    (void)reply.AppendText("<get-sessions status=\"ok\"></get-sessions>");
    return;
  }
  (void)sessions->WriteSessionList(reply, user_key ? &*user_key : nullptr);
}

}  // namespace vantorel
