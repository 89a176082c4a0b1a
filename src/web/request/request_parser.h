#pragma once
// Turns the bytes that arrive on one connection into queued requests. Each
// call takes one block of received bytes and answers a state byte for the
// connection's loop. Heads may arrive in pieces, several requests may come
// in one block, and bodies are read as far as they have arrived.
//
// Framing follows RFC 9112: a head whose framing is ambiguous (folded lines,
// a bare CR or NUL, white space before a colon, a bad or repeated
// Content-Length, any Transfer-Encoding) is queued complete with the
// malformed or not-implemented flag, the connection is closed after it, and
// nothing behind it is parsed.
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/identity/request_context.h"
#include "server_core/settings/server_settings.h"
#include "web/request/http_request.h"
#include "web/request/request_limits.h"

namespace NSquemot {
class AbstractSocket;
}

namespace vantorel {

class Database;

// State bytes of ParseRequest.
inline constexpr uint8_t kParseConsumed = 0;
inline constexpr uint8_t kParseKeepAlive = 0x40;
inline constexpr uint8_t kParseMore = 1;
inline constexpr uint8_t kParseNothingComplete = 2;
inline constexpr uint8_t kParseHeadTooLong = 3;
inline constexpr uint8_t kParseMalformed = 4;
inline constexpr uint8_t kParseConnectionFailed = 0x7f;
// The byte count that asks after a read that timed out.
inline constexpr int64_t kParseTimeoutProbe = -2;

// Sets the zone prefix length and, for a zone that names a user, the zone
// flag and id of a request whose path was just parsed; whether the path
// lies in a zone.
class SecurityZoneFinder {
 public:
  virtual ~SecurityZoneFinder() = default;
  virtual bool FindSecurityZone(HttpRequest& request) const = 0;
};

// Receives the body of an upload (a POST or PUT to the in-file prefix): the
// body bytes that came with the head, then whatever it reads itself from the
// socket. It marks the request complete and answers the parser's state byte;
// `keep_alive` comes in as the head asks and is cleared when the connection
// is to close after the answer.
class UploadHook {
 public:
  virtual ~UploadHook() = default;
  virtual uint8_t ReceiveUpload(HttpRequest& request, const char* arrived, std::size_t count,
                                NSquemot::AbstractSocket* socket, NSquemot::RequestContext& identity,
                                uint8_t& keep_alive) const = 0;
};

// What the parser reads of its site.
struct RequestSite {
  std::u16string requestprefix = u"solve";
  std::u16string registerprefix = u"request";
  std::u16string soapprefix = u"soap/";
  std::u16string loginprefix = u"logon";
  std::u16string authprefix = u"login";
  std::u16string outfileprefix = u"files/";
  std::u16string infileprefix = u"attach";
  uint8_t authentication = kAuthenticationHeader | kAuthenticationCookie | kAuthenticationOauth;
  uint8_t default_auth = 1;
  // Lower-case origins admitted for CORS; cors_any for "*".
  std::vector<std::string> cors_origins;
  bool cors_any = false;
  bool keep_alive = true;
  RequestLimits limits;
  const SecurityZoneFinder* zones = nullptr;  // none: no path lies in a zone
  const UploadHook* upload = nullptr;         // none: read like any body
};

// The site as the settings describe it; `allow_cors` is split at commas and
// white space.
RequestSite RequestSiteFromSettings(const ServerSettings& settings);
void SetCorsOrigins(RequestSite& site, std::string_view allow_cors);

// Whether `target` (a path as a request line carries it, with or without
// its query) names one of the site's login or logout paths.
bool IsLoginPath(const RequestSite& site, std::string_view target);

// Points `request` at `page` (UTF-8, a path behind the site's root with an
// optional query): the path decoded and normalised as a received one, the
// page's query appended behind "&" to the request's own, then the zone and
// the kind of path found again. False, with the request unchanged, when the
// page's path is malformed or climbs above the root.
[[nodiscard]] bool RetargetRequest(const RequestSite& site, HttpRequest& request, std::string_view page);

// The parsed requests of one connection in arrival order.
class HttpRequestQueue {
 public:
  void Append(std::unique_ptr<HttpRequest> request) { requests_.push_back(std::move(request)); }
  std::unique_ptr<HttpRequest> TakeFront() {
    std::unique_ptr<HttpRequest> front = std::move(requests_.front());
    requests_.pop_front();
    return front;
  }
  HttpRequest* Front() const { return requests_.empty() ? nullptr : requests_.front().get(); }
  HttpRequest* Back() const { return requests_.empty() ? nullptr : requests_.back().get(); }
  std::size_t Count() const { return requests_.size(); }
  bool Empty() const { return requests_.empty(); }
  auto begin() const { return requests_.begin(); }
  auto end() const { return requests_.end(); }

 private:
  std::list<std::unique_ptr<HttpRequest>> requests_;
};

// What the parser keeps of a connection between calls.
struct PendingInput {
  std::string head;      // the beginning of a head that has not ended yet
  uint64_t discard = 0;  // body bytes of a request that takes no body
  bool closed = false;   // a closing request was queued: the rest is dropped
};

// Parses `count` bytes (or answers the time-out probe, count -2: 2 when no
// complete request is queued, else 1). `keep_alive` receives 1 when the
// connection may stay open after the queued requests, 0 when it closes.
uint8_t ParseRequest(const RequestSite& site, const char* bytes, int64_t count, HttpRequestQueue& queue,
                     Database* database, NSquemot::RequestContext& identity, NSquemot::AbstractSocket* socket,
                     PendingInput& pending, uint8_t& keep_alive);

}  // namespace vantorel
