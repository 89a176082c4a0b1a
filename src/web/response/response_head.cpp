/*
 * Writes the head of an HTTP answer into a caller's byte area. WriteResponseHead first lets the
 * request's flags replace the status, then puts the status line, the fixed lines, the length and
 * content lines which that status calls for, and last the request's own header lines and cookies.
 * A piece that does not fit turns the whole result into 0, so a cut head is not reported as
 * usable. Dates are cached per thread, and the site's byte counters are atomics that threads can
 * share.
 */
#include "web/response/response_head.h"

#include <cstring>
#include <string>

#include "foundation/text/utf.h"
#include "foundation/time/http_date.h"
#include "web/response/head_writer.h"

namespace vantorel {
namespace {

constexpr std::string_view kCrLf = "\r\n";
// Ends in an open "Date: ", so the date and its CR LF must be the next pieces written.
constexpr std::string_view kFixedLines =
    "Server: vantorel v. 2.08.01.27\r\n"
    "Allow: GET, HEAD, POST, PUT, DELETE, OPTIONS\r\n"
    "Accept-Ranges: bytes\r\n"
    "Date: ";
constexpr std::string_view kNoCacheLines =
    "Pragma: no-cache\r\n"
    "Cache-Control: no-store, must-revalidate, max-age=0\r\n"
    "Expires: Fri, Jan 01 1900 00:00:00 GMT\r\n";
constexpr std::string_view kMethodsLine = "Access-Control-Allow-Methods: GET, HEAD, POST, PUT, DELETE, OPTIONS\r\n";
// Counted in UTF-8 bytes before encoding. Percent-encoding can triple them to 6144, and the name
// is written twice, so a long name may need over 12000 bytes of head.
constexpr std::size_t kMaxDownloadNameBytes = 2048;

// The status line text behind the protocol; empty for a status outside the
// table (written as the number alone).
std::string_view StatusText(int status) {
  switch (status) {
    case 100:
      return "100 Continue";
    case 200:
      return "200 OK";
    case 204:
      return "204 No Content";
    case 206:
      return "206 Partial Content";
    // A 301 goes out with the 308 line, which makes clients repeat the request with its method
    // unchanged.
    case 301:
    case 308:
      return "308 Permanent Redirect";
    case 303:
      return "303 See Other";
    case 304:
      return "304 Not Modified";
    case 307:
      return "307 Temporary Redirect";
    case 400:
      return "400 Bad Request";
    case 401:
      return "401 Unauthorized";
    case 403:
      return "403 Forbidden";
    case 404:
      return "404 Not Found";
    case 408:
      return "408 Request Timeout";
    case 411:
      return "411 Length Required";
    case 412:
      return "412 Precondition Failed";
    case 413:
      return "413 Payload Too Large";
    case 414:
      return "414 Request-URI Too Long";
    case 416:
      return "416 Range Not Satisfiable";
    case 421:
      return "421 Misdirected Request";
    case 429:
      return "429 Too Many Requests";
    case 431:
      return "431 Request Header Fields Too Large";
    case 500:
      return "500 Internal Server Error";
    case 501:
      return "501 Not Implemented";
    case 503:
      return "503 Service Unavailable";
    case 505:
      return "505 HTTP Version Not Supported";
    default:
      return {};
  }
}

// The statuses that carry a Location line; 304 is not one of them.
bool IsRedirect(int status) { return status == 301 || status == 303 || status == 307 || status == 308; }

// HTTP dates of the calling thread, formatted again only when the second
// changed: one slot for the Date line, one for Last-Modified (a file answered
// again and again keeps its time).
struct DateText {
  // -1 marks a slot that holds no date yet, so asking for second -1 on a fresh slot gives an empty
  // text.
  int64_t second = -1;
  char text[40] = {};
  int length = 0;

  // The view points into the slot and holds until another second is asked for, so callers copy it
  // at once.
  std::string_view Of(int64_t seconds) {
    if (second != seconds) {
      length = NSquemot::FormatHttpDate(seconds, text, sizeof text);
      second = seconds;
    }
    return {text, static_cast<std::size_t>(length)};
  }
};

std::string_view CurrentDate(int64_t now) {
  thread_local DateText cached;
  return cached.Of(now);
}

void PutHttpDate(HeadWriter& writer, int64_t seconds) {
  // Last-Modified and a dated Retry-After share this slot. It is separate from the Date line's
  // slot because the two would otherwise overwrite each other on nearly every answer.
  thread_local DateText cached;
  writer.Put(cached.Of(seconds));
}

bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  // strchr also finds the terminating NUL of its list, hence the extra test for 0.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

// A cookie name must be a token; a value may hold blanks and commas but no
// control byte and no ";", which would end it or start a new header.
bool CookieWritable(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!IsTokenChar(static_cast<unsigned char>(c))) return false;
  }
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == ';') return false;
  }
  return true;
}

