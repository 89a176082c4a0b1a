/*
 * Decodes a request's query and body into parameters and form items, writes the items as XML,
 * looks up headers and the session cookie, builds cookies and checks host values. Parameters view
 * either the private copy of the query or the body, and form items view the body, so those buffers
 * must outlive the map entries. ParseFormBody picks the URL-encoded or the multipart path by
 * content type; both decode in place and leave zero terminators, on which WriteFormItemsXml
 * relies. The body must be complete before it is parsed.
 */
#include "web/request/http_request.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "foundation/buffer/buffer.h"
#include "foundation/encoding/base64.h"
#include "foundation/encoding/header_scan.h"
#include "foundation/encoding/percent_encoding.h"
#include "foundation/encoding/quoted_printable.h"
#include "foundation/encoding/xml_escape.h"
#include "foundation/encoding/xml_text_repair.h"
#include "foundation/text/ascii.h"
#include "foundation/text/utf.h"
#include "web/request/transfer_encoding.h"
#include "web/upload/upload_body.h"

namespace vantorel {
namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (NSquemot::ToLowerAscii(a[i]) != NSquemot::ToLowerAscii(b[i])) return false;
  }
  return true;
}

bool StartsNoCase(std::string_view text, std::string_view word) {
  return text.size() >= word.size() && EqualNoCase(text.substr(0, word.size()), word);
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && NSquemot::IsAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && NSquemot::IsAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The first occurrence of `word` in [begin, end), or null.
const char* Find(const char* begin, const char* end, std::string_view word) {
  // An empty word counts as not found, since string_view::find would match it at once and a scan
  // would not advance. The signed comparison also catches an end before begin, ahead of the cast
  // to an unsigned size.
  if (word.empty() || end - begin < static_cast<std::ptrdiff_t>(word.size())) return nullptr;
  const std::string_view range(begin, static_cast<std::size_t>(end - begin));
  const std::size_t at = range.find(word);
  return at == std::string_view::npos ? nullptr : begin + at;
}

// Escapes in two passes: XmlEscapeTo with a null target measures, then the same call fills
// scratch. The caller owns scratch so that one string serves many calls; its old content is lost.
void AppendEscaped(NSquemot::Buffer& out, std::string& scratch, const char* text, int64_t length) {
  // Received bytes may hold NUL or malformed UTF-8, which no XML reader
  // takes; they become "?".
  std::string repaired;
  if (!NSquemot::IsXmlSafeText(std::string_view(text, static_cast<std::size_t>(length)))) {
    repaired = NSquemot::RepairXmlText(std::string_view(text, static_cast<std::size_t>(length)));
    // From here text points into repaired, which is why that string is declared outside this
    // block.
    text = repaired.data();
    length = static_cast<int64_t>(repaired.size());
  }
  scratch.resize(static_cast<std::size_t>(NSquemot::XmlEscapeTo(text, length, nullptr, true)));
  NSquemot::XmlEscapeTo(text, length, scratch.data(), true);
  out.AppendCopy(scratch.data(), static_cast<int64_t>(scratch.size()));
}

// One part of a multipart body as its header lines describe it.
struct PartHeaders {
  // Stays false until the header lines have been read through and a Content-Disposition was
  // accepted.
  bool valid = false;
  std::string_view name;
  std::string_view file_name;
  std::string_view content_type;
  // Kept apart from file_name, so that an empty filename="" still marks a file part.
  bool has_file_name = false;
  bool has_content_type = false;
  uint8_t coding = 0;
};

// Reads the Content-Disposition value of a part; false for a part to ignore.
bool ReadDisposition(std::string_view value, PartHeaders& part) {
  if (!StartsNoCase(value, "form-data")) return false;
  // For form-data; name="f" the word is found at 11, "=" at 15 and the quotes at 16 and 18, which
  // gives "f". If the first "name" is the tail of "filename", the "e" before it makes the part
  // ignored.
  const std::size_t name_at = value.find("name");
  if (name_at == std::string_view::npos || (name_at > 0 && value[name_at - 1] == 'e')) return false;
  const std::size_t equals = value.find('=', name_at + 4);
  if (equals == std::string_view::npos) return false;
  const std::size_t open = value.find('"', equals + 1);
  if (open == std::string_view::npos) return false;
  const std::size_t close = value.find('"', open + 1);
  if (close == std::string_view::npos) return false;
  part.name = value.substr(open + 1, close - open - 1);
  // The file name is optional: an unfinished one leaves has_file_name false and the part valid.
  // Each step passes npos on to the next, so one test at the end covers all three searches.
  const std::size_t file_at = value.find("filename");
  if (file_at != std::string_view::npos) {
    const std::size_t file_equals = value.find('=', file_at + 8);
    const std::size_t file_open = file_equals == std::string_view::npos ? file_equals : value.find('"', file_equals);
    const std::size_t file_close = file_open == std::string_view::npos ? file_open : value.find('"', file_open + 1);
    if (file_close != std::string_view::npos) {
      part.file_name = value.substr(file_open + 1, file_close - file_open - 1);
      part.has_file_name = true;
    }
  }
  return true;
}

// The header lines of one part in [begin, end).
PartHeaders ReadPartHeaders(const char* begin, const char* end) {
  PartHeaders part;
  bool disposition = false;
  const char* line = begin;
  while (line < end) {
    while (line < end && NSquemot::IsAsciiSpace(*line)) ++line;
    if (line >= end) break;
    const char* line_end = NSquemot::FindHeaderLineEnd(line, end, true, nullptr);
    const std::string_view text(line, static_cast<std::size_t>(line_end - line));
    // Moved on before the checks below, so that their continue statements cannot read the same
    // line again.
    line = line_end;
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = text.substr(0, colon);
    std::string_view value = text.substr(colon + 1);
    while (!value.empty() && NSquemot::IsAsciiBlank(value.front())) value.remove_prefix(1);
    if (value.empty()) continue;
    if (EqualNoCase(name, "content-disposition")) {
      // Read into a fresh record, so a repeated Content-Disposition replaces name and file name
      // together while a type or coding already read stays.
      PartHeaders read;
      disposition = ReadDisposition(value, read);
      part.name = read.name;
      part.file_name = read.file_name;
      part.has_file_name = read.has_file_name;
      if (!disposition) return part;
    } else if (EqualNoCase(name, "content-type")) {
      // The type ends at the first line break still in the value; without one, cut is npos and
      // substr takes the whole value.
      const std::size_t cut = value.find_first_of("\r\n");
      part.content_type = Trim(value.substr(0, cut));
      part.has_content_type = true;
    } else if (EqualNoCase(name, "content-transfer-encoding")) {
      part.coding = TransferEncodingCode(value);
    }
  }
  part.valid = disposition;
  return part;
}

}  // namespace

