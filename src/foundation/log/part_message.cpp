/*
 * Builds a log message from id, time and text and hands it to a protocol, keeping a null text
 * apart from an empty one.
 */
#include "foundation/log/part_message.h"

#include "foundation/log/protocol.h"

namespace NSquemot {

std::string NormalizeLineBreaks(std::string_view text) {
  std::string out(text);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') continue;
    bool after_lf = i > 0 && text[i - 1] == '\n';
    bool before_lf = i + 1 < text.size() && text[i + 1] == '\n';
    // Neighbours are read from the input, so in CR CR LF only the first CR changes.
    if (!after_lf && !before_lf) out[i] = '\n';
  }
  return out;
}

PartMessage::PartMessage(uint32_t id, const char* text, int64_t time)
    : id_(id), time_(time), has_text_(text != nullptr) {
  if (text != nullptr) text_ = NormalizeLineBreaks(text);
}

uint32_t PartMessage::DeliverTo(Protocol& protocol) const {
  protocol.Deliver(*this);
  return 0;
}

}  // namespace NSquemot
