// XML text handed over by transformations and uploads: the UTF-16 form and
// the declaration go before a reader sees it.
#include <string_view>

#include "foundation/buffer/buffer.h"

namespace NSquemot {

uint64_t Buffer::NormalizeToUtf8Xml() {
  uint64_t skipped = 0;
  bool convert = false;
  if (head_.start != nullptr && head_.SkipXmlDeclaration(&convert)) ++skipped;
  for (BufferSegment* segment = first_; segment != nullptr; segment = segment->next) {
    if (segment->SkipXmlDeclaration(&convert)) ++skipped;
  }
  return skipped;
}

bool Buffer::LacksContent() const {
  auto holds_two_tags = [](const BufferSegment& segment) {
    if (segment.read == nullptr) return false;
    const std::string_view data(segment.read, segment.Unread());
    const size_t first = data.find('<');
    return first != std::string_view::npos && data.find('<', first + 1) != std::string_view::npos;
  };
  if (holds_two_tags(head_)) return false;
  for (const BufferSegment* segment = first_; segment != nullptr; segment = segment->next) {
    if (holds_two_tags(*segment)) return false;
  }
  return true;
}

}  // namespace NSquemot
