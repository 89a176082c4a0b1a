#pragma once
// Where an element of an answer's text lies. The text is walked tag by tag in
// document order (comments, CDATA sections and processing instructions
// stepped over whole, quoted attribute values skipped), and an element is
// found by its number in that order with its end tag found by counting the
// nesting. So a start tag whose name merely begins with the wanted name, or
// a nested element of the same name, is never taken for the element. The
// number comes from the DOM, whose elements stand one for one for the start
// tags of a text without a document type declaration (such a text can
// expand an entity into elements the text does not show).
#include <cstddef>
#include <optional>
#include <string_view>

namespace vantorel {

struct LocatedElement {
  size_t begin = 0;        // its "<"
  size_t name_end = 0;     // just past its qualified name
  size_t tag_end = 0;      // just past its start tag
  size_t content_end = 0;  // where its end tag begins (tag_end for one empty tag)
  size_t end = 0;          // just past its end tag (or its one empty tag)
  bool empty_tag = false;  // written as one tag, "<name .../>"
};

// Whether the markup is plain enough to be read by the DOM and located
// afterwards: no NUL byte (no UTF-8 XML holds one), no document type
// declaration, and elements nested at most `depth_limit` deep. A text that
// is not well-formed can pass: the parser judges it.
bool IsPlainAnswerMarkup(std::string_view text, int depth_limit);

// Element number `ordinal` of the text in document order (0: the root);
// none when the text holds fewer elements or its markup breaks off.
std::optional<LocatedElement> LocateElement(std::string_view text, size_t ordinal);

// Whether the start tag of `span` in `text` carries the attribute
// "xmlns:PREFIX".
bool StartTagDeclaresPrefix(std::string_view text, const LocatedElement& span, std::string_view prefix);

}  // namespace vantorel