void PutCookie(HeadWriter& writer, const std::string& name, const Cookie& cookie, bool tls) {
  // All checks come before the first Put, so a cookie is written whole or silently left out and
  // the rest of the head stays intact.
  if (!CookieWritable(name, cookie.value)) return;
  for (const std::string& attribute : cookie.attributes) {
    if (!SafeHeaderText(attribute)) return;
  }
  writer.Put("Set-Cookie: ");
  writer.Put(name);
  writer.PutChar('=');
  writer.Put(cookie.value);
  if ((cookie.flags & kCookiePath) != 0) writer.Put("; Path=/");
  if ((cookie.flags & kCookieHttpOnly) != 0) writer.Put("; HttpOnly");
  // Browsers refuse a Secure cookie that arrives over plain HTTP, so the attribute depends on the
  // connection as well as on the flag.
  if ((cookie.flags & kCookieSecure) != 0 && tls) writer.Put("; Secure");
  for (const std::string& attribute : cookie.attributes) {
    writer.Put("; ");
    writer.Put(attribute);
  }
  // Any other same_site value writes no attribute and leaves the choice to the browser's default.
  if (cookie.same_site == SameSite::kLax) writer.Put("; SameSite=Lax");
  if (cookie.same_site == SameSite::kStrict) writer.Put("; SameSite=Strict");
  writer.Put(kCrLf);
}

// The realm as a quoted string: quote and backslash escaped, control bytes
// (which a quoted string cannot hold) left out.
void PutRealm(HeadWriter& writer, std::string_view realm) {
  // A realm of a"b is written as "a\"b", and an empty one as a pair of quotes.
  writer.PutChar('"');
  for (char c : realm) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) continue;
    if (c == '"' || c == '\\') writer.PutChar('\\');
    writer.PutChar(c);
  }
  writer.PutChar('"');
}

int EffectiveStatus(int status, const HttpRequest& request) {
  // The first match wins: an explicit override beats the parser's flags, and these beat the status
  // the caller passed. An HTTP/1.1 request without a host is answered 400 even when nothing else
  // is wrong with it.
  if (request.status_override != 0) return request.status_override;
  const bool http11 = (request.protocol_flags & kProtocolHttp11) != 0;
  if ((request.protocol_flags & kProtocolMalformed) != 0 || (http11 && (request.target_flags & kTargetHost) == 0)) {
    return 400;
  }
  if ((request.protocol_flags & kProtocolNotImplemented) != 0) return 501;
  // Comes after the error cases, so a request that is going to be refused is not invited to send
  // its body.
  if ((request.protocol_flags & kProtocolExpectContinue) != 0 && http11) return 100;
  return status;
}

bool HasContentBlock(int status, const HttpRequest* request) {
  if (request == nullptr) return false;
  // 200, 206 and 404 get content lines even with a reply length of 0; 403, 500 and 503 need a body
  // first. Other statuses that have a body are handled by a later branch of WriteResponseHead.
  switch (status) {
    case 200:
    case 206:
    case 404:
      return true;
    case 403:
    case 500:
    case 503:
      return request->reply_length != 0;
    default:
      return false;
  }
}

void PutCors(HeadWriter& writer, const HttpRequest& request, const ResponseSite* site) {
  if (site != nullptr && site->cors_any) {
    // Any origin may read, but never with the caller's credentials.
    writer.Put("Access-Control-Allow-Origin: *\r\n");
  } else {
    // The origin is echoed without being compared with a list here, so kClientCors, which the
    // caller tests, has to carry that decision.
    const char* origin = request.Header("origin");
    if (origin != nullptr && SafeHeaderText(origin)) {
      writer.Put("Access-Control-Allow-Origin: ");
      writer.Put(origin);
      // Vary keeps a cache from giving an answer made for one origin to another.
      writer.Put("\r\nAccess-Control-Allow-Credentials: true\r\nVary: Origin\r\n");
    }
  }
  // The lines below answer a preflight, which browsers send as OPTIONS; other methods need just
  // the origin lines.
  if ((request.method_flags & kMethodOptions) == 0) return;
  if (request.Header("access-control-request-method") != nullptr) writer.Put(kMethodsLine);
  const char* headers = request.Header("access-control-request-headers");
  if (headers != nullptr && SafeHeaderText(headers)) {
    writer.Put("Access-Control-Allow-Headers: ");
    writer.Put(headers);
    writer.Put(kCrLf);
  }
  writer.Put("Access-Control-Max-Age: 86400\r\n");
}