HttpRequest::HttpRequest(bool tls) : endpoint_flags(tls ? kEndpointTls : 0) {}

// Defined here because destroying the upload_body pointer needs the complete UploadBody type,
// which the header only declares.
HttpRequest::~HttpRequest() { ClearOutputCookies(); }

bool HttpRequest::SetBody(std::string_view bytes) {
  // content_length is an int32_t, so longer input is refused, and this happens before any member
  // changes.
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return false;
  // Replaces the old buffer before copying, so bytes must not view the current body, and form
  // items parsed from that body must no longer be used.
  body = std::make_unique<char[]>(bytes.size() + 1);
  // An empty view may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!bytes.empty()) std::memcpy(body.get(), bytes.data(), bytes.size());
  body[bytes.size()] = '\0';
  content_length = static_cast<int32_t>(bytes.size());
  body_received = static_cast<int64_t>(bytes.size());
  return true;
}

bool HttpRequest::ParseQuery() {
  // Parsed once: a second copy would free the text the first parse's
  // names and values view.
  if (raw_query.empty() || parameter_text_ != nullptr) return !parameters.empty();
  // The extra byte is needed because ParseUrlEncoded writes a terminator at text[length].
  parameter_text_ = std::make_unique<char[]>(raw_query.size() + 1);
  std::memcpy(parameter_text_.get(), raw_query.data(), raw_query.size());
  return ParseUrlEncoded(parameter_text_.get(), static_cast<int64_t>(raw_query.size()), true);
}

