/*
 * Runs a connection as a series of passes: Receive waits for bytes, ParseRequest turns them into
 * queued requests, Answer takes the complete ones off the front, and one flush ends the pass.
 * Answer settles what needs no login, such as forwarding, an unavailable site or registration
 * links, then asks auth_ and leaves the rest to Route. A false result on this path means that the
 * connection is to be dropped, not that a request was refused. state_ and keep_alive_ carry the
 * parser's verdict into the decision to go on, while identity_ and the database members carry the
 * caller and open connections between steps.
 */
#include "web/site/request_loop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <shared_mutex>
#include <string_view>

#include "foundation/text/text_checks.h"
#include "server_core/settings/server_settings.h"
#include "server_core/settings/settings_flags.h"
#include "web/oauth/oauth_endpoints.h"
#include "web/site/registration_id.h"
#include "web/site/web_server.h"

namespace vantorel {
namespace {

// Receive waits are counted in polls of 250 ms.
constexpr uint16_t kPollsPerSecond = 4;
// Has no closing ">", so an element with attributes matches too.
constexpr std::string_view kBasicAuthBody = "<basic-auth";

// Takes null as not complete, so the front or back of an empty queue can be passed in directly.
bool IsComplete(const HttpRequest* request) {
  return request != nullptr && (request->method_flags & kMethodComplete) != 0;
}

// Counts the requests being answered, for the main loop's pause.
class AnsweringCount {
 public:
  explicit AnsweringCount(std::atomic<uint32_t>& count) : count_(count) { count_.fetch_add(1); }
  ~AnsweringCount() { count_.fetch_sub(1); }
  // A copy would subtract a second time for one addition.
  AnsweringCount(const AnsweringCount&) = delete;
  AnsweringCount& operator=(const AnsweringCount&) = delete;

