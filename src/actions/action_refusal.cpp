/*
 * Builds the refusal by successive appends to the reply, either as an element of its own or as the
 * rest of a tag the caller has begun.
 */
#include "actions/action_refusal.h"

#include "actions/reply_text.h"
#include "foundation/buffer/buffer.h"

namespace vantorel {

void WriteActionRefusal(uint8_t kind, NSquemot::Buffer& reply, const QString* name, RefusalForm form) {
  if (name != nullptr) {
    reply.AppendText("<");
    AppendEscaped(reply, *name);
    reply.AppendText(" status=\"error\"");
  } else {
    // The quote must come before the status and the reason, or both would land inside the open
    // attribute value.
    if (form.quote_when_unnamed) reply.AppendText("\"");
    if (form.status_when_unnamed) reply.AppendText(" status=\"error\"");
  }
  if (kind == kRefusalLoginIncomplete) {
    reply.AppendText(" detail=\"Vase prihlaseni nebylo dokonceno\"");
  } else if (kind == kRefusalNoRight) {
    reply.AppendText(" detail=\"Nemate patricna opravneni\"");
  }
  if (form.close_with_slash) reply.AppendText("/");
  if (form.close_with_gt) reply.AppendText(">");
}

}  // namespace vantorel
