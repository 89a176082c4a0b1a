/*
 * Turns a request's form body into entries for a FormBodySink. ScanRequestFormBody hands the
 * request's fields to ScanFormBody, which picks the URL-encoded or the multipart scanner by media
 * type. The multipart scanner walks from delimiter to delimiter, reads the headers in between into
 * a FormPartHeaders and lets AddFormPart report the parts that qualify. The scanners return no
 * error: pieces they cannot read are left out, and the scan goes on or ends. Names and values
 * reach the sink as UTF-16.
 */
#include "web/request/form_body.h"

#include <string>

#include "foundation/encoding/percent_encoding.h"
#include "foundation/encoding/quoted_printable.h"
#include "foundation/text/utf.h"
#include "web/request/http_request.h"
#include "web/request/transfer_encoding.h"

namespace vantorel {
namespace {

char FormLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is lowered, so `word` must be given in lower case.
bool FormEqualsNoCase(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (FormLowerAscii(text[i]) != word[i]) return false;
  }
  return true;
}

bool FormStartsNoCase(std::string_view text, std::string_view word) {
  return text.size() >= word.size() && FormEqualsNoCase(text.substr(0, word.size()), word);
}

bool IsFormHexUnit(char16_t unit) {
  return (unit >= '0' && unit <= '9') || (unit >= 'a' && unit <= 'f') || (unit >= 'A' && unit <= 'F');
}

bool IsFormLineBreak(char c) { return c == '\r' || c == '\n'; }

// Where the next delimiter ("--" and the boundary, at the body's start or
// after a line break) begins at or after `from`; npos when there is none.
std::size_t FindFormDelimiter(std::string_view body, std::string_view boundary, std::size_t from) {
  const std::string delimiter = "--" + std::string(boundary);
  for (std::size_t at = body.find(delimiter, from); at != std::string_view::npos; at = body.find(delimiter, at + 1)) {
    if (at == 0 || body[at - 1] == '\n') return at;
  }
  return std::string_view::npos;
}

struct FormPartHeaders {
  uint8_t state = 0;   // 0 no form-data disposition, 1 a valid one, 255 invalid
  uint8_t coding = 0;  // 0 none given, else TransferEncodingCode
  std::u16string name;
  bool has_type = false;
  std::u16string type;
  bool has_file_name = false;
  std::u16string file_name;
};

void ReadFormDisposition(std::string_view value, FormPartHeaders& part) {
  // A part may carry several disposition lines; the file name of an earlier one must not survive a
  // later one.
  part.has_file_name = false;
  part.file_name.clear();
  if (!FormStartsNoCase(value, "form-data")) {
    part.state = 255;
    return;
  }
  const std::size_t name_at = value.find("name");
  // A "name" with an "e" before it is the tail of "filename", so a file name standing ahead of the
  // name makes the part invalid.
  if (name_at == std::string_view::npos || (name_at > 0 && value[name_at - 1] == 'e')) {
    part.state = 255;
    return;
  }
  // In form-data; name="f"; filename="a.txt" the first quotes behind the equals sign enclose f.
  // Without both quotes the part is invalid.
  const std::size_t equals = value.find('=', name_at + 4);
  const std::size_t open = equals == std::string_view::npos ? equals : value.find('"', equals + 1);
  const std::size_t close = open == std::string_view::npos ? open : value.find('"', open + 1);
  if (close == std::string_view::npos) {
    part.state = 255;
    return;
  }
  part.name = NSquemot::ToUtf16(value.substr(open + 1, close - open - 1));
  // Set before the file name is looked for, so the part stays valid when that is missing or lacks
  // a quote.
  part.state = 1;
  const std::size_t file_at = value.find("filename=");
  if (file_at == std::string_view::npos) return;
  const std::size_t file_open = value.find('"', file_at + 9);
  const std::size_t file_close = file_open == std::string_view::npos ? file_open : value.find('"', file_open + 1);
  if (file_close == std::string_view::npos) return;
  part.has_file_name = true;
  part.file_name = NSquemot::ToUtf16(value.substr(file_open + 1, file_close - file_open - 1));
}

std::u16string TrimmedFormText(std::string_view value) {
  std::u16string text = NSquemot::ToUtf16(value);
  const std::size_t first = text.find_first_not_of(u" \t\r\n\v\f");
  if (first == std::u16string::npos) return {};
  const std::size_t last = text.find_last_not_of(u" \t\r\n\v\f");
  return text.substr(first, last - first + 1);
}

// The header lines of a part; a line continued by a blank or tab goes on.
void ReadFormPartHeaders(std::string_view block, FormPartHeaders& part) {
  std::size_t at = 0;
  while (at < block.size()) {
    while (at < block.size() && (block[at] == ' ' || block[at] == '\t' || IsFormLineBreak(block[at]))) ++at;
    std::size_t end = at;
    while (end < block.size()) {
      if (IsFormLineBreak(block[end])) {
        // Looks past the break, taking CR LF as one. A blank or tab there keeps the scan in the
        // same header, so a value continued on the next line is read whole with the break left
        // inside; otherwise the header ends at the break.
        std::size_t next = end + 1;
        if (block[end] == '\r' && next < block.size() && block[next] == '\n') ++next;
        if (next >= block.size() || (block[next] != ' ' && block[next] != '\t')) break;
        end = next;
        continue;
      }
      ++end;
    }
    const std::string_view line = block.substr(at, end - at);
    at = end;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::size_t value_at = colon + 1;
    while (value_at < line.size() && (line[value_at] == ' ' || line[value_at] == '\t')) ++value_at;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = line.substr(value_at);
    if (value.empty()) continue;
    if (FormStartsNoCase(name, "content-disposition")) {
      ReadFormDisposition(value, part);
    } else if (FormStartsNoCase(name, "content-type")) {
      part.has_type = true;
      part.type = TrimmedFormText(value);
    } else if (FormStartsNoCase(name, "content-transfer-encoding")) {
      part.coding = TransferEncodingCode(value);
    }
  }
}

const char16_t* FormCodingWord(uint8_t coding) {
  if (coding == kTransferQuotedPrintable) return u"quoted-printable";
  if (coding == kTransferBase64) return u"base64";
  return u"binary";
}

// A part f with a type and a file name arrives as f_CT, f_NAME, f and f_CTE, in that order. Base64
// data is passed on undecoded, and f_CTE tells the sink so.
void AddFormPart(const FormPartHeaders& part, std::string_view data, FormBodySink& sink) {
  if (part.has_type) sink.AddPartEntry(part.name + u"_CT", part.type);
  if (part.has_file_name) sink.AddPartEntry(part.name + u"_NAME", part.file_name);
  std::u16string text;
  if (part.coding == kTransferQuotedPrintable) {
    // Escapes are bytes of the UTF-8 text, so they are decoded first; a
    // malformed escape ends the text there.
    std::string bytes(data);
    int64_t length = 0;
    (void)NSquemot::QuotedPrintableDecode(bytes.data(), static_cast<int64_t>(bytes.size()), &length, false);
    bytes.resize(static_cast<std::size_t>(length));
    text = NSquemot::ToUtf16(bytes);
  } else {
    text = NSquemot::ToUtf16(data);
  }
  sink.AddPartEntry(part.name, text);
  sink.AddPartEntry(part.name + u"_CTE", FormCodingWord(part.coding));
}

void ScanMultipartBody(std::string_view body, std::string_view boundary, FormBodySink& sink) {
  // An empty boundary would make any line that begins with "--" a delimiter.
  if (boundary.empty()) return;
  std::size_t delimiter = FindFormDelimiter(body, boundary, 0);
  if (delimiter == std::string_view::npos) return;
  for (;;) {
    const std::size_t after = delimiter + 2 + boundary.size();
    if (after >= body.size() || body[after] == '-') return;  // the closing delimiter
    const std::size_t next = FindFormDelimiter(body, boundary, after);
    if (next == std::string_view::npos) return;  // a part without its end is not read
    // The rest of the delimiter line (padding) and its line break.
    std::size_t headers_at = body.find('\n', after);
    if (headers_at == std::string_view::npos || headers_at >= next) {
      delimiter = next;
      continue;
    }
    ++headers_at;
    // The first empty line ends the header block.
    std::size_t data_at = std::string_view::npos;
    for (std::size_t at = headers_at; at < next; ++at) {
      if (body[at] != '\n') continue;
      // Empty means a LF at the very start or behind another LF, or a CR LF in the same two
      // places. In "A: b\r\n\r\n" the second LF has a CR before it and a LF before that, so the
      // data begins right after it.
      if (at == headers_at || body[at - 1] == '\n' || (body[at - 1] == '\r' && at - 1 == headers_at) ||
          (body[at - 1] == '\r' && at >= 2 && body[at - 2] == '\n')) {
        data_at = at + 1;
        break;
      }
    }
    if (data_at != std::string_view::npos && data_at <= next) {
      FormPartHeaders part;
      ReadFormPartHeaders(body.substr(headers_at, data_at - headers_at), part);
      // Parts without a valid form-data disposition, or with the coding kTransferOther, are passed
      // over and the scan goes on.
      if (part.state == 1 && part.coding != kTransferOther) {
        // The line break before the delimiter belongs to it.
        std::size_t data_end = next - 1;
        // With "hello" and CR LF from offset 40 the delimiter is at 47: the end starts at 46,
        // steps back over the CR to 45 and leaves 5 bytes.
        if (data_end > data_at && body[data_end - 1] == '\r') --data_end;
        // When the empty line is the last thing before the delimiter, data_at equals `next` and
        // the end lies one before the start; unclamped, the length would wrap and take in the rest
        // of the body.
        if (data_end < data_at) data_end = data_at;
        AddFormPart(part, body.substr(data_at, data_end - data_at), sink);
      }
    }
    delimiter = next;
  }
}

}  // namespace