 private:
  std::atomic<uint32_t>& count_;
};

// The port in host byte order, or 0 when the local address cannot be read.
uint16_t LocalPort(const NSquemot::Socket& socket) {
  sockaddr_in local{};
  return socket.LocalAddress(&local) ? ntohs(local.sin_port) : 0;
}

}  // namespace

// output_ is handed cursor_, and auth_ is handed output_ and identity_. Members are built in the
// order of their declaration in the class, so these must stay declared before the members that
// receive them.
RequestLoop::RequestLoop(WebServer& site, NSquemot::Socket& socket, char* head, std::size_t head_capacity,
                         char* response, std::size_t response_capacity)
    : site_(site),
      socket_(socket),
      head_(head),
      head_capacity_(head_capacity),
      output_(socket, response, response_capacity, cursor_),
      identity_(site.host().UserCache()),
      auth_(site, output_, identity_, socket.PeerAddress(), LocalPort(socket)) {}

RequestLoop::~RequestLoop() = default;

// Leaves forward_ unset when nothing matches. A match without a target of its own stores an empty
// string, which is still set: Answer then builds the address from the request's Host header.
bool RequestLoop::FindForwardTarget() {
  const ForwardMap& map = site_.forward_map();
  if (map.empty()) return true;
  sockaddr_in local{};
  if (!socket_.LocalAddress(&local)) return false;
  // Port and address are passed as sockaddr_in holds them, in network byte order, and 0 stands for
  // any. The exact pair is tried first, then the address on any port, then the port on any
  // address; the first match wins.
  const auto lookup = [&](uint16_t port, uint32_t address) -> bool {
    const auto by_port = map.find(port);
    if (by_port == map.end()) return false;
    const auto by_address = by_port->second.find(address);
    if (by_address == by_port->second.end()) return false;
    forward_ = by_address->second.value_or(std::string());
    return true;
  };
  (void)(lookup(local.sin_port, local.sin_addr.s_addr) || lookup(0, local.sin_addr.s_addr) ||
         lookup(local.sin_port, 0));
  return true;
}

// Tells a peer that stopped in the middle of a request from one that is merely idle; AnswerLeaving
// answers only the former on a kept connection.
bool RequestLoop::HoldsPartialRequest() const {
  const HttpRequest* last = pending_.Back();
  return !pending_input_.head.empty() || (last != nullptr && !IsComplete(last));
}

// The first call reads nothing, since the caller already put head_length bytes into the buffer. It
// sets no deadline either, so the wait for the rest of a cut-off head is timed from the second
// call.
int RequestLoop::Receive(bool first, std::size_t head_length) {
  if (first) return static_cast<int>(head_length);
  if (live_ != nullptr) return ReceiveLive();
  const int capacity = static_cast<int>(head_capacity_);
  if (IsComplete(pending_.Front())) return socket_.Read(head_, capacity, 1, 0);
  if (site_.keepalive_timeout == 0) return -2;
  // The deadline is set once per head and once per body, so that a client
  // cannot stretch it by sending a byte now and then.
  const HttpRequest* last = pending_.Back();
  const bool body = last != nullptr && !IsComplete(last) && last->body != nullptr;
  const Awaiting now_awaiting = body ? Awaiting::kBody : Awaiting::kHead;
  const auto now = std::chrono::steady_clock::now();
  if (awaiting_ != now_awaiting) {
    awaiting_ = now_awaiting;
    auto allowed = std::chrono::milliseconds(int64_t{site_.keepalive_timeout} * 1000);
    // With a keepalive_timeout of 10 and a content_length of 81920, the body gets 10 s + 81920 /
    // 8192 s = 20 s. The 64-bit product keeps large lengths from overflowing.
    if (body) allowed += std::chrono::milliseconds(int64_t{last->content_length} * 1000 / kMinimumBodyRate);
    deadline_ = now + allowed;
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now).count();
  if (left <= 0) return -2;
  const int64_t poll_ms = 1000 / kPollsPerSecond;
  // Rounded up so that a short remainder still waits: 600 ms left gives (600 + 249) / 250 = 3
  // polls. The cap keeps a long deadline within 16 bits; the next call waits for what is left.
  const auto polls = static_cast<uint16_t>(std::min<int64_t>((left + poll_ms - 1) / poll_ms, 0xFFFF));
  return socket_.Read(head_, capacity, polls, 0);
}

void RequestLoop::Run(std::size_t head_length) {
  // A restart or shutdown of the instance waits for running connections.
  const std::shared_lock<std::shared_mutex> instance_hold(site_.host().StartupLock());
  if (!FindForwardTarget()) return;
  // A plain connection's keep-alive waits need no poll before each read.
  if (socket_.Kind() == 0) (void)socket_.ReceiveInSlices();
  const uint16_t send_seconds = site_.keepalive_timeout != 0 ? site_.keepalive_timeout : kSendTimeoutWithoutKeepAlive;
  // Without the time-out a peer that never reads holds its worker for good.
  if (!socket_.SetSendTimeout(send_seconds * 1000)) return;

  // Stays kParser unless a step fails, and only then does AnswerLeaving run: a broken connection
  // gets no further bytes.
  Exit exit = Exit::kParser;
  int received = 0;
  bool pass_sent_continue = false;
  for (bool first = true;; first = false) {
    received = Receive(first, head_length);
    if (received == -1) {
      exit = Exit::kBroken;
      break;
    }
    // A time-out goes to the parser too, so that it can judge what is still unfinished. After a
    // close by the peer or a live wait without data, state_ keeps its earlier value.
    if (received > 0 || received == -2) {
      state_ = ParseRequest(site_.request_site(), head_, received, pending_, main_database_.get(), identity_, &socket_,
                            pending_input_, keep_alive_);
      if (state_ == kParseConnectionFailed) {
        exit = Exit::kBroken;
        break;
      }
    }
    bool written = true;
    if (HttpRequest* front = pending_.Front();
        front != nullptr && (front->protocol_flags & kProtocolExpectContinue) != 0 && !IsComplete(front)) {
      // Flushed at once, because the client may hold the body back until it has this answer.
      written = Put(100, front) && output_.Flush();
      pass_sent_continue = true;
    } else {
      pass_sent_continue = false;
    }
    if (written && IsComplete(pending_.Front())) {
      // Not in a pass that asked for the body with 100.
      if (pass_sent_continue) {
        pass_sent_continue = false;
      } else {
        auth_.PreAuthenticate(*pending_.Front());
      }
      // Counts the whole batch as one, however many requests it answers, and drops back at the end
      // of this block, before the flush.
      const AnsweringCount answering(site_.answering_requests());
      while (written && IsComplete(pending_.Front())) {
        std::unique_ptr<HttpRequest> request = pending_.TakeFront();
        site_.totals.requests.fetch_add(1, std::memory_order_relaxed);
        written = Answer(*request);
      }
      auth_.EndPass();
      // The next head's deadline starts once these are answered.
      awaiting_ = Awaiting::kNothing;
    }
    if (written) written = output_.Flush();
    // A live connection keeps its caller from pass to pass.
    if (state_ != kParseMore && live_ == nullptr) identity_.Reset();
    // The query connections last for one pass; the main and archive connections stay open for the
    // next one.
    query_database_.reset();
    action_query_.reset();
    if (!written) {
      exit = Exit::kBroken;
      break;
    }
    if (live_ != nullptr) {
      // A live connection skips the keep-alive test below, so it ends here: when the peer closed
      // or when a push fails. A wait that merely ran out goes on to push.
      if (received == 0 || !PushLive()) {
        exit = Exit::kBroken;
        break;
      }
      continue;
    }
    const bool go_on = state_ == kParseMore || (state_ == kParseKeepAlive && keep_alive_ != 0);
    // A close by the peer ends the loop even when the parser wants more. A time-out does not by
    // itself: the parser has seen it, and state_ decides.
    if (!go_on || (received <= 0 && received != -2)) break;
  }

  if (exit == Exit::kParser) AnswerLeaving();
  if (live_ != nullptr) EndLive();
  pending_input_ = PendingInput();
  identity_.Reset();
}

void RequestLoop::AnswerLeaving() {
  int status = 0;
  // A head or body cut off by its deadline is answered even on a
  // connection that was kept alive; an idle one closes silently.
  if (state_ == kParseNothingComplete && (keep_alive_ == 0 || HoldsPartialRequest())) status = 408;
  if (state_ == kParseHeadTooLong) status = 414;
  if (status == 0) return;
  // Cleared before Put, which passes it on as the keep-alive choice for the head.
  keep_alive_ = 0;
  if (Put(status, nullptr)) (void)output_.Flush();  // a peer that left needs no answer
}

bool RequestLoop::Put(int status, HttpRequest* request) {
  return output_.PutHead(status, request, keep_alive_ != 0, &site_, true);
}

// One lost connection takes its whole group along: if query_database_ is lost, the main and
// archive ones go too, while the action group stays. A null member does not count as lost.
void RequestLoop::DropDatabasesWhenLost() {
  const auto lost = [](const auto& database) { return database != nullptr && !database->IsConnected(); };
  if (lost(main_database_) || lost(archive_database_) || lost(query_database_)) {
    main_database_.reset();
    archive_database_.reset();
    query_database_.reset();
  }
  if (lost(action_main_) || lost(action_archive_) || lost(action_query_)) {
    action_main_.reset();
    action_archive_.reset();
    action_query_.reset();
  }
}

bool RequestLoop::NotImplemented(HttpRequest& request) {
  request.status_override = 501;
  return Put(501, &request);
}

bool RequestLoop::Answer(HttpRequest& request) {
  // The body is viewed by its length, so it needs no terminator and one shorter than the prefix
  // simply does not match. The kind must be set before the gate steps below.
  if (!identity_.HasUser() && (request.method_flags & kMethodPost) != 0 &&
      (request.protocol_flags & kProtocolActionsRequest) != 0 && request.body != nullptr &&
      std::string_view(request.body.get(), static_cast<std::size_t>(request.content_length))
          .starts_with(kBasicAuthBody)) {
    request.SetLoginKind(kAuthKindBasic);
  }
  DropDatabasesWhenLost();
  if (request.cookies_ignored != 0 && !cookies_reported_) {
    cookies_reported_ = true;
    (void)site_.host().Log().LogText(kMsgCookiesIgnored, std::to_string(request.cookies_ignored).c_str());
  }

  const bool http11 = (request.protocol_flags & kProtocolHttp11) != 0;
  if ((request.protocol_flags & (kProtocolMalformed | kProtocolNotImplemented)) != 0 ||
      (http11 && (request.target_flags & kTargetHost) == 0)) {
    return Put(0, &request);
  }

  const ServerSettings* settings = site_.host().Settings();
  // Comes before the serving check and the gate, so a forwarded address redirects even while the
  // site is paused.
  if (forward_) {
    std::string& location = request.redirect_target;
    if (!forward_->empty()) {
      location = *forward_;
    } else {
      const char* host = request.Header("host");
      // Only a plain host[:port] is written into the address.
      if (host == nullptr || !IsValidHostValue(host)) return Put(400, &request);
      location = "https://";
      location += HostWithoutPort(host != nullptr ? std::string_view(host) : std::string_view());
      const uint16_t sport = settings != nullptr ? settings->sport : 443;
      if (sport != 443) {
        location += ':';
        location += std::to_string(sport);
      }
      location += '/';
    }
    location += request.raw_path;
    if (!request.raw_query.empty()) {
      location += '?';
      location += request.raw_query;
    }
    return Put(301, &request);
  }

  if (!site_.host().IsServing() || (site_.Flags() & kSitePaused) != 0 || site_.template_pages() == nullptr) {
    keep_alive_ = 0;
    if (site_.template_pages() == nullptr) return Put(503, &request);
    int last_send = 0;
    return site_.template_pages()->SendUnavailablePage(socket_, request, output_.buffer(), cursor_, last_send, false,
                                                       &site_);
  }

  if (site_.host().ReadyDefinitions() != nullptr) {
    if ((request.method_flags & kMethodOptions) != 0) return Put(204, &request);
    if ((request.client_flags & kClientServerInfo) != 0) return AnswerServerInfo(request);
    if ((request.target_flags & kTargetRegister) != 0) {
      // A link without a well-formed id is refused before any look-up.
      std::string_view id;
      if (!ReadRegistrationId(request.raw_query, id)) return Put(400, &request);
      const LinkStep link = AnswerRegistrationLink(request, id);
      // A re-targeted request falls through and passes the gate like any other, now with the page
      // as its target.
      if (link != LinkStep::kRetargeted) return link == LinkStep::kAnswered;
    }
    // The client authenticates itself: the token endpoint is before the gate.
    if ((request.endpoint_flags & kEndpointOauthToken) != 0) {
      const AuthFront::Step guard = auth_.GuardTokenEndpoint(request, keep_alive_ != 0);
      if (guard != AuthFront::Step::kGoOn) return guard == AuthFront::Step::kAnswered;
      return AnswerTokenEndpoint(site_, output_, request, keep_alive_ != 0);
    }
  }

  AuthFront::Step step = auth_.BeforeGate(request, keep_alive_ != 0);
  if (step == AuthFront::Step::kGoOn) {
    // Only for a request that BeforeGate left unanswered, and before Gate, so that Gate sees the
    // binding.
    auth_.BindZoneUser(request);
    step = auth_.Gate(request, keep_alive_ != 0);
  }
  if (step != AuthFront::Step::kGoOn) return step == AuthFront::Step::kAnswered;
  return Route(request);
}

// The order decides, since a request can carry several flags: service calls, actions,
// authorization, uploads and stored files are taken out before the general file answer.
bool RequestLoop::Route(HttpRequest& request) {
  const uint8_t method = request.method_flags;
  if ((request.protocol_flags & kProtocolActionsRequest) != 0) {
    site_.totals.xmlrequests.fetch_add(1, std::memory_order_relaxed);
  }
  if (request.api_path != nullptr) return AnswerServiceCall(request);
  if ((method & kMethodPost) != 0 && (request.protocol_flags & kProtocolActionsRequest) != 0) {
    return AnswerActionsRequest(request);
  }
  if ((request.endpoint_flags & kEndpointOauthAuthorize) != 0) {
    return AnswerAuthorizationEndpoint(site_, output_, request, identity_, keep_alive_ != 0);
  }
  if ((request.protocol_flags & kProtocolUpload) != 0) {
    const UploadAnswer answer = site_.AnswerReceivedUpload(request, identity_, main_database_);
    request.reply_type = "text/html; charset=utf-8";
    // Type and length must be set before Put writes the head; the page follows as a separate
    // write.
    request.reply_length = answer.page.size();
    return Put(answer.status, &request) && output_.Put(answer.page);
  }
  if ((request.target_flags & kTargetOutFile) != 0) return AnswerOutFile(request);
  const bool file_answer =
      (method & (kMethodGet | kMethodHead)) != 0 ||
      ((method & kMethodPost) != 0 && (request.target_flags & (kTargetScriptPage | kTargetRegister)) != 0);
  if (file_answer && (method & kMethodDelete) == 0) {
    if ((request.target_flags & kTargetRoles) != 0) {
      const std::size_t mark = request.path.find(u"[OROLES]");
      if (mark != std::u16string::npos) {
        const uint16_t role = identity_.SelectRole(QString::fromStdU16String(request.role_folder));
        char folder[16];
        // Role 42 gives "R0000042", and the largest 16-bit role "R0065535": eight characters, as
        // many as the mark they replace.
        std::snprintf(folder, sizeof folder, "R%.7hu", role);
        request.path.replace(mark, 8, std::u16string(folder, folder + std::strlen(folder)));
      }
    }
    // Checked after the replacement, so that the path tested is the path served.
    if (!NSquemot::IsPathWithinRootW(request.path.c_str())) return Put(403, &request);
    site_.totals.frequests.fetch_add(1, std::memory_order_relaxed);
    return site_.ServeFile(output_, request, identity_, keep_alive_ != 0, main_database_);
  }
  if ((method & kMethodLive) != 0) return AnswerLive(request);
  if (request.path.empty() && request.raw_path.empty()) return Put(400, &request);
  return Put((method & kMethodPost) != 0 ? 400 : 403, &request);
}

// The loop object lives for this call only, and its destruction frees what the connection still
// holds. Both buffers stay the caller's and must outlast the call.
void WebServer::HandleConnection(NSquemot::Socket& socket, char* head, std::size_t head_capacity,
                                 std::size_t head_length, char* response, std::size_t response_capacity,
                                 const char* /*host*/) {
  RequestLoop loop(*this, socket, head, head_capacity, response, response_capacity);
  loop.Run(head_length);
}

}  // namespace vantorel
