#pragma once
// One parsed HTTP request and what is collected for its answer. The record
// keeps one owned copy of its head; the header fields, the cookies, the raw
// path and the raw query are views into it (header names and values are
// zero-terminated there, cookies are not).
// Parameters are decoded into a buffer of their own, so the raw query stays
// as received; form items refer into the body. Inner requests built by other
// parts fill only the members they need.
#include <QDomDocument>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/identity/request_context.h"
#include "web/request/api_path.h"

namespace NSquemot {
class Buffer;
}

namespace vantorel {

class UploadBody;

// The cookies of one request that are read; the rest are ignored.
inline constexpr std::size_t kMaxRequestCookies = 100;

// Method flags.
inline constexpr uint8_t kMethodComplete = 0x01;
inline constexpr uint8_t kMethodGet = 0x02;  // also DELETE
inline constexpr uint8_t kMethodHead = 0x04;
inline constexpr uint8_t kMethodLive = 0x08;
inline constexpr uint8_t kMethodPost = 0x10;  // also PUT
inline constexpr uint8_t kMethodPut = 0x20;
inline constexpr uint8_t kMethodDelete = 0x40;
inline constexpr uint8_t kMethodOptions = 0x80;

// Protocol flags.
inline constexpr uint8_t kProtocolNotImplemented = 0x01;  // answered 501
inline constexpr uint8_t kProtocolUpload = 0x02;
inline constexpr uint8_t kProtocolActionsRequest = 0x04;
inline constexpr uint8_t kProtocolClose = 0x08;
inline constexpr uint8_t kProtocolExpectContinue = 0x10;
inline constexpr uint8_t kProtocolMalformed = 0x20;  // answered 400
inline constexpr uint8_t kProtocolHttp11 = 0x40;
inline constexpr uint8_t kProtocolChunked = 0x80;

// Target flags.
inline constexpr uint8_t kTargetHost = 0x01;
inline constexpr uint8_t kTargetOutFile = 0x02;
inline constexpr uint8_t kTargetEncryptedSession = 0x04;
inline constexpr uint8_t kTargetScriptPage = 0x08;
inline constexpr uint8_t kTargetZoneUser = 0x10;
inline constexpr uint8_t kTargetDownload = 0x20;
inline constexpr uint8_t kTargetRegister = 0x40;
inline constexpr uint8_t kTargetRoles = 0x80;

// Endpoint flags; the login kind is the two-bit value under kEndpointLoginKindMask.
inline constexpr uint8_t kEndpointOwnsReplyType = 0x01;
inline constexpr uint8_t kEndpointLoginKindMask = 0x06;
inline constexpr int kEndpointLoginKindShift = 1;
inline constexpr uint8_t kEndpointLogout = 0x08;
inline constexpr uint8_t kEndpointOauthToken = 0x10;
inline constexpr uint8_t kEndpointOauthAuthorize = 0x20;
inline constexpr uint8_t kEndpointNoCache = 0x40;
inline constexpr uint8_t kEndpointTls = 0x80;

// Client flags.
inline constexpr uint8_t kClientMsie7 = 0x01;
inline constexpr uint8_t kClientCacheableFile = 0x02;
inline constexpr uint8_t kClientCors = 0x04;
inline constexpr uint8_t kClientServerInfo = 0x08;

// Accepted and applied codings (the formats of Buffer::Compress).
inline constexpr uint8_t kCodingNone = 0;
inline constexpr uint8_t kCodingDeflate = 1;
inline constexpr uint8_t kCodingRawDeflate = 2;
inline constexpr uint8_t kCodingGzip = 4;

// Range end meaning "to the end of the resource".
inline constexpr int64_t kRangeToEnd = INT64_MIN;

// A form item's coding that keeps it out of the XML form.
inline constexpr uint8_t kFormItemLeftOut = 0xFF;

// One item of a form body; every pointer points into the request's body.
struct FormItem {
  const char* data = nullptr;          // decoded in place, zero-terminated
  const char* content_type = nullptr;  // of a multipart part
  const char* file_name = nullptr;     // of a multipart file part
  uint8_t coding = 0;                  // see TransferEncodingCode
  uint64_t size = 0;                   // of the decoded data
};

// Flags of an output cookie; Secure is written only on a TLS connection.
inline constexpr uint8_t kCookiePath = 0x01;
inline constexpr uint8_t kCookieHttpOnly = 0x02;
inline constexpr uint8_t kCookieSecure = 0x04;

enum class SameSite : uint8_t { kUnset, kLax, kStrict };

// A cookie to set in the answer; the response head writes it.
struct Cookie {
  uint8_t flags = 0;
  std::string value;
  std::vector<std::string> attributes;  // each written as "; " and the text
  SameSite same_site = SameSite::kUnset;
};

// Path and Secure, HttpOnly when asked.
Cookie MakeCookie(std::string value, bool http_only);
// Deletes the cookie at the client: empty value, expired in 1970. The login
// cookies "rauth" and "cauth" are expired with SameSite=Lax, as they are set.
Cookie MakeExpiredCookie(bool http_only, SameSite same_site = SameSite::kUnset);

// Authentication kinds named by the "cauth" cookie and login tokens.
inline constexpr uint8_t kAuthKindBasic = 1;
inline constexpr uint8_t kAuthKindForm = 2;
inline constexpr uint8_t kAuthKindOauth = 3;
inline constexpr uint8_t kAuthKindInstant = 4;
inline constexpr uint8_t kAuthKindExternalOauth = 5;
inline constexpr uint8_t kAuthKindLogout = 255;

// One request header line; name and value are zero-terminated views into the
// request's head copy, the value trimmed.
struct HeaderField {
  std::string_view name;
  std::string_view value;
  bool interpreted = false;  // the parser acted on it
};

// Request-scoped variables of script pages; the script subsystem fills it.
class ScriptVariables {
 public:
  virtual ~ScriptVariables() = default;
};

class HttpRequest {
 public:
  explicit HttpRequest(bool tls);
  ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // Decodes the raw query into the parameters (once: later calls keep the
  // first parse); whether any parameter exists.
  bool ParseQuery();
  // Decodes the body in place into the parameters or the form items.
  bool ParseUrlEncodedBody(bool into_parameters);
  // Splits `text` at "&" and each piece at its first "=" (pieces without one
  // are skipped), decodes both sides in place (a malformed escape keeps its
  // bytes) and inserts them; the first occurrence of a name wins. `text`
  // must outlive what refers into it. Whether the target map is non-empty.
  bool ParseUrlEncoded(char* text, int64_t length, bool into_parameters);
  // The parameters as UTF-16; a name already there keeps its first value.
  void BuildWideParams();
  // Null when absent.
  const char* Param(std::string_view name) const;
  // Compared without regard to case; one of the values of a repeated header.
  const char* Header(std::string_view name) const;
  std::string_view LoginToken() const { return login_token; }
  // A hexadecimal "csession" cookie becomes the identity's session id.
  [[nodiscard]] bool ReadSessionCookie(NSquemot::RequestContext& identity) const;
  // Decodes an URL-encoded or multipart/form-data body into the form items;
  // whether any form item exists.
  bool ParseFormBody();
  // One frm:item element per item not left out, in name order.
  NSquemot::Buffer& WriteFormItemsXml(NSquemot::Buffer& out) const;
  // Gives a request made in process `bytes` as its complete body (a copy
  // and a terminating zero, as a received body is held); false, with the
  // body unchanged, when it is longer than a request's body may be.
  [[nodiscard]] bool SetBody(std::string_view bytes);
  // The body as received; empty while there is none.
  std::string_view BodyText() const {
    return body != nullptr && content_length > 0
               ? std::string_view(body.get(), static_cast<std::size_t>(content_length))
               : std::string_view();
  }
  // Drops path, raw path, query and raw query and the parameters.
  void ResetTarget();
  void ReleaseDownloadName();
  void ClearOutputCookies();
  // Adds the "cauth" cookie naming how the caller authenticated (with
  // "+SINGLE" for single sign-on); a "cauth" cookie already set stays.
  void SetAuthMethodCookie(uint8_t kind, bool single);