bool HttpRequest::ParseUrlEncodedBody(bool into_parameters) {
  // Without a body the result still tells whether the chosen map holds entries from earlier
  // parsing.
  if (!body) return into_parameters ? !parameters.empty() : !form_items.empty();
  return ParseUrlEncoded(body.get(), content_length, into_parameters);
}

bool HttpRequest::ParseUrlEncoded(char* text, int64_t length, bool into_parameters) {
  if (text == nullptr) return false;
  int64_t start = 0;
  // For "a=1&b" (length 5) the first piece is 0 to 3 with "=" at 1. The next starts at 4, has no
  // "=" and is skipped, then start becomes 6 and the loop ends.
  while (start <= length) {
    int64_t end = start;
    while (end < length && text[end] != '&') ++end;
    int64_t equals = start;
    while (equals < end && text[equals] != '=') ++equals;
    if (equals < end) {
      // Only the first "=" splits, so "a=b=c" gives the name "a" and the value "b=c".
      text[equals] = 0;
      text[end] = 0;  // the "&" or the terminator behind the text
      // Decoding never lengthens the text, so the name cannot run into the value. In "a%20b=c" the
      // name shrinks from 5 bytes to 3 and gets its zero at index 3, while the value stays at
      // index 6.
      const int64_t name_length = NSquemot::UrlDecodeInPlaceLenient(text + start, equals - start, true);
      text[start + name_length] = 0;
      const int64_t value_length = NSquemot::UrlDecodeInPlaceLenient(text + equals + 1, end - equals - 1, true);
      text[equals + 1 + value_length] = 0;
      const std::string_view name(text + start, static_cast<std::size_t>(name_length));
      if (into_parameters) {
        parameters.emplace(name, std::string_view(text + equals + 1, static_cast<std::size_t>(value_length)));
      } else {
        FormItem item;
        item.data = text + equals + 1;
        item.size = static_cast<uint64_t>(value_length);
        // The key is a view of the decoded name in text, not a copy. For a repeated name emplace
        // keeps the earlier item.
        form_items.emplace(name, item);
      }
    }
    start = end + 1;
  }
  return into_parameters ? !parameters.empty() : !form_items.empty();
}

void HttpRequest::BuildWideParams() {
  for (const auto& [name, value] : parameters) {
    wide_parameters.emplace(NSquemot::ToUtf16(name), NSquemot::ToUtf16(value));
  }
}

const char* HttpRequest::Param(std::string_view name) const {
  const auto found = parameters.find(name);
  // An empty value gives a pointer to an empty string, not null. For entries from ParseUrlEncoded
  // the pointer can be read as a C string, as a zero follows each value.
  return found == parameters.end() ? nullptr : found->second.data();
}

const char* HttpRequest::Header(std::string_view name) const {
  for (const HeaderField& field : headers) {
    // The scan follows the stored order, so a repeated header yields its first value.
    if (EqualNoCase(field.name, name)) return field.value.data();
  }
  return nullptr;
}

std::vector<std::string_view> HttpRequest::OtherHeaders() const {
  std::vector<std::string_view> names;
  for (const HeaderField& field : headers) {
    if (!field.interpreted) names.push_back(field.name);
  }
  return names;
}

