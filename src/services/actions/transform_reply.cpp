/*
 * Builds transform tags piece by piece: both forms share the id step, and the error tag stays open
 * so that the caller can add content or close it at once.
 */
#include "services/actions/transform_reply.h"

#include "actions/reply_text.h"
#include "foundation/buffer/buffer.h"

namespace vantorel {

namespace {

void AppendIdAttribute(NSquemot::Buffer& reply, const std::optional<QString>& id) {
  if (!id) return;
  reply.AppendText(" id=\"");
  AppendEscaped(reply, *id);
  reply.AppendText("\"");
}

}  // namespace

void OpenTransformOk(NSquemot::Buffer& reply, const std::optional<QString>& id) {
  reply.AppendText("<transform type=\"ok\"");
  AppendIdAttribute(reply, id);
  reply.AppendText(">");
}

void OpenTransformError(NSquemot::Buffer& reply, const std::optional<QString>& id, const char* detail) {
  reply.AppendText("<transform type=\"error\"");
  AppendIdAttribute(reply, id);
  reply.AppendText(" detail=\"");
  // Written without escaping, unlike the id, so the detail may hold no quotes or markup.
  reply.AppendText(detail);
  reply.AppendText("\"");
}

void WriteEmptyTransformError(NSquemot::Buffer& reply, const std::optional<QString>& id, const char* detail) {
  OpenTransformError(reply, id, detail);
  reply.AppendText("/>");
}

}  // namespace vantorel
