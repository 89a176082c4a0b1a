#include "definitions/format/definition_markup.h"

#include <cstring>

#include "definitions/format/decimal_reading.h"
#include "foundation/text/text_search.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// The longest attribute name the format has is well below this.
constexpr std::size_t kPatternCapacity = 64;

}  // namespace

std::string_view OpeningSequence(ElementName name) {
  switch (name) {
    case ElementName::kDocument:
      return "<document ";
    case ElementName::kArray:
      return "<array ";
    case ElementName::kField:
      return "<field ";
  }
  return {};
}

std::string_view ClosingSequence(ElementName name) {
  switch (name) {
    case ElementName::kDocument:
      return "</document>";
    case ElementName::kArray:
      return "</array>";
    case ElementName::kField:
      return {};
  }
  return {};
}

std::size_t ValueLimit(ElementName name) {
  return name == ElementName::kDocument ? kDocumentValueLimit
         : name == ElementName::kArray  ? kArrayValueLimit
                                        : kFieldValueLimit;
}

char* FindOpening(char* from, ElementName name) {
  // The sequences are literals, so data() is NUL-terminated.
  return std::strstr(from, OpeningSequence(name).data());
}

char* FindClosing(char* from, ElementName name) {
  const std::string_view closing = ClosingSequence(name);
  if (closing.empty()) return nullptr;
  return std::strstr(from, closing.data());
}

char* FindTagEnd(char* element) { return std::strchr(element, '>'); }

ElementStep ElementWalk::Next(ElementSpan& span) {
  span = {};
  if (cursor_ == nullptr) return ElementStep::kDone;
  char* start = FindOpening(cursor_, name_);
  if (start == nullptr) {
    cursor_ = nullptr;
    return ElementStep::kDone;
  }
  char* after_opening = start + OpeningSequence(name_).size();
  char* end = name_ == ElementName::kField ? FindTagEnd(after_opening) : FindClosing(after_opening, name_);
  if (end == nullptr) {
    cursor_ = nullptr;
    return ElementStep::kUnterminated;
  }
  span.start = start;
  span.end = end;
  cursor_ = end + (name_ == ElementName::kField ? 1 : ClosingSequence(name_).size());
  return ElementStep::kFound;
}

bool StartTag::Open(char* element, const char* bound) {
  Close();
  char* tag_end = FindTagEnd(element + OpeningSequence(kind_).size() - 1);
  if (tag_end == nullptr || (bound != nullptr && tag_end >= bound)) return false;
  element_ = element;
  cut_.Cut(tag_end);
  return true;
}

void StartTag::Close() {
  cut_.Restore();
  element_ = nullptr;
}

std::string_view StartTag::text() const { return is_open() ? std::string_view(element_) : std::string_view(); }

AttributeState StartTag::Read(std::string_view name, std::string_view& value) {
  value = {};
  if (!is_open() || name.size() + 3 > kPatternCapacity) return AttributeState::kAbsent;
  char pattern[kPatternCapacity];
  std::memcpy(pattern, name.data(), name.size());
  std::memcpy(pattern + name.size(), "=\"", 3);
  const std::size_t limit = ValueLimit(kind_);
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(limit);
  const std::ptrdiff_t length = NSquemot::CopyQuotedAfter(element_, pattern, buffer_.get(), limit);
  if (length < 0) return AttributeState::kAbsent;
  if (static_cast<std::size_t>(length) >= limit) return AttributeState::kTooLong;
  value = std::string_view(buffer_.get(), static_cast<std::size_t>(length));
  return AttributeState::kPresent;
}

AttributeState StartTag::ReadFlag(std::string_view name, bool& value) {
  std::string_view text;
  const AttributeState state = Read(name, text);
  value = state == AttributeState::kPresent && text == "true";
  return state;
}

AttributeState StartTag::ReadNumber(std::string_view name, std::int64_t& value) {
  std::string_view text;
  const AttributeState state = Read(name, text);
  value = state == AttributeState::kPresent ? AtoiValue(text) : 0;
  return state;
}

AttributeState StartTag::ReadName(std::string_view name, std::u16string& value) {
  std::string_view text;
  const AttributeState state = Read(name, text);
  value = NSquemot::ToUtf16(text);
  return state;
}

}  // namespace vantorel
