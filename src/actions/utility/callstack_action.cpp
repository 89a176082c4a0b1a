// callstack: the serving thread's call stack, for administrators only.
#include <cstring>
#include <memory>
#include <string_view>

#include "actions/reply_text.h"
#include "actions/utility/utility_actions.h"
#include "foundation/buffer/buffer.h"
#include "foundation/process/call_stack.h"
#include "users/user_entry.h"

namespace vantorel {

std::string_view WholeCallStackLines(const char* text, int length, std::size_t size) {
  if (length >= 0) return {text, static_cast<std::size_t>(length)};
  // The formatter reports a full buffer; a frame line it began may be cut,
  // so the text ends after the last line it finished.
  const std::string_view written(text, strnlen(text, size));
  const std::size_t last_line_end = written.rfind('\n');
  return last_line_end == std::string_view::npos ? std::string_view() : written.substr(0, last_line_end + 1);
}

void RunCallStackAction(ActionCall& call) {
  // Others get no answer at all, and the request does not fail.
  if (!CallerHasRight(call.frame, kRightAdmin)) return;
  const std::unique_ptr<char[]> text(new char[kCallStackTextSize]);
  text[0] = '\0';
  const int length = NSquemot::FormatCallStack(text.get(), kCallStackTextSize, 0);
  NSquemot::Buffer& reply = call.frame.reply;
  reply.AppendText("<callstack>");
  // Frame lines name templates with "<" and ">" in them.
  AppendEscaped(reply, WholeCallStackLines(text.get(), length, kCallStackTextSize));
  reply.AppendText("</callstack>");
}

}  // namespace vantorel
