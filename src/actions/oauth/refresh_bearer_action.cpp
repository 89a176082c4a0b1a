// refresh-bearer, and the registration of both OAuth actions.
#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <string_view>

#include "actions/action_frame.h"
#include "actions/action_refusal.h"
#include "actions/oauth/oauth_actions.h"
#include "foundation/buffer/buffer.h"
#include "users/user_entry.h"

namespace vantorel {

// The right is checked before anything is dropped, so a caller without it gets the refusal and the
// token cache is not touched.
void RefreshBearerAction::Run(ActionCall& call) {
  RequestFrame& frame = call.frame;
  if (!CallerHasRight(frame, kRightAdmin)) {
    const QString name = QStringLiteral("refresh-bearer");
    WriteActionRefusal(kRefusalNoRight, frame.reply, &name);
    call.Fail();
    return;
  }
  const QString profile_attribute = QStringLiteral("profile");
  std::size_t dropped = 0;
  // A profile attribute that is present but empty still names a profile; only a missing one leads
  // to the call with nullopt.
  if (call.element.hasAttribute(profile_attribute)) {
    const QByteArray profile = call.element.attribute(profile_attribute).toUtf8();
    // The view borrows the bytes of the local array and must not be used after this block.
    dropped = host_.DropCachedTokens(std::string_view(profile.constData(), static_cast<std::size_t>(profile.size())));
  } else {
    dropped = host_.DropCachedTokens(std::nullopt);
  }
  frame.reply.AppendText("<refresh-bearer type=\"ok\" count=\"");
  frame.reply.AppendInteger(static_cast<int64_t>(dropped));
  frame.reply.AppendText("\"/>");
}

// Stops at the first failure: if oauth-test is refused, refresh-bearer is not tried.
bool RegisterOAuthActions(ActionRegistry& registry, OAuthActionsHost& host) {
  return registry.Register(u"oauth-test", std::make_shared<OAuthTestAction>(host)) &&
         registry.Register(u"refresh-bearer", std::make_shared<RefreshBearerAction>(host));
}

}  // namespace vantorel
