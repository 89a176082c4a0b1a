#pragma once
// One accepted connection of a web site from its first request head to its
// close. Each pass receives bytes, hands them to the request parser, answers
// the complete requests in arrival order into the connection's answer
// buffer and sends it; the connection stays open while the parser and the
// requests allow keep-alive.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "database/database.h"
#include "database/logon/logon_database.h"
#include "database/server_database.h"
#include "foundation/identity/request_context.h"
#include "foundation/net/socket.h"
#include "web/login/auth_front.h"
#include "web/request/request_parser.h"
#include "web/response/response_output.h"
#include "web/site/live_connections.h"

namespace vantorel {

class UserEntry;
class WebServer;

// A request carried more cookies than are read; the rest were ignored. Logged
// once per connection; detail: how many were ignored.
inline constexpr uint32_t kMsgCookiesIgnored = 1000907;

// A body must arrive at this rate on average (bytes per second), after a
// grace of keepalive_timeout; a slower one is answered 408.
inline constexpr int64_t kMinimumBodyRate = 8192;
// Sends give a peer that reads nothing up after keepalive_timeout, or after
// this many seconds when keep-alive is off.
inline constexpr uint16_t kSendTimeoutWithoutKeepAlive = 60;

class RequestLoop {
 public:
  // The parser's state before its first call.
  static constexpr uint8_t kStateBeforeFirstParse = 5;

  RequestLoop(WebServer& site, NSquemot::Socket& socket, char* head, std::size_t head_capacity, char* response,
              std::size_t response_capacity);
  RequestLoop(const RequestLoop&) = delete;
  RequestLoop& operator=(const RequestLoop&) = delete;
  ~RequestLoop();

  // Serves the connection; `head_length` bytes of the first request are
  // already in the head buffer.
  void Run(std::size_t head_length);

 private:
  // How the passes ended.
  enum class Exit : uint8_t { kParser, kBroken };

  // The forward target of the connection's local address and port; false
  // when the local address cannot be read (the connection is dropped).
  [[nodiscard]] bool FindForwardTarget();
  // One receive; -1 error or stop, 0 peer closed, -2 time-out, else bytes.
  // A head must arrive within keepalive_timeout of the wait's start, a body
  // at the minimum rate, however they are split into segments.
  int Receive(bool first, std::size_t head_length);
  // Whether part of a request has arrived that no request completes yet.
  bool HoldsPartialRequest() const;
  // Answers the oldest request; false when the connection is to be dropped.
  [[nodiscard]] bool Answer(HttpRequest& request);
  // The routed answers behind the gate.
  [[nodiscard]] bool Route(HttpRequest& request);
  // An XML actions request posted to the request prefix.
  [[nodiscard]] bool AnswerActionsRequest(HttpRequest& request);
  // The server's versions and login methods, as XML or JSON.
  [[nodiscard]] bool AnswerServerInfo(HttpRequest& request);
  // A service or API call, run by the application's services.
  [[nodiscard]] bool AnswerServiceCall(HttpRequest& request);
  // A stored file below the out-file prefix, for a caller who may have it.
  [[nodiscard]] bool AnswerOutFile(HttpRequest& request);
  // How a registration link went on: answered, or re-targeted to a page of
  // the site that the gate and the routes answer next.
  enum class LinkStep : uint8_t { kAnswered, kBroken, kRetargeted };
  // A registration link with the well-formed id `id`.
  [[nodiscard]] LinkStep AnswerRegistrationLink(HttpRequest& request, std::string_view id);
  // The reply element's start tag with the session status `status`.
  std::string ResponseStartTag(std::string_view status) const;
  // Answers 200 with `body`, compressed when the request accepts it.
  [[nodiscard]] bool PutBuilt(HttpRequest& request, std::string body);
  [[nodiscard]] bool Put(int status, HttpRequest* request);
  // The answer of a route whose handler does not exist yet.
  [[nodiscard]] bool NotImplemented(HttpRequest& request);
  void DropDatabasesWhenLost();
  // A live connection's receive: the live wait, then the read of what
  // arrived; -3 when the wait ended without data.
  int ReceiveLive();
  // The user binding and session hold the live wait gave up; false when the
  // user can no longer be bound.
  [[nodiscard]] bool RetakeLiveHolds();
  // The LIVE request: the connection becomes live, or a live one ends its
  // live state.
  [[nodiscard]] bool AnswerLive(HttpRequest& request);
  // Makes the connection of the bound user live (a session made when it has
  // none, flagged live); the status of the attempt: 200, 401, 500 or 501.
  int BecomeLive(HttpRequest& request);
  // Pushes what a live connection has pending; false when it is to end.
  [[nodiscard]] bool PushLive();
  [[nodiscard]] bool PushLiveUsersList(const UserEntry& viewer);
  [[nodiscard]] bool PushLiveMessages(UserEntry& user);
  // Sends `body`, compressed in the record's coding, behind a LIVE head.
  [[nodiscard]] bool PutLiveBody(std::string body);
  // Takes the record out of the map, tells the other live connections,
  // deletes it and clears the session's live flag.
  void EndLive();
  // 408 or 414 for a connection that leaves without a complete request.
  void AnswerLeaving();

  WebServer& site_;
  NSquemot::Socket& socket_;
  char* head_;
  std::size_t head_capacity_;
  std::size_t cursor_ = 0;
  ResponseOutput output_;
  NSquemot::RequestContext identity_;
  AuthFront auth_;
  HttpRequestQueue pending_;
  PendingInput pending_input_;
  // What the current deadline bounds, and when it passes.
  enum class Awaiting : uint8_t { kNothing, kHead, kBody };
  Awaiting awaiting_ = Awaiting::kNothing;
  std::chrono::steady_clock::time_point deadline_;
  uint8_t state_ = kStateBeforeFirstParse;
  uint8_t keep_alive_ = 0;
  bool cookies_reported_ = false;
  std::unique_ptr<Database> main_database_;
  std::unique_ptr<Database> archive_database_;
  std::unique_ptr<Database> query_database_;
  std::optional<std::string> forward_;
  // The connections the actions of this connection's requests open.
  std::unique_ptr<ServerDatabase> action_main_;
  std::unique_ptr<ServerDatabase> action_archive_;
  std::unique_ptr<LogonDatabase> action_query_;
  // Set while the connection is live, with the session flagged for it.
  std::unique_ptr<LiveRecord> live_;
  uint64_t live_session_id_ = 0;
};

}  // namespace vantorel
