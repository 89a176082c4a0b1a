/*
 * Turns down a LIVE request in three steps, the caller's right first, then the presence of an HTTP
 * request, then the host-wide switch. Each refusal writes its own type attribute and returns, so
 * SetLiveSwitch is reached only when no check has answered, and the request pointer is known to be
 * set there.
 */
#include "actions/action_host.h"
#include "foundation/buffer/buffer.h"
#include "users/user_entry.h"
#include "web/actions/web_actions.h"

namespace vantorel {

void RunLiveAction(ActionCall& call) {
  NSquemot::Buffer& reply = call.frame.reply;
  // The LIVE right is asked of administrators too. None of these replies
  // fails the request.
  if (call.caller == nullptr || !call.caller->HasRight(kRightLive)) {
    reply.AppendText(
        "<live status=\"error\" type=\"permission\" detail=\"Uzivatel nema opravneni k pripojeni v LIVE "
        "rezimu.\"/>");
    return;
  }
  if (call.frame.http_request == nullptr) {
    reply.AppendText(
        "<live status=\"error\" type=\"request\" detail=\"LIVE pripojeni neni mozne iniciovat timto "
        "zpusobem.\"/>");
    return;
  }
  if (call.frame.host.LiveConnectionsDisabled()) {
    reply.AppendText("<live status=\"error\" type=\"temporary\" detail=\"LIVE pripojeni jsou docasne zakazana.\"/>");
    return;
  }
  call.frame.http_request->SetLiveSwitch();
  reply.AppendText("<live type=\"ok\"/>");
}

}  // namespace vantorel
