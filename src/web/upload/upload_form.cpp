/*
 * Splits a multipart/form-data body into its known fields and decodes their text. One offset moves
 * through the body from delimiter to delimiter: each round reads the part's head, finds where its
 * data ends and then picks the field by name. File data stays a view into the body, so the body
 * must outlive the returned form. A failure ends the loop with the malformed flag set, and what
 * earlier parts gave stays in the form.
 */
#include "web/upload/upload_form.h"

#include <algorithm>
#include <cstring>

#include "foundation/encoding/code_page.h"
#include "foundation/encoding/header_scan.h"
#include "foundation/text/ascii.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// Only `text` is lowered, so `word` must be given in lower case.
bool UploadStartsNoCase(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (NSquemot::ToLowerAscii(text[i]) != word[i]) return false;
  }
  return true;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Whether a delimiter ("--" boundary) that starts at `at` ends there: it is
// followed by "--" or by blanks and a line end.
bool EndsDelimiter(std::string_view body, std::size_t at) {
  // substr throws when its start lies behind the end, so callers must pass an `at` no greater than
  // the body's size.
  if (body.substr(at, 2) == "--") return true;
  while (at < body.size() && (body[at] == ' ' || body[at] == '\t')) ++at;
  return body.substr(at, 2) == "\r\n";
}

// Where the delimiter that ends the part starting at `from` begins (its CR);
// npos when there is none. With the `noted` offsets of the delimiter only
// those are looked at.
std::size_t FindPartEnd(std::string_view body, std::string_view delimiter, std::size_t from,
                        const std::vector<std::size_t>* noted) {
  if (noted != nullptr) {
    // The binary search needs the offsets in ascending order.
    for (auto at = std::lower_bound(noted->begin(), noted->end(), from); at != noted->end(); ++at) {
      // The size test comes first because a noted offset too near the body's end would make
      // EndsDelimiter throw.
      if (*at + delimiter.size() <= body.size() && EndsDelimiter(body, *at + delimiter.size())) return *at;
    }
    return std::string_view::npos;
  }
  for (std::size_t at = body.find(delimiter, from); at != std::string_view::npos; at = body.find(delimiter, at + 1)) {
    // Boundary text that merely starts a longer word fails here and stays data: with boundary
    // "abc", a line "--abcd" ends no part.
    if (EndsDelimiter(body, at + delimiter.size())) return at;
  }
  return std::string_view::npos;
}

// The first delimiter: at the body's start, or behind a preamble's line end.
std::size_t FindFirstDelimiter(std::string_view body, std::string_view delimiter,
                               const std::vector<std::size_t>* noted) {
  // The CR LF is dropped because a body without a preamble starts directly with the dashes.
  const std::string_view dashes = delimiter.substr(2);
  if (body.substr(0, dashes.size()) == dashes && EndsDelimiter(body, dashes.size())) return 0;
  const std::size_t at = FindPartEnd(body, delimiter, 0, noted);
  // Steps over CR LF so that both ways of finding the delimiter return the offset of its dashes,
  // which ParseUploadForm counts from.
  return at == std::string_view::npos ? at : at + 2;  // its dashes
}

struct UploadPartHead {
  bool has_name = false;
  std::string name;
  bool has_file_name = false;
  std::string file_name;
  std::string content_type;
};

// One parameter value of a Content-Disposition line: a quoted string (where
// a backslash keeps a following quote or backslash) or a token.
std::string ReadParameterValue(std::string_view text, std::size_t& at) {
  std::string value;
  if (at < text.size() && text[at] == '"') {
    for (++at; at < text.size() && text[at] != '"'; ++at) {
      // A backslash before any other character is kept, so "C:\dir\a.txt" arrives whole and
      // LastPathElement can cut it.
      if (text[at] == '\\' && at + 1 < text.size() && (text[at + 1] == '"' || text[at + 1] == '\\')) ++at;
      value.push_back(text[at]);
    }
    // Steps over the closing quote, which is missing when the text ended first.
    if (at < text.size()) ++at;
    return value;
  }
  while (at < text.size() && text[at] != ';') value.push_back(text[at++]);
  return std::string(TrimBlanks(value));
}

void ReadDisposition(std::string_view text, UploadPartHead& head) {
  // Skips the disposition type: parameters start behind the first semicolon.
  std::size_t at = text.find(';');
  while (at != std::string_view::npos && at < text.size()) {
    ++at;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    const std::size_t equals = text.find('=', at);
    if (equals == std::string_view::npos) return;
    const std::string_view key = TrimBlanks(text.substr(at, equals - at));
    at = equals + 1;
    std::string value = ReadParameterValue(text, at);
    // The length test turns the prefix comparison into an exact one, so "names" is not taken for
    // "name".
    if (key.size() == 4 && UploadStartsNoCase(key, "name")) {
      // The first value wins; a repeated parameter is read, to move `at` on, and dropped.
      if (!head.has_name) head.name = std::move(value);
      head.has_name = true;
    } else if (key.size() == 8 && UploadStartsNoCase(key, "filename")) {
      if (!head.has_file_name) head.file_name = std::move(value);
      head.has_file_name = true;
    }
    // The search starts behind the value just read, so a semicolon inside a quoted file name
    // separates nothing.
    at = text.find(';', at);
  }
}

