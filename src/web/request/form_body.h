#pragma once
// The scanner of form bodies: URL-encoded pairs and multipart/form-data
// parts, handed to a sink. One scanner serves the script pages' "post" hash
// and the placeholder substitution's text map, so both see the same fields.
//
// URL-encoded: the body is read as UTF-8; pieces between "&" without "="
// are skipped; name and value are percent-decoded (escapes as UTF-8 bytes,
// "+" a blank), decoding stopping at a malformed escape.
// Multipart: a part runs from a delimiter line ("--" and the boundary after
// a line break, or at the body's start) to the line break before the next
// one; its data is kept whatever it holds. A part adds its content type
// ("_CT"), file name ("_NAME"), its text and its transfer coding ("_CTE");
// quoted-printable data is decoded, base64 data is left for the page.
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel {

class HttpRequest;

class FormBodySink {
 public:
  virtual ~FormBodySink() = default;
  // One pair of an URL-encoded body.
  virtual void AddPair(std::u16string_view name, std::u16string_view value) = 0;
  // One entry of a multipart part: the part's name, or the name with a
  // suffix word.
  virtual void AddPartEntry(std::u16string_view key, std::u16string_view value) = 0;
};

// Media types other than the two form types (compared without regard to
// case) add nothing.
void ScanFormBody(std::string_view media_type, std::string_view boundary, std::string_view body, FormBodySink& sink);

// Every name=value pair of URL-encoded `text_bytes` (a body or a query
// string), as the URL-encoded rules above read them, to the sink's AddPair.
void ScanUrlEncoded(std::string_view text_bytes, FormBodySink& sink);

// The request's body, media type and boundary; an empty body adds nothing.
void ScanRequestFormBody(const HttpRequest& request, FormBodySink& sink);

// Percent-decodes `text` in place up to its first malformed escape, which
// and what follows it stay as they are.
void DecodeFormComponent(std::u16string& text);

}  // namespace vantorel