void PutRetryAfter(HeadWriter& writer, const ResponseSite& site) {
  // The main loop's countdown changes both while answers are written.
  const int64_t retry_time = site.retry_time.load(std::memory_order_relaxed);
  // Both values are read once into locals, so the tests against 0 and the number written cannot
  // disagree when the countdown moves on in between.
  const int32_t retry_delay = site.retry_delay.load(std::memory_order_relaxed);
  if (retry_time != 0) {
    writer.Put("Retry-After: ");
    // A delay wins over the date when both are set; with both at 0 no line is written.
    if (retry_delay != 0) {
      writer.PutNumber(retry_delay);
    } else {
      PutHttpDate(writer, retry_time);
    }
    writer.Put(kCrLf);
  } else if (retry_delay != 0) {
    writer.Put("Retry-After: ");
    writer.PutNumber(retry_delay);
    writer.Put(kCrLf);
  }
}

void CountBytes(ResponseSite& site, const HttpRequest& request) {
  // The first matching kind takes the bytes, so an actions request that also has an API path
  // counts as actions. What is added is the reply length, without the head.
  std::atomic<uint64_t>* counter = &site.other_bytes;
  if ((request.protocol_flags & kProtocolActionsRequest) != 0) {
    counter = &site.actions_bytes;
  } else if (request.api_path != nullptr) {
    counter = &site.service_bytes;
  } else if ((request.target_flags & kTargetOutFile) != 0) {
    counter = &site.out_file_bytes;
  }
  counter->fetch_add(request.reply_length, std::memory_order_relaxed);
}

bool ContentLinesFit(HeadWriter& writer, const HttpRequest& request, const ResponseSite* site, int status, bool text) {
  // WriteContentHeaders works on a bare cursor, so the writer's position moves only after it
  // succeeded; on failure the writer stays where it was.
  char* cursor = writer.at();
  std::size_t free_space = writer.Free();
  if (!WriteContentHeaders(cursor, free_space, request, site, status, text)) return false;
  writer.Advance(cursor);
  return true;
}

// The download name as UTF-8, cut on a character boundary within the limit,
// with every byte but letters, digits and "-._~" percent-encoded.
std::string EncodedDownloadName(std::u16string_view name) {
  std::string utf8 = NSquemot::ToUtf8(name);
  if (utf8.size() > kMaxDownloadNameBytes) {
    // utf8[cut] is the first byte to go. While it is a continuation byte (10xxxxxx) the cut moves
    // back to the character's lead byte: a two-byte character at 2047 and 2048 moves it from 2048
    // to 2047.
    std::size_t cut = kMaxDownloadNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
    utf8.resize(cut);
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(utf8.size() * 3);
  for (char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    // A blank becomes %20 and "ä", two bytes in UTF-8, becomes %C3%A4. Quotes, CR and LF are
    // encoded too, so the result can stand inside a quoted header parameter.
    const bool plain = (byte >= '0' && byte <= '9') || ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      encoded.push_back(c);
    } else {
      encoded.push_back('%');
      encoded.push_back(kHex[byte >> 4]);
      encoded.push_back(kHex[byte & 0x0F]);
    }
  }
  return encoded;
}

bool Append(char*& cursor, std::size_t& free_space, std::string_view text) {
  // All or nothing; cursor and room move together, so their sum keeps marking the same end of the
  // area.
  if (free_space < text.size()) return false;
  std::memcpy(cursor, text.data(), text.size());
  cursor += text.size();
  free_space -= text.size();
  return true;
}

}  // namespace

bool AnswerMustNotBeCached(const HttpRequest& request) {
  if ((request.protocol_flags & kProtocolActionsRequest) != 0) return true;
  const bool out_file = (request.target_flags & kTargetOutFile) != 0;
  const bool cacheable = (request.client_flags & kClientCacheableFile) != 0;
  // A cacheable file is not cleared by this: the endpoint and target flags below can still forbid
  // caching.
  if (out_file && !cacheable) return true;
  return (request.endpoint_flags & (kEndpointNoCache | kEndpointOauthToken | kEndpointOauthAuthorize)) != 0 ||
         (request.target_flags & (kTargetScriptPage | kTargetRegister)) != 0;
}

