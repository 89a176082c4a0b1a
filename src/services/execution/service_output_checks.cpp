/*
 * Plain substring and character tests on output text, without parsing: a match counts wherever it
 * stands, in a nested element, a comment or character data alike.
 */
#include "services/execution/service_output_checks.h"

#include <algorithm>

#include "foundation/buffer/buffer.h"

namespace vantorel {
namespace {

bool HoldsAttribute(std::string_view text, std::string_view double_quoted, std::string_view single_quoted) {
  // An empty needle is found in any text, so a missing single-quoted form has to be skipped here.
  return text.find(double_quoted) != std::string_view::npos ||
         (!single_quoted.empty() && text.find(single_quoted) != std::string_view::npos);
}

}  // namespace

bool HoldsErrorStatus(std::string_view text) { return HoldsAttribute(text, "status=\"error\"", "status='error'"); }

bool HoldsStopOnly(std::string_view text) { return HoldsAttribute(text, "stop-only=\"true\"", "stop-only='true'"); }

bool HoldsErrorType(std::string_view text) { return HoldsAttribute(text, "type=\"error\"", {}); }

// One self-closed element counts one '<' and lacks content; an opening and a closing tag count two
// and pass.
bool LacksMarkupContent(std::string_view text) { return std::count(text.begin(), text.end(), '<') < 2; }

std::string TakeBufferText(NSquemot::Buffer& buffer) {
  std::string text;
  buffer.MoveToStdString(text);
  return text;
}

}  // namespace vantorel
