#pragma once
// The lexical layer of definition texts. A text is one mutable NUL-terminated
// byte buffer, already lower-cased except default= values, and is never
// parsed as XML: elements are found by their exact opening and closing byte
// sequences, a start tag ends at its first ">", and an attribute is its name
// followed by `="` anywhere in the tag, its value running to the next double
// quote. Because these are substring searches, an attribute name also
// matches at the end of a longer one (join= inside xjoin=, select= inside
// admin-select=, id= inside xds-id=): whichever occurs first in the tag wins.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "definitions/format/text_cut.h"

namespace vantorel {

enum class ElementName : std::uint8_t { kDocument, kArray, kField };

// "<document ", "<array ", "<field ": the name must be followed by exactly one
// blank; a tab or line break after it is not an element.
std::string_view OpeningSequence(ElementName name);
// "</document>", "</array>"; empty for fields, of which only the start tag
// is read.
std::string_view ClosingSequence(ElementName name);

// A value must be shorter than this many bytes: 256 in document start tags,
// 8192 in array and field start tags.
inline constexpr std::size_t kDocumentValueLimit = 256;
inline constexpr std::size_t kArrayValueLimit = 8192;
inline constexpr std::size_t kFieldValueLimit = 8192;
std::size_t ValueLimit(ElementName name);

// The first opening sequence of the element at or after `from`; null when none.
char* FindOpening(char* from, ElementName name);
// The first closing sequence of the element at or after `from`; null when
// none, and always null for fields.
char* FindClosing(char* from, ElementName name);
// The ">" that ends the start tag beginning at `element`; null when none.
char* FindTagEnd(char* element);

// One element found in a text: `start` at its opening sequence, `end` at its
// closing sequence (documents, arrays) or at the ">" of its start tag (fields).
struct ElementSpan {
  char* start = nullptr;
  char* end = nullptr;
};

enum class ElementStep : std::uint8_t {
  kFound,
  kDone,          // no further opening sequence
  kUnterminated,  // an opening sequence without its closing one (message 1000043)
};

// Walks the elements of one name in order of appearance. An element ends at
// the first closing sequence after its start, so elements of one name never
// nest; the walk goes on after that end.
class ElementWalk {
 public:
  ElementWalk(char* text, ElementName name) : cursor_(text), name_(name) {}
  ElementStep Next(ElementSpan& span);

 private:
  char* cursor_;
  ElementName name_;
};

enum class AttributeState : std::uint8_t {
  kAbsent,   // no `name="` in the tag, or no closing quote
  kPresent,  // the value was read (it may be empty)
  kTooLong,  // the value is at or over the tag's value limit: a definition error (1000043 with the tag)
};

// The start tag of one element, cut off at its ">" while it is open. Every
// read copies the value through the foundation's quoted-value reader into the
// tag's own buffer of the tag kind's size; a value that does not fit is
// reported as kTooLong, never taken from what the buffer held before.
class StartTag {
 public:
  explicit StartTag(ElementName kind) : kind_(kind) {}
  StartTag(const StartTag&) = delete;
  StartTag& operator=(const StartTag&) = delete;

  // Cuts the text at the tag's ">" when there is one before `bound` (null: no
  // bound). False when the tag does not end there (message 1000043 without
  // detail); the text is then unchanged.
  [[nodiscard]] bool Open(char* element, const char* bound = nullptr);
  // Puts the ">" back; the destructor does it too.
  void Close();
  bool is_open() const { return cut_.active(); }

  // The tag from its "<" up to, not including, its ">": the detail of the
  // messages that name the tag. Empty while the tag is closed.
  std::string_view text() const;

  // The value of the first `name="` in the tag. `value` stays valid until the
  // next read of this tag and is empty unless kPresent.
  AttributeState Read(std::string_view name, std::string_view& value);
  // True only for the exact value "true"; false when absent or anything else.
  AttributeState ReadFlag(std::string_view name, bool& value);
  // The value by `AtoiValue`; 0 when absent.
  AttributeState ReadNumber(std::string_view name, std::int64_t& value);
  // The value converted from UTF-8 to UTF-16; empty when absent.
  AttributeState ReadName(std::string_view name, std::u16string& value);

 private:
  ElementName kind_;
  char* element_ = nullptr;
  TextCut cut_;
  std::unique_ptr<char[]> buffer_;
};

}  // namespace vantorel