// Decodes only what stands before the first malformed escape and leaves the rest as written:
// "%41%zz%42" becomes "A%zz%42". An escape cut off by the end of the text counts as malformed.
void DecodeFormComponent(std::u16string& text) {
  std::size_t malformed = std::u16string::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'%') continue;
    if (i + 2 >= text.size() || !IsFormHexUnit(text[i + 1]) || !IsFormHexUnit(text[i + 2])) {
      malformed = i;
      break;
    }
    i += 2;
  }
  if (malformed == std::u16string::npos) {
    NSquemot::UrlDecodeWString(text);
    return;
  }
  std::u16string head = text.substr(0, malformed);
  NSquemot::UrlDecodeWString(head);
  text.replace(0, malformed, head);
}

void ScanFormBody(std::string_view media_type, std::string_view boundary, std::string_view body, FormBodySink& sink) {
  if (FormEqualsNoCase(media_type, "application/x-www-form-urlencoded")) {
    ScanUrlEncoded(body, sink);
  } else if (FormEqualsNoCase(media_type, "multipart/form-data")) {
    ScanMultipartBody(body, boundary, sink);
  }
}

void ScanRequestFormBody(const HttpRequest& request, FormBodySink& sink) {
  // The length is signed; a negative one would turn into a huge size in the cast below.
  if (!request.body || request.content_length <= 0) return;
  ScanFormBody(request.content_type, request.boundary,
               std::string_view(request.body.get(), static_cast<std::size_t>(request.content_length)), sink);
}

void ScanUrlEncoded(std::string_view text_bytes, FormBodySink& sink) {
  const std::u16string text = NSquemot::ToUtf16(text_bytes);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(u'&', start);
    if (end == std::u16string::npos) end = text.size();
    const std::u16string_view piece(text.data() + start, end - start);
    const std::size_t equals = piece.find(u'=');
    // "a=1&b&c=" yields a with 1 and c with an empty value; b has no equals sign and is dropped.
    // Splitting before decoding keeps an escaped "&" or "=" inside its name or value.
    if (equals != std::u16string_view::npos) {
      std::u16string name(piece.substr(0, equals));
      std::u16string value(piece.substr(equals + 1));
      DecodeFormComponent(name);
      DecodeFormComponent(value);
      sink.AddPair(name, value);
    }
    start = end + 1;
  }
}

}  // namespace vantorel