void ReadPartHead(std::string_view block, bool read_content_type, UploadPartHead& head) {
  const char* p = block.data();
  const char* end = block.data() + block.size();
  while (p < end) {
    const char* line_end = NSquemot::FindLogicalLineEnd(p, end);
    const std::string_view line(p, static_cast<std::size_t>(line_end - p));
    if (UploadStartsNoCase(line, "content-disposition:")) {
      // 20 is the length of "content-disposition:", as 13 below is that of "content-type:".
      ReadDisposition(line.substr(20), head);
    } else if (read_content_type && UploadStartsNoCase(line, "content-type:")) {
      std::string_view type = TrimBlanks(line.substr(13));
      // Cuts the parameters off: "Text/Plain; charset=x" leaves "Text/Plain", which is then
      // lower-cased.
      type = TrimBlanks(type.substr(0, type.find(';')));
      head.content_type.assign(type);
      for (char& c : head.content_type) c = NSquemot::ToLowerAscii(c);
    }
    p = line_end;
    while (p < end && (*p == '\r' || *p == '\n')) ++p;
  }
}

// The last path element of a sent file name; empty when the name holds a
// control character or ends in a separator.
std::string_view LastPathElement(std::string_view name) {
  for (const char c : name) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return {};
  }
  const std::size_t separator = name.find_last_of("/\\");
  return separator == std::string_view::npos ? name : name.substr(separator + 1);
}

bool IsWellFormedUtf8(std::string_view bytes) {
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p < end) {
    const char* start = p;
    // The decoder moves `p` on and gives the replacement character for bad input. That character
    // may also have been sent properly, as the bytes EF BF BD, so those do not count as an error.
    if (NSquemot::DecodeUtf8(p, end) == NSquemot::kReplacementCharacter &&
        std::string_view(start, static_cast<std::size_t>(p - start)) != "\xEF\xBF\xBD") {
      return false;
    }
  }
  return true;
}

}  // namespace

std::u16string DecodeSentText(std::string_view bytes) {
  if (IsWellFormedUtf8(bytes)) return NSquemot::ToUtf16(bytes);
  return NSquemot::CodePageToUtf16(NSquemot::kAnsiCodePage, bytes);
}

UploadForm ParseUploadForm(std::string_view body, std::string_view boundary, bool read_content_types,
                           const std::vector<std::size_t>* delimiters) {
  UploadForm form;
  const std::string delimiter = "\r\n--" + std::string(boundary);
  // An empty boundary is refused, since the delimiter would shrink to CR LF and two dashes and
  // match ordinary text.
  std::size_t at = boundary.empty() ? std::string_view::npos : FindFirstDelimiter(body, delimiter, delimiters);
  bool have_description = false;
  bool have_types = false;
  for (std::size_t part = 1;; ++part) {
    if (at == std::string_view::npos) {
      form.malformed = true;
      break;
    }
    // `at` stands on the dashes, so the delimiter's CR LF is not counted: for boundary "abc" the
    // delimiter has 7 bytes and `at` moves by 5.
    at += delimiter.size() - 2;
    // The closing delimiter is the one way out of the loop without an error; whatever follows it
    // is ignored.
    if (body.substr(at, 2) == "--") break;
    at = body.find("\r\n", at) + 2;  // the delimiter's line end, checked when it was found
    const std::string_view rest = body.substr(at);
    // A part that begins with an empty line has no headers. Its head is just that line, and the
    // missing name makes the form malformed below.
    const char* head_end = rest.substr(0, 2) == "\r\n"
                               ? rest.data() + 2
                               : NSquemot::FindHeaderEnd(rest.data(), rest.data() + rest.size(), false);
    if (head_end == nullptr) {
      form.malformed = true;
      break;
    }
    UploadPartHead head;
    ReadPartHead(rest.substr(0, static_cast<std::size_t>(head_end - rest.data())), read_content_types, head);
    const std::size_t data_start = at + static_cast<std::size_t>(head_end - rest.data());
    // The search starts at the first data byte, so a delimiter directly behind the head gives
    // empty data.
    const std::size_t data_end = FindPartEnd(body, delimiter, data_start, delimiters);
    if (!head.has_name || data_end == std::string_view::npos) {
      form.malformed = true;
      break;
    }
    const std::string_view data = body.substr(data_start, data_end - data_start);
    if (head.name == "inpName") {
      const std::string_view name = LastPathElement(head.file_name);
      // Covers a missing file name as well as one that LastPathElement reduced to nothing, such as
      // "dir/".
      if (!head.has_file_name || name.empty()) {
        form.malformed = true;
        break;
      }
      UploadedFile file;
      file.data = data;
      file.name = DecodeSentText(name);
      // Made from the decoded name, not from the sent bytes, so a name sent in the ANSI code page
      // becomes UTF-8 too.
      file.sent_name = NSquemot::ToUtf8(file.name);
      file.content_type = std::move(head.content_type);
      form.files.push_back(std::move(file));
    } else if (head.name == "inpComment") {
      if (!have_description) form.description = DecodeSentText(data);
      have_description = true;
    } else if (head.name == "inpType") {
      if (!have_types) form.types = DecodeSentText(data);
      // Set even for an empty value, so that a later field of the same name cannot replace it.
      have_types = true;
    } else if (part > kUploadFormUnknownPartLimit) {
      form.malformed = true;
      break;
    }
    at = data_end + 2;  // the delimiter's dashes
  }
  if (form.files.empty()) form.malformed = true;
  return form;
}

}  // namespace vantorel
