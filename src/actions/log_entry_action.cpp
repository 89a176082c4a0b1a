/*
 * Puts a line sent by a client into the instance's log and answers with a log-entry element.
 * RunLogEntryAction refuses callers without a user, then LogEntryAction shortens and logs the
 * text; its false marks the call as failed.
 */
#include "actions/log_entry_action.h"

#include <algorithm>
#include <string>

#include "actions/action_host.h"
#include "actions/action_refusal.h"
#include "actions/action_registry.h"
#include "foundation/buffer/buffer.h"
#include "foundation/log/general_log.h"

namespace vantorel {

bool LogEntryAction(NSquemot::GeneralLog& log, const QDomElement& element, NSquemot::Buffer& reply) {
  // The status attribute is left open for either branch below to finish.
  reply.AppendText("<log-entry status=\"");
  const QString name = QStringLiteral("data");
  if (!element.hasAttribute(name)) {
    reply.AppendText("error\" detail=\"Nezaslana zadna data\"/>");
    return false;
  }
  const QString value = element.attribute(name);
  // Cuts before the replacement: of 5000 units the first 4096 are copied and scanned.
  const auto length = std::min<std::size_t>(static_cast<std::size_t>(value.size()), kLogEntryMaxLength);
  std::u16string text(reinterpret_cast<const char16_t*>(value.utf16()), length);
  std::replace_if(
      text.begin(), text.end(), [](char16_t unit) { return unit < 0x20 || unit == 0x7F; }, u' ');
  (void)log.LogWide(kMsgClientLogEntry, text);
  reply.AppendText("ok\"/>");
  return true;
}

void RunLogEntryAction(ActionCall& call) {
  if (call.caller == nullptr) {
    const QString name = QStringLiteral("log-entry");
    WriteActionRefusal(kRefusalNoRight, call.frame.reply, &name);
    call.Fail();
    return;
  }
  if (!LogEntryAction(call.frame.host.InstanceLog(), call.element, call.frame.reply)) call.Fail();
}

}  // namespace vantorel