bool HttpRequest::ReadSessionCookie(NSquemot::RequestContext& identity) const {
  for (const auto& [name, value] : request_cookies) {
    if (name != "csession") continue;
    // Sixteen hexadecimal digits fill the 64-bit id. The first "csession" cookie decides: if it is
    // unusable, later ones are not tried and identity stays unchanged.
    if (value.empty() || value.size() > 16) return false;
    uint64_t id = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), id, 16);
    // from_chars stops at the first character that is no digit, so the end must be checked too:
    // "1A" gives 26, while "1Ag" is refused.
    if (error != std::errc() || end != value.data() + value.size()) return false;
    identity.session_id = id;
    identity.flags |= NSquemot::kContextHasSessionId | NSquemot::kContextSessionFromCookie;
    return true;
  }
  return false;
}

bool HttpRequest::ParseFormBody() {
  // For a type other than these two the result is false, even if form_items already has entries.
  if (EqualNoCase(content_type, "application/x-www-form-urlencoded")) return ParseUrlEncodedBody(false);
  if (EqualNoCase(content_type, "multipart/form-data")) return ParseMultipart();
  return false;
}

bool HttpRequest::ParseMultipart() {
  if (!body || content_length <= 0 || boundary.empty()) return !form_items.empty();
  char* const text = body.get();
  const char* const end = text + content_length;
  std::string_view mark = boundary;
  const char* found = Find(text, end, mark);
  // The boundary is tried as received first, and only when that is not found without its
  // surrounding quotes. The size test keeps the stripped mark from being empty.
  if (found == nullptr && mark.size() > 2 && mark.front() == '"' && mark.back() == '"') {
    mark = mark.substr(1, mark.size() - 2);
    found = Find(text, end, mark);
  }
  if (found == nullptr) return !form_items.empty();
  const char* part = found + mark.size();
  // Terminators are written only once a part is done, so that later
  // searches see the body as received.
  std::vector<std::pair<char*, std::size_t>> pending_cuts;
  // A dash right behind the boundary belongs to the closing "--" and ends the scan. A last part
  // with no boundary after it is dropped by the break below.
  while (part < end && *part != '-') {
    const char* next = Find(part, end, mark);
    if (next == nullptr) break;
    const char* data = NSquemot::FindHeaderEnd(part, next, false);
    // A part without a header end or an accepted disposition is skipped, and the scan goes on at
    // the next boundary.
    const PartHeaders headers_of_part = data != nullptr ? ReadPartHeaders(part, data) : PartHeaders();
    if (data != nullptr && headers_of_part.valid) {
      // The data ends before the delimiter: its two dashes and the one line
      // break in front of them belong to it, nothing else.
      const char* data_end = next;
      // With "hi", CR, LF and "--" before the boundary, this and the next two steps leave "hi",
      // size 2. Each checks against data, so an empty part ends at size 0.
      for (int dash = 0; dash < 2 && data_end > data && data_end[-1] == '-'; ++dash) --data_end;
      if (data_end > data && data_end[-1] == '\n') --data_end;
      if (data_end > data && data_end[-1] == '\r') --data_end;
      char* const item_data = text + (data - text);
      auto size = static_cast<uint64_t>(data_end - data);
      FormItem item;
      // The item is still stored under its name with its data undecoded; only WriteFormItemsXml
      // passes over it.
      item.coding = headers_of_part.coding == kTransferOther ? kFormItemLeftOut : headers_of_part.coding;
      item.data = item_data;
      if (headers_of_part.has_content_type) item.content_type = headers_of_part.content_type.data();
      if (headers_of_part.has_file_name) item.file_name = headers_of_part.file_name.data();
      // Zero-terminate name, type, file name and data in the body.
      pending_cuts.emplace_back(text + (headers_of_part.name.data() + headers_of_part.name.size() - text), 0);
      if (headers_of_part.has_content_type) {
        pending_cuts.emplace_back(
            text + (headers_of_part.content_type.data() + headers_of_part.content_type.size() - text), 0);
      }
      if (headers_of_part.has_file_name) {
        pending_cuts.emplace_back(text + (headers_of_part.file_name.data() + headers_of_part.file_name.size() - text),
                                  0);
      }
      // This cut fits the undecoded size and is moved through back() after decoding, so no other
      // cut may be queued in between.
      pending_cuts.emplace_back(item_data + size, 0);
      if (item.coding == kTransferQuotedPrintable) {
        int64_t decoded = 0;
        NSquemot::QuotedPrintableDecode(item_data, static_cast<int64_t>(size), &decoded, true);
        size = static_cast<uint64_t>(decoded);
      } else if (item.coding == kTransferBase64) {
        // Decoded into a temporary and copied back over the encoded text, so that item.data keeps
        // pointing into the body. The result fits there because base64 turns four characters into
        // at most three bytes.
        std::string decoded(static_cast<std::size_t>(NSquemot::Base64DecodedLength(static_cast<int64_t>(size))), 0);
        const int64_t length = size == 0 ? 0
                                         : NSquemot::Base64Decode(item_data, static_cast<int64_t>(size), decoded.data(),
                                                                  static_cast<int64_t>(decoded.size()), false);
        std::memcpy(item_data, decoded.data(), static_cast<std::size_t>(length));
        size = static_cast<uint64_t>(length);
      }
      pending_cuts.back().first = item_data + size;
      item.size = size;
      // The first part of a name wins. Cuts queued for a later one are still written, but they
      // only touch that part's own bytes or its delimiter.
      form_items.emplace(headers_of_part.name, item);
    }
    // The boundary that ended this part also opens the next one.
    part = next + mark.size();
  }
  for (const auto& cut : pending_cuts) *cut.first = 0;
  return !form_items.empty();
}

