#include "actions/erase/erase_pass.h"

#include "actions/reply_text.h"
#include "foundation/buffer/buffer.h"
#include "foundation/buffer/buffer_segment.h"
#include "foundation/log/general_log.h"

namespace vantorel {

void OpenDocumentElement(NSquemot::Buffer& reply, std::u16string_view type_name, int64_t key) {
  (void)reply.AppendText("<document type=\"");
  AppendEscaped(reply, type_name);
  (void)reply.AppendText("\" dkey=\"");
  (void)reply.AppendInteger(key);
}

bool FailDocument(ErasePass& pass, const char* text) {
  (void)pass.reply.AppendText(text);
  (void)pass.log.Flush();
  (void)pass.reply.AppendText("</document>");
  return false;
}

void FillMark(NSquemot::BufferSegment& mark, std::string_view text) {
  // The text is a constant: the segment refers to it and never frees it,
  // as Buffer::AppendExternal's segments do.
  char* start = const_cast<char*>(text.data());
  mark.start = mark.read = start;
  mark.allocated = text.size();
  mark.end = start + text.size();
  mark.owned = false;
}

}  // namespace vantorel