bool WriteContentHeaders(char*& cursor, std::size_t& free_space, const HttpRequest& request, const ResponseSite* site,
                         int status, bool text) {
  char* const start = cursor;
  const std::size_t start_free = free_space;
  // Undoes a half-written block. It returns false, so "Append(...) || fail()" gives true on
  // success and restores both arguments otherwise.
  const auto fail = [&] {
    cursor = start;
    free_space = start_free;
    return false;
  };
  const bool has_name = !request.download_name.empty();
  if (status == 200 && has_name && request.ranges.empty()) {
    // The plain parameter for old browsers, and the RFC 6266 form that
    // browsers decode to the real name.
    const std::string name = EncodedDownloadName(request.download_name);
    if (!Append(cursor, free_space, "Content-Disposition: attachment; filename=\"") ||
        !Append(cursor, free_space, name) || !Append(cursor, free_space, "\"; filename*=UTF-8''") ||
        !Append(cursor, free_space, name) || !Append(cursor, free_space, kCrLf)) {
      return fail();
    }
  } else if (status == 206 && request.ranges.size() > 1) {
    if (!Append(cursor, free_space, "Content-Type: multipart/byteranges; boundary=") ||
        !Append(cursor, free_space, request.byteranges_boundary) || !Append(cursor, free_space, kCrLf)) {
      return fail();
    }
    return true;
  }
  if (status == 200 && (request.target_flags & kTargetDownload) != 0 && has_name) {
    return Append(cursor, free_space, "Content-Type: application/octet-stream\r\n") || fail();
  }
  // Without an extension, a type or a site the kind of answer decides: HTML for error pages, XML
  // for actions, JSON for token answers, and otherwise no Content-Type line, which still counts as
  // success.
  if ((request.reply_extension.empty() && request.reply_type.empty()) || site == nullptr) {
    if (text) return Append(cursor, free_space, "Content-Type: text/html\r\n") || fail();
    if ((request.protocol_flags & kProtocolActionsRequest) != 0) {
      return Append(cursor, free_space, "Content-Type: text/xml\r\n") || fail();
    }
    if ((request.endpoint_flags & kEndpointOauthToken) != 0) {
      return Append(cursor, free_space, "Content-Type: application/json;charset=UTF-8\r\n") || fail();
    }
    return true;
  }
  // Declared outside the branch because `type` may point into this string and must stay valid
  // until it is written.
  std::shared_ptr<const std::string> found;
  std::string_view type = request.reply_type;
  if (type.empty()) {
    found = site->FindMimeType(request.reply_extension);
    type = found != nullptr ? std::string_view(*found) : std::string_view("*/*");
  }
  // An empty or unwritable type drops the line and not the answer; false is kept for lack of room.
  if (type.empty()) return true;
  if (!SafeHeaderText(type)) return true;
  if (!Append(cursor, free_space, "Content-Type: ") || !Append(cursor, free_space, type) ||
      !Append(cursor, free_space, kCrLf)) {
    return fail();
  }
  return true;
}

