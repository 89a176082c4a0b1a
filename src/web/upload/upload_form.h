#pragma once
// A browser's upload form (multipart/form-data) taken apart: the file parts
// of the field "inpName", the first "inpComment" (the description) and the
// first "inpType" (the section names of the result page).
//
// A part's data ends at the delimiter that follows it: CR LF, "--" and the
// boundary, then "--" or a line end (RFC 2046), so a file that holds the
// boundary text elsewhere, or ends in CR LF, keeps every byte. A file name is
// cut behind its last "/" or "\" and read as UTF-8, or in the ANSI code page
// when it is not UTF-8. The form is malformed when a part header names no
// field, a file part has no file name (or only a directory, or a control
// character in it), an unknown field is the eleventh part or a later one,
// the closing delimiter is missing, or no file came.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

// The most parts a form may have before an unknown field makes it malformed.
inline constexpr std::size_t kUploadFormUnknownPartLimit = 10;

struct UploadedFile {
  std::string_view data;     // inside the body
  std::u16string name;       // without any directory part
  std::string sent_name;     // the same as UTF-8, for the records and the page
  std::string content_type;  // lower-cased type/subtype; only when asked for
};

struct UploadForm {
  std::vector<UploadedFile> files;  // in arrival order
  std::u16string description;
  std::u16string types;  // section names separated by ";"
  bool malformed = false;
  bool saw_file_part = false;  // a file part came before the form failed
};

// `boundary` is the boundary parameter of the request's Content-Type
// (without the leading dashes). With `read_content_types` each file's
// Content-Type is kept. `delimiters`, when given, holds every offset of the
// body where CR LF "--" and the boundary begins, in order: the parse then
// looks there instead of searching the body.
UploadForm ParseUploadForm(std::string_view body, std::string_view boundary, bool read_content_types,
                           const std::vector<std::size_t>* delimiters = nullptr);

// Reads `bytes` as UTF-8 when they are well-formed UTF-8, else in the ANSI
// code page.
std::u16string DecodeSentText(std::string_view bytes);

}  // namespace vantorel