NSquemot::Buffer& HttpRequest::WriteFormItemsXml(NSquemot::Buffer& out) const {
  std::string scratch;
  for (const auto& [name, item] : form_items) {
    if (item.coding == kFormItemLeftOut) continue;
    out.AppendText("<frm:item name=\"");
    AppendEscaped(out, scratch, name.data(), static_cast<int64_t>(name.size()));
    out.AppendText("\" size=\"");
    // The largest uint64_t has 20 digits, so to_chars cannot run out of room. The number is the
    // decoded size, before base64 or escaping changes the length.
    std::array<char, 24> digits{};
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), item.size);
    out.AppendCopy(digits.data(), written.ptr - digits.data());
    out.AppendText("\"");
    if (item.content_type != nullptr) {
      out.AppendText(" content-type=\"");
      // strlen works here because ParseMultipart put a zero behind the type and the file name.
      AppendEscaped(out, scratch, item.content_type, static_cast<int64_t>(std::strlen(item.content_type)));
      out.AppendText("\"");
    }
    if (item.file_name != nullptr) {
      out.AppendText(" filename=\"");
      AppendEscaped(out, scratch, item.file_name, static_cast<int64_t>(std::strlen(item.file_name)));
      out.AppendText("\"");
    }
    out.AppendText(">");
    const auto size = static_cast<int64_t>(item.size);
    // File parts are written as base64, which carries any bytes unchanged; other parts go out as
    // escaped text, where AppendEscaped may replace bytes XML cannot hold. An empty file name also
    // counts as a file part.
    if (item.file_name != nullptr) {
      scratch.resize(static_cast<std::size_t>(NSquemot::Base64EncodedLength(size, false, 0, 0)));
      const int64_t length = size == 0 ? 0
                                       : NSquemot::Base64Encode(item.data, size, scratch.data(),
                                                                static_cast<int64_t>(scratch.size()), false, 0);
      out.AppendCopy(scratch.data(), length);
    } else if (size > 0) {
      AppendEscaped(out, scratch, item.data, size);
    }
    out.AppendText("</frm:item>");
  }
  return out;
}