  // The head copy the views refer into; set once by the parser.
  void AdoptHead(std::unique_ptr<char[]> head, std::size_t length) {
    head_ = std::move(head);
    head_length_ = length;
  }
  char* head() const { return head_.get(); }
  std::size_t head_length() const { return head_length_; }

  uint8_t method_flags = 0;
  uint8_t protocol_flags = 0;
  uint8_t target_flags = 0;
  uint8_t endpoint_flags = 0;
  uint8_t client_flags = 0;
  // Exactly content_length bytes and a zero once the body is complete; null
  // until its first byte arrives. While it arrives it holds body_capacity
  // bytes, grown as bytes come in, so an announced length reserves nothing.
  std::unique_ptr<char[]> body;
  int32_t content_length = 0;
  int64_t body_received = 0;  // where the next arriving body byte goes
  int64_t body_capacity = 0;
  std::u16string path;        // behind the leading slash, decoded and normalised
  std::string_view raw_path;  // as received
  uint8_t zone_prefix_length = 0;
  std::u16string query;
  std::string_view raw_query;  // as received (the AUTH=GET names cut out)
  std::string content_type;    // lower-cased, before the first ";"
  std::string_view boundary;
  // The raw path and query of a request re-targeted to another page, which
  // raw_path and raw_query then view.
  std::string retarget_text;
  std::u16string download_name;
  int64_t if_modified_since = 0;
  int64_t if_unmodified_since = 0;
  int64_t last_modified = 0;
  int64_t if_range = 0;
  std::string reply_scratch;
  std::unique_ptr<char[]> reply_body;
  uint64_t reply_length = 0;
  uint64_t range_total = 0;
  std::string byteranges_boundary;
  std::u16string_view reply_extension;
  std::string reply_type;
  uint8_t accepted_coding = kCodingNone;
  uint8_t reply_coding = kCodingNone;
  uint64_t zone_id = 0;
  int16_t status_override = 0;
  // The answer's body is the route's own whatever its status (a service's
  // answer or fault): a 404 sends it instead of the fixed not-found page.
  bool answer_has_own_body = false;
  // Seconds a refused login check or a refused upload waits (the
  // Retry-After of a 429 or 503).
  int64_t retry_after = 0;
  // An upload's body as it was received; none when it was refused.
  std::unique_ptr<UploadBody> upload_body;
  std::unique_ptr<ApiPath> api_path;
  std::unique_ptr<QDomDocument> request_document;
  std::u16string role_folder;
  std::string_view login_token;  // the "rauth" cookie, in the head
  // A redirect's Location target (UTF-8); the path stays as it was.
  std::string redirect_target;
  std::vector<HeaderField> headers;
  std::vector<std::pair<std::string_view, std::string_view>> request_cookies;
  uint32_t cookies_ignored = 0;  // beyond kMaxRequestCookies
  std::map<std::string, Cookie> output_cookies;
  std::set<std::string> output_header_lines;
  std::map<std::string_view, std::string_view> parameters;
  std::map<std::u16string, std::u16string> wide_parameters;
  std::map<std::string_view, FormItem> form_items;
  std::unique_ptr<ScriptVariables> script_variables;
  std::vector<std::pair<int64_t, int64_t>> ranges;
  std::array<unsigned char, 32> request_digest{};
  std::array<unsigned char, 48> supplied_digest{};
  std::size_t supplied_digest_length = 0;

  // The login kind of the endpoint flags (0 none, 1 plain, 2 form, 3 oauth).
  uint8_t LoginKind() const { return (endpoint_flags & kEndpointLoginKindMask) >> kEndpointLoginKindShift; }
  void SetLoginKind(uint8_t kind) {
    endpoint_flags = static_cast<uint8_t>((endpoint_flags & ~kEndpointLoginKindMask) |
                                          ((kind << kEndpointLoginKindShift) & kEndpointLoginKindMask));
  }
  // The header names the parser did not act on.
  std::vector<std::string_view> OtherHeaders() const;

 private:
  bool ParseMultipart();

  std::unique_ptr<char[]> head_;
  std::size_t head_length_ = 0;
  std::unique_ptr<char[]> parameter_text_;  // the query, decoded
};

// A Host header's value without its port (an IPv6 literal keeps its
// brackets): redirects built from it name their own port.
std::string_view HostWithoutPort(std::string_view host);
// Whether a Host value is a host name, an IPv4 address or a bracketed IPv6
// address, with or without ":" and a port of digits: what may be written
// into an address the server sends back.
bool IsValidHostValue(std::string_view host);

}  // namespace vantorel
