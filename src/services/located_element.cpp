/*
 * Finds elements in XML text by position, without building a tree. MarkupWalker cuts the text into
 * pieces; IsPlainAnswerMarkup and LocateElement each drive one from the start and keep their own
 * depth count. StartTagDeclaresPrefix does without the walker and reads the offsets of a span that
 * was located before in the same text. Tag names are not matched against each other, so spans are
 * right only for well-formed text.
 */
#include "services/located_element.h"

#include <cstring>

namespace vantorel {
namespace {

enum class MarkupToken {
  kStartTag,
  kEmptyTag,
  kEndTag,
  kOther,    // a comment, a CDATA section or a processing instruction
  kDoctype,  // "<!" that begins neither a comment nor a CDATA section
  kEnd,      // no further "<"
  kCut,      // a construct without its end
};

bool IsNameEnd(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>'; }

// Steps from one piece of markup to the next; the positions describe the
// piece the last Next() answered.
class MarkupWalker {
 public:
  explicit MarkupWalker(std::string_view text) : text_(text) {}

  // position_ moves past the whole piece, so a '<' inside a comment or CDATA section is not taken
  // for a tag. After a doctype or a cut it stands at the end, and the next call answers kEnd.
  MarkupToken Next() {
    const size_t open = text_.find('<', position_);
    if (open == std::string_view::npos) {
      position_ = text_.size();
      return MarkupToken::kEnd;
    }
    begin_ = open;
    const std::string_view rest = text_.substr(open);
    if (rest.starts_with("<?")) return SkipTo("?>", open + 2);
    // The search starts after the opening, so that its own dashes cannot serve as the end, as they
    // would in "<!-->".
    if (rest.starts_with("<!--")) return SkipTo("-->", open + 4);
    if (rest.starts_with("<![CDATA[")) return SkipTo("]]>", open + 9);
    // Must follow the two tests above, since comments and CDATA sections begin with the same two
    // characters.
    if (rest.starts_with("<!")) {
      position_ = text_.size();
      return MarkupToken::kDoctype;
    }
    if (rest.starts_with("</")) {
      const size_t close = text_.find('>', open + 2);
      if (close == std::string_view::npos) return Cut();
      name_end_ = NameEnd(open + 2);
      end_ = position_ = close + 1;
      return MarkupToken::kEndTag;
    }
    name_end_ = NameEnd(open + 1);
    // Attribute values may hold ">" but never "<".
    for (size_t at = name_end_;;) {
      // Quoted values are jumped whole. In <a b=">"> the first hit is the quote at 5, the search
      // resumes after its partner at 7, and the '>' at 8 ends the tag.
      at = text_.find_first_of("\"'>", at);
      if (at == std::string_view::npos) return Cut();
      if (text_[at] == '>') {
        end_ = position_ = at + 1;
        return text_[at - 1] == '/' ? MarkupToken::kEmptyTag : MarkupToken::kStartTag;
      }
      const size_t quote = text_.find(text_[at], at + 1);
      if (quote == std::string_view::npos) return Cut();
      at = quote + 1;
    }
  }

  size_t begin() const { return begin_; }
  size_t name_end() const { return name_end_; }
  size_t end() const { return end_; }

 private:
  MarkupToken SkipTo(std::string_view terminator, size_t from) {
    const size_t found = text_.find(terminator, from);
    if (found == std::string_view::npos) return Cut();
    end_ = position_ = found + terminator.size();
    return MarkupToken::kOther;
  }

  MarkupToken Cut() {
    position_ = text_.size();
    return MarkupToken::kCut;
  }

  size_t NameEnd(size_t from) const {
    while (from < text_.size() && !IsNameEnd(text_[from])) ++from;
    return from;
  }

  std::string_view text_;
  size_t position_ = 0;
  size_t begin_ = 0;
  size_t name_end_ = 0;
  size_t end_ = 0;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// A null byte, a doctype or too deep nesting gives false; text that is cut short still passes.
// With a limit of 2, the third element open at once fails, while an empty tag adds no depth.
bool IsPlainAnswerMarkup(std::string_view text, int depth_limit) {
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) return false;
  MarkupWalker walker(text);
  int depth = 0;
  for (;;) {
    switch (walker.Next()) {
      case MarkupToken::kStartTag:
        if (++depth > depth_limit) return false;
        break;
      case MarkupToken::kEndTag:
        --depth;
        break;
      case MarkupToken::kDoctype:
        return false;
      case MarkupToken::kEnd:
      case MarkupToken::kCut:
        return true;
      case MarkupToken::kEmptyTag:
      case MarkupToken::kOther:
        break;
    }
  }
}

// `ordinal` counts start and empty tags from 0 in document order, nested ones included. In
// <a><b/></a> ordinal 1 is b, with begin 3, name_end 5, and tag_end, content_end and end all 7.
std::optional<LocatedElement> LocateElement(std::string_view text, size_t ordinal) {
  MarkupWalker walker(text);
  LocatedElement span;
  size_t seen = 0;
  int depth = 0;  // open elements inside the found one, itself included
  for (;;) {
    const MarkupToken token = walker.Next();
    if (token == MarkupToken::kEnd || token == MarkupToken::kCut || token == MarkupToken::kDoctype) return std::nullopt;
    if (depth == 0) {
      if (token != MarkupToken::kStartTag && token != MarkupToken::kEmptyTag) continue;
      if (seen++ != ordinal) continue;
      span.begin = walker.begin();
      span.name_end = walker.name_end();
      span.tag_end = walker.end();
      if (token == MarkupToken::kEmptyTag) {
        span.content_end = span.end = span.tag_end;
        span.empty_tag = true;
        return span;
      }
      depth = 1;
    } else if (token == MarkupToken::kStartTag) {
      // Inner elements of any name are counted, so the end tag that brings the depth back to 0 is
      // the found element's own.
      ++depth;
    } else if (token == MarkupToken::kEndTag && --depth == 0) {
      span.content_end = walker.begin();
      span.end = walker.end();
      return span;
    }
  }
}

bool StartTagDeclaresPrefix(std::string_view text, const LocatedElement& span, std::string_view prefix) {
  // Cutting only the tail keeps the span's offsets valid and stops the searches at the end of the
  // start tag.
  const std::string_view tag = text.substr(0, span.tag_end);
  size_t at = span.name_end;
  for (;;) {
    while (at < tag.size() && IsBlank(tag[at])) ++at;
    const size_t name_begin = at;
    while (at < tag.size() && tag[at] != '=' && !IsBlank(tag[at]) && tag[at] != '>' && tag[at] != '/') ++at;
    if (at == name_begin) return false;  // "/>" or ">": no attribute left
    const std::string_view name = tag.substr(name_begin, at - name_begin);
    // Searching for the quote passes over the equals sign and any blanks around it.
    const size_t quote = tag.find_first_of("\"'", at);
    if (quote == std::string_view::npos) return false;
    const size_t close = tag.find(tag[quote], quote + 1);
    if (close == std::string_view::npos) return false;
    // The 6 is the length of "xmlns:", so prefix "ab" needs a name of 8 characters. A default
    // declaration, plain xmlns, does not match.
    if (name.size() == prefix.size() + 6 && name.starts_with("xmlns:") && name.substr(6) == prefix) return true;
    at = close + 1;
  }
}

}  // namespace vantorel