void HttpRequest::ResetTarget() {
  path.clear();
  raw_path = {};
  raw_query = {};
  query.clear();
  parameters.clear();
  // Also lets ParseQuery run again, since it parses only while this pointer is null. The
  // parameters viewing the old text must be gone by then.
  parameter_text_.reset();
}

void HttpRequest::ReleaseDownloadName() { download_name.clear(); }

void HttpRequest::ClearOutputCookies() {
  output_cookies.clear();
  output_header_lines.clear();
}

Cookie MakeCookie(std::string value, bool http_only) {
  Cookie cookie;
  cookie.flags = static_cast<uint8_t>(kCookiePath | kCookieSecure | (http_only ? kCookieHttpOnly : 0));
  cookie.value = std::move(value);
  return cookie;
}

Cookie MakeExpiredCookie(bool http_only, SameSite same_site) {
  // Built by MakeCookie so that it has the same Path flag as the cookie it removes; a client
  // replaces a stored cookie only when name, domain and path agree.
  Cookie cookie = MakeCookie(std::string(), http_only);
  cookie.attributes.emplace_back("Expires=Thu, 01 Jan 1970 00:00:00 GMT");
  cookie.same_site = same_site;
  return cookie;
}

void HttpRequest::SetAuthMethodCookie(uint8_t kind, bool single) {
  // The first call decides, so a later one cannot change the method already named.
  if (output_cookies.count("cauth") != 0) return;
  const char* word = "UNKNOWN";
  switch (kind) {
    case kAuthKindBasic:
      word = "BASIC";
      break;
    case kAuthKindForm:
      word = "FORM";
      break;
    case kAuthKindOauth:
      word = "OAUTH";
      break;
    case kAuthKindInstant:
      word = "INSTANT";
      break;
    case kAuthKindExternalOauth:
      word = "EXTOAUTH";
      break;
    case kAuthKindLogout:
      word = "LOGOUT";
      break;
    default:
      break;
  }
  std::string value(word);
  // Form login with single sign-on gives "FORM+SINGLE"; a kind without a case above keeps
  // "UNKNOWN".
  if (single) value += "+SINGLE";
  Cookie cookie = MakeCookie(std::move(value), false);
  // The session cookie's policy: sent on top-level navigation only.
  cookie.same_site = SameSite::kLax;
  output_cookies.emplace("cauth", std::move(cookie));
}

std::string_view HostWithoutPort(std::string_view host) {
  const std::size_t bracket = host.rfind(']');
  const std::size_t colon = host.rfind(':');
  // A colon counts as the port separator only behind the closing bracket: "[::1]:8080" becomes
  // "[::1]", while "[::1]" stays whole.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = host.substr(0, colon);
  }
  return host;
}

bool IsValidHostValue(std::string_view host) {
  const std::string_view name = HostWithoutPort(host);
  // A shorter name means a colon was cut off, so one to five digits must follow it; "host:" is
  // refused for its empty port.
  if (name.size() < host.size()) {
    const std::string_view port = host.substr(name.size() + 1);
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return NSquemot::IsAsciiDigit(c); })) {
      return false;
    }
  }
  if (name.empty() || name.size() > 255) return false;
  if (name.front() == '[') {
    // At least one character must stand between the brackets, so "[]" fails. The content is judged
    // by its characters alone, with dots allowed for an embedded IPv4 address.
    if (name.size() < 3 || name.back() != ']') return false;
    const std::string_view inner = name.substr(1, name.size() - 2);
    return std::all_of(inner.begin(), inner.end(), [](char c) {
      return NSquemot::IsAsciiDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') || c == ':' || c == '.';
    });
  }
  // Setting bit 0x20 folds upper-case ASCII letters to lower case. A colon left in an unbracketed
  // name, as in "a:b:80", fails here.
  return std::all_of(name.begin(), name.end(), [](char c) {
    return NSquemot::IsAsciiDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '-' || c == '.';
  });
}

}  // namespace vantorel