std::size_t WriteResponseHead(char* out, std::size_t capacity, int status, HttpRequest* request, bool live,
                              bool keep_alive, ResponseSite* site, bool count_bytes) {
  HeadWriter writer(out, capacity);
  if (live) writer.Put("LIVE ");
  const bool http11 = request == nullptr || (request->protocol_flags & kProtocolHttp11) != 0;
  writer.Put(http11 ? "HTTP/1.1 " : "HTTP/1.0 ");
  // Settled before anything that depends on the status is written, since the branches below must
  // agree with the status line.
  if (request != nullptr) status = EffectiveStatus(status, *request);
  const bool fixed_not_found = status == 404 && request != nullptr && !request->answer_has_own_body;
  // Set before Content-Length is written; the matching body follows the empty line at the end, so
  // the area needs room for both.
  if (fixed_not_found) request->reply_length = kNotFoundBody.size();

  const std::string_view status_text = StatusText(status);
  if (status_text.empty()) {
    writer.PutNumber(static_cast<uint16_t>(status));
  } else {
    writer.Put(status_text);
  }
  writer.Put(kCrLf);
  if (IsRedirect(status) && request != nullptr && SafeHeaderText(request->redirect_target)) {
    writer.Put("Location: ");
    writer.Put(request->redirect_target);
    writer.Put(kCrLf);
  }
  // A request's own wait (a refused login check, a refused upload) wins
  // over the site's announced pause.
  const bool own_wait = (status == 429 || status == 503) && request != nullptr && request->retry_after > 0;
  if (status == 503 && site != nullptr && !own_wait) PutRetryAfter(writer, *site);
  if (own_wait) {
    writer.Put("Retry-After: ");
    writer.PutNumber(request->retry_after);
    writer.Put(kCrLf);
  }

  writer.Put(kFixedLines);
  writer.Put(CurrentDate(site != nullptr ? site->Now() : static_cast<int64_t>(std::time(nullptr))));
  writer.Put(kCrLf);
  if (request != nullptr && (request->client_flags & kClientCors) != 0) PutCors(writer, *request, site);
  if (site == nullptr || !site->allow_cors) writer.Put("X-Frame-Options: SAMEORIGIN\r\n");

  if (request != nullptr && request->reply_length != 0) {
    // The first 100 of 1000 bytes read "bytes 0-99/1000". With several ranges the line is missing
    // here because it stands in each part.
    if (status == 206 && request->ranges.size() == 1) {
      writer.Put("Content-Range: bytes ");
      writer.PutNumber(request->ranges[0].first);
      writer.PutChar('-');
      writer.PutNumber(request->ranges[0].second);
      writer.PutChar('/');
      writer.PutNumber(request->range_total);
      writer.Put(kCrLf);
    }
    writer.Put("Content-Length: ");
    writer.PutNumber(request->reply_length);
    writer.Put(kCrLf);
  } else {
    if (status == 416 && request != nullptr) {
      writer.Put("Content-Range: bytes */");
      writer.PutNumber(request->range_total);
      writer.Put(kCrLf);
    }
    writer.Put("Content-Length: 0\r\n");
  }

  if (status == 401) {
    writer.Put("WWW-Authenticate: basic realm=");
    PutRealm(writer, site != nullptr ? std::string_view(site->authmessage) : std::string_view());
    writer.Put(kCrLf);
  } else if (HasContentBlock(status, request)) {
    if (request->last_modified != 0) {
      writer.Put("Last-Modified: ");
      PutHttpDate(writer, request->last_modified);
      writer.Put(kCrLf);
    }
    if (request->reply_coding == 1 || request->reply_coding == 2) writer.Put("Content-Encoding: deflate\r\n");
    // Code 5, both codings accepted, is announced as gzip because WindowBits builds a gzip stream
    // for it.
    if (request->reply_coding == 4 || request->reply_coding == 5) writer.Put("Content-Encoding: gzip\r\n");
    const bool error_page = status == 403 || status == 404 || status == 503;
    // A failed writer may still have free room, and the bare cursor would write into it behind a
    // missing piece, hence the ok() test. A block that does not fit bypasses Put, so the failure
    // is recorded by hand.
    if (writer.ok() && !ContentLinesFit(writer, *request, site, status, error_page)) writer.Fail();
    if (AnswerMustNotBeCached(*request)) writer.Put(kNoCacheLines);
  } else if (request != nullptr && request->reply_length != 0) {
    if (writer.ok() && !ContentLinesFit(writer, *request, site, status, false)) writer.Fail();
  }

  if (request != nullptr) {
    for (const std::string& line : request->output_header_lines) {
      // A line with CR, LF or NUL would end early or start another header; it is skipped and the
      // remaining lines are still written.
      if (!SafeHeaderText(line)) continue;
      writer.Put(line);
      writer.Put(kCrLf);
    }
    const bool tls = (request->endpoint_flags & kEndpointTls) != 0;
    for (const auto& [name, cookie] : request->output_cookies) PutCookie(writer, name, cookie, tls);
  }
  // Keep-alive needs a site, because the timeout it announces comes from there; without one the
  // connection is announced as closing.
  if (site != nullptr && keep_alive) {
    writer.Put("Connection: Keep-Alive\r\nKeep-Alive: timeout=");
    writer.PutNumber(site->keepalive_timeout);
    writer.Put(kCrLf);
  } else {
    writer.Put("Connection: Close\r\n");
  }
  // The empty line that ends the head; a header put after it would be read as body.
  writer.Put(kCrLf);
  if (fixed_not_found) writer.Put(kNotFoundBody);
  // Returns before the flag and the counters change, so a caller can try again with a larger area
  // without counting the bytes twice.
  if (!writer.ok()) return 0;

  if (request != nullptr) {
    // Once a 100 has gone out, the next head for this request must carry its real status, which
    // EffectiveStatus would otherwise replace with 100 again.
    request->protocol_flags = static_cast<uint8_t>(request->protocol_flags & ~kProtocolExpectContinue);
    if (count_bytes && site != nullptr) CountBytes(*site, *request);
  }
  return writer.Length();
}

}  // namespace vantorel
