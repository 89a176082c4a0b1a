/*
 * Sends an HTTP/1.1 request and puts the answer into the caller's message, following redirects and
 * repeating a failed exchange within an allowance of attempts. A pass of the loop in Run splits
 * the current URL, builds the head, gets a connection (still held, pooled or new), opens it if
 * closed, writes and reads. One deadline object serves the passes together, so redirects and
 * retries spend the same timeout. A failure appends its text to the message body and drops the
 * connection; the pool gets a connection back after its answer was read to the end.
 */
#include "server_core/net/perform_http_request.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "foundation/text/ascii.h"
#include "server_core/net/http_answer_reader.h"
#include "server_core/net/http_client_connection.h"
#include "server_core/net/resolve_host_address.h"

namespace vantorel {
namespace {

constexpr std::string_view kUserAgentName = "vantorel";
constexpr std::string_view kUserAgentVersion = "2.08.01.27";
// A host of this many bytes or more is refused.
constexpr std::size_t kHostBufferSize = 512;

// A lookup that runs out of time puts "DNS " in front of this text.
constexpr const char* kTimeoutText = "Timeout reached on request to ";

// The parts of a request URL.
struct RequestUrl {
  // The defaults stand for a URL without a scheme: "h.example/a" goes over TLS to port 443.
  bool tls = true;
  // Points into the text that was split, so that text must outlive the parts.
  std::string_view host;
  uint16_t port = 443;
  std::string_view path = "/";
  std::size_t host_end = 0;  // the host key is the URL up to here
  bool explicit_port = false;
  // Stays npos when the URL has no slash after its host; the path is then the literal "/" and no
  // part of the URL.
  std::size_t path_start = std::string_view::npos;
};

// The prefix must be given in lower case, since only the text is folded.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (NSquemot::ToLowerAscii(text[i]) != prefix[i]) return false;
  }
  return true;
}

bool EqualNoCase(std::string_view left, std::string_view right) {
  // The sizes are compared first because std::equal takes no end for the right side and would read
  // past a shorter one.
  return left.size() == right.size() && std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) {
           return NSquemot::ToLowerAscii(a) == NSquemot::ToLowerAscii(b);
         });
}

// False for a URL that names no usable host or port.
bool SplitRequestUrl(std::string_view url, RequestUrl& parts) {
  std::size_t host_start = 0;
  if (StartsWithNoCase(url, "https://")) {
    host_start = 8;
  } else if (StartsWithNoCase(url, "http://")) {
    host_start = 7;
    parts.tls = false;
    parts.port = 80;
  }
  std::size_t host_end = url.find_first_of("/:", host_start);
  if (host_end == std::string_view::npos) host_end = url.size();
  parts.host = url.substr(host_start, host_end - host_start);
  parts.host_end = host_end;
  if (parts.host.empty() || parts.host.size() >= kHostBufferSize) return false;
  std::size_t after_host = host_end;
  if (host_end < url.size() && url[host_end] == ':') {
    const char* digits = url.data() + host_end + 1;
    uint16_t port = 0;
    // Parsing into 16 bits makes from_chars itself refuse 70000 as out of range, and an empty port
    // fails for want of digits. Port 0 has to be refused by hand.
    const auto [end, error] = std::from_chars(digits, url.data() + url.size(), port);
    if (error != std::errc() || end == digits || port == 0) return false;
    parts.port = port;
    parts.explicit_port = true;
    after_host = static_cast<std::size_t>(end - url.data());
  }
  parts.path_start = url.find('/', after_host);
  parts.path = parts.path_start == std::string_view::npos ? std::string_view("/") : url.substr(parts.path_start);
  return true;
}

bool HoldsForbiddenByte(std::string_view text) {
  // The explicit length 3 keeps the NUL in the set. A CR or LF inside a value would end its header
  // line early and start another.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string_view HeaderLineName(std::string_view line) {
  // A line without a colon counts as a name in full, because substr takes npos as "to the end".
  std::string_view name = line.substr(0, line.find(':'));
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  return name;
}

// Owner headers that describe the owner's own connection or credentials:
// never sent on to another server.
bool IsUnforwardedHeader(std::string_view name) {
  // Host, Connection and Keep-Alive are written by BuildRequestHead itself, and Content-Length
  // when there is a body, so a forwarded copy would contradict them. Cookies have their own path,
  // governed by kMessageExchangeCookies.
  static constexpr std::string_view kNames[] = {"authorization",     "cookie",     "host",       "content-length",
                                                "transfer-encoding", "connection", "keep-alive", "upgrade"};
  for (const std::string_view unforwarded : kNames) {
    if (EqualNoCase(name, unforwarded)) return true;
  }
  return StartsWithNoCase(name, "proxy-");
}

// Cookies of these names are left out when the owner's cookies are passed on.
bool IsOwnCookieName(std::string_view name) {
  return EqualNoCase(name, "csession") || EqualNoCase(name, "rauth") || EqualNoCase(name, "cauth");
}

// Takes the address in network order, as in_addr holds it; the result goes into the trace and
// error texts.
std::string DottedAddress(uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr value{};
  value.s_addr = address;
  if (inet_ntop(AF_INET, &value, text, sizeof text) == nullptr) return "0.0.0.0";
  return text;
}

// Builds the request head; false when it holds a forbidden byte (`refused`)
// or does not fit its buffer.
bool BuildRequestHead(const HttpRequestParams& params, const HttpClientMessage& message, const RequestUrl& url,
                      bool cross_origin, std::string& head, bool& refused) {
  refused = false;
  // A method that is given wins. Otherwise the body pointer decides, not the length: a non-null
  // body of length 0 is sent as POST with "Content-Length: 0".
  const char* method = params.method != nullptr && *params.method != '\0' ? params.method
                       : params.body != nullptr                           ? "POST"
                                                                          : "GET";
  head.clear();
  head.append(method).append(" ").append(url.path).append(" HTTP/1.1\r\nHost: ").append(url.host);
  // A port other than the scheme's own belongs to the Host line (RFC 7230
  // 5.4): servers build their own URLs from it, and without the port they
  // point at another server.
  if (url.explicit_port && url.port != (url.tls ? 443 : 80)) head.append(":").append(std::to_string(url.port));
  head.append("\r\nUser-Agent: ").append(kUserAgentName).append("/").append(kUserAgentVersion);
  head.append(
      "\r\nAccept: */*\r\nAccept-Encoding: deflate, gzip\r\nConnection: Keep-Alive\r\nKeep-Alive: timeout=1800\r\n");
  // A forbidden byte is only marked here and building goes on; Run sees the false answer before it
  // takes a connection, so such a head is never sent.
  if (HoldsForbiddenByte(method) || HoldsForbiddenByte(url.path) || HoldsForbiddenByte(url.host)) refused = true;
  // What belongs to the owner never follows a redirect to another origin.
  if (message.owner != nullptr && !cross_origin) {
    if (params.send_owner_headers) {
      for (const auto& [name, value] : message.owner->ReceivedHeaders()) {
        if (IsUnforwardedHeader(name)) continue;
        if (HoldsForbiddenByte(name) || HoldsForbiddenByte(value)) refused = true;
        head.append(name).append(": ").append(value).append("\r\n");
      }
    }
    if ((message.flags & kMessageExchangeCookies) != 0) {
      // The Cookie line opens with the first cookie that is passed on, giving "Cookie: a=1; b=2".
      // When none is, no line is written and no line end either.
      bool first = true;
      for (const auto& [name, value] : message.owner->ReceivedCookies()) {
        if (IsOwnCookieName(name)) continue;
        if (HoldsForbiddenByte(name) || HoldsForbiddenByte(value)) refused = true;
        head.append(first ? "Cookie: " : "; ").append(name).append("=").append(value);
        first = false;
      }
      if (!first) head.append("\r\n");
    }
  }
  if (params.extra_headers != nullptr) {
    for (const std::string& line : *params.extra_headers) {
      // The caller's own Authorization line also stays with the first origin. HeaderLineName trims
      // blanks before the colon, so "Authorization : x" is caught too.
      if (cross_origin && EqualNoCase(HeaderLineName(line), "authorization")) continue;
      if (HoldsForbiddenByte(line)) refused = true;
      head.append(line).append("\r\n");
    }
  }
  if (params.body != nullptr) {
    // The length comes from the caller and not from a terminator, so a body may hold NUL bytes.
    head.append("Content-Length: ").append(std::to_string(params.body_length)).append("\r\n");
    const char* type = params.body_type != nullptr ? params.body_type : "text/xml";
    if (HoldsForbiddenByte(type)) refused = true;
    head.append("Content-Type: ").append(type).append("\r\n");
  }
  head.append("\r\n");
  // A head that is merely too long answers false with `refused` still false, which Run reports as
  // an invalid URL and not as an invalid header line.
  return !refused && head.size() <= kHttpHeadBufferSize;
}

// One request's state across its attempts.
class RequestRun {
 public:
  // Replaces zero or null settings by their defaults and caps the size limit at 2^63 - 1, the
  // largest signed 64-bit length. Message and params are kept by reference and must outlive the
  // run.
  RequestRun(HttpClientMessage& message, const HttpRequestParams& params)
      : message_(message),
        params_(params),
        deadline_(params.timeout_ms != 0 ? params.timeout_ms : kDefaultHttpTimeout),
        size_limit_(params.size_limit != 0 ? std::min<uint64_t>(params.size_limit, UINT64_MAX / 2)
                                           : kDefaultHttpSizeLimit),
        lookup_(params.lookup != nullptr ? *params.lookup : SystemHostNameLookup()) {}

  // Meant for one call per object: the counters, the retry mark and the redirect state are not set
  // back.
  bool Run();

 private:
  // Answers false in every case, so callers can return its result directly. The text is added
  // behind whatever the message body already holds.
  bool Fail(const char* text, std::string_view subject) {
    message_.body.AppendCopy(text);
    if (!subject.empty()) message_.body.AppendCopy(subject.data(), static_cast<int64_t>(subject.size()));
    connection_.reset();  // never parked after a failure
    return false;
  }
  // Once the deadline is spent the failure is reported as a timeout, whatever step it surfaced in.
  bool FailOrTimeout(const char* text, std::string_view subject) {
    return Fail(deadline_.Spent() ? kTimeoutText : text, subject);
  }
  bool FailAnswer(AnswerResult result);
  // Connects the held connection when it is closed.
  bool Connect(const RequestUrl& url);
  // False (with the text) when the destination check refuses `address`.
  bool CheckDestination(uint32_t address, std::string_view host) {
    if (params_.destination == nullptr || params_.destination->Allows(address)) return true;
    return Fail("Refused request to a local address of host ", host);
  }
  // Moves on to the next attempt; false (with the text) past the allowance.
  bool NextAttempt() {
    // The first pass is not counted. With an allowance of 3, three more passes may follow it and
    // the fourth call fails.
    ++attempts_;
    if (attempts_ > allowance_) return Fail("Too many redirects in ", params_.url);
    return true;
  }
  // Called before a retry so that the retry does not use up one of the redirects, as long as
  // kMostHttpAttempts is not reached.
  void RaiseAllowance() { allowance_ = std::min(allowance_ + 1, kMostHttpAttempts); }

  HttpClientMessage& message_;
  const HttpRequestParams& params_;
  HttpDeadline deadline_;
  uint64_t size_limit_;
  HostNameLookup& lookup_;
  // Network order; 0 leaves the choice of the local address to the system.
  uint32_t source_ = 0;
  uint32_t attempts_ = 0;
  uint32_t allowance_ = kHttpRedirectAllowance;
  // Shared by the retry after a failed read and the one after status 400, so a run makes one of
  // them at most.
  bool retried_ = false;
  // While set, the next pass takes its URL from redirect_url_. A retry in between leaves it set
  // and so repeats the redirect's target.
  bool redirect_pending_ = false;
  // Never cleared again: a redirect that leads back to the first origin does not bring the owner's
  // headers back.
  bool cross_origin_ = false;
  std::string redirect_url_;
  // Held across passes, so a redirect or retry uses the same object; null before the first pass
  // and after a failure.
  std::unique_ptr<HttpClientConnection> connection_;
};

// Expects a result other than kOk. Only a failed read is checked against the deadline, since the
// other results already name their cause.
bool RequestRun::FailAnswer(AnswerResult result) {
  switch (result) {
    case AnswerResult::kTimedOut:
      return Fail(kTimeoutText, params_.url);
    case AnswerResult::kReadFailed:
      return FailOrTimeout("Unable to read from ", params_.url);
    case AnswerResult::kBadChunk:
      return Fail("Bad chunk in response from ", params_.url);
    case AnswerResult::kTooLarge:
      return Fail("Response exceed size limit from ", params_.url);
    case AnswerResult::kUndecodable:
      return Fail("Unable to decompress ", params_.url);
    case AnswerResult::kRefusedValue:
      return Fail("Invalid header value in response from ", params_.url);
    case AnswerResult::kBadResponse:
    case AnswerResult::kOk:
      break;
  }
  return Fail("Bad response from ", params_.url);
}

bool RequestRun::Connect(const RequestUrl& url) {
  HttpClientConnection& connection = *connection_;
  // A parked connection may have been opened by a request without the check.
  if (connection.IsOpen()) return CheckDestination(connection.PeerAddress().sin_addr.s_addr, url.host);
  // The host is a view without a terminator, while the lookup needs a C string.
  const std::string host(url.host);
  // Run clears the stored address after a redirect or a status 400, which forces a new lookup
  // here.
  if (!connection.HasPeerAddress() || connection.PeerAddress().sin_addr.s_addr == 0) {
    const uint32_t address = ResolveHostAddress(host.c_str(), params_.name_cache, deadline_.RemainingMs(), lookup_);
    // The deadline counts even when an address was found, because no time would be left to
    // connect.
    if (address == 0 || deadline_.Spent()) {
      if (deadline_.Spent()) return Fail((std::string("DNS ") + kTimeoutText).c_str(), host);
      return Fail("Unable to resolve target address ", host);
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(url.port);
    peer.sin_addr.s_addr = address;
    connection.SetPeerAddress(peer);
  }
  // Must stand before the connect, so that a refused address is never contacted.
  if (!CheckDestination(connection.PeerAddress().sin_addr.s_addr, host)) return false;
  // Binding has to come before connecting, which would otherwise fix a local address chosen by the
  // system.
  if (source_ != 0 && !connection.BindSource(source_)) {
    return Fail("Unable to bind to ", DottedAddress(source_));
  }
  if (!connection.ConnectStored(deadline_.Polls())) return FailOrTimeout("Unable to connect to ", params_.url);
  if (url.tls) {
    if (connection.ServerName().empty()) connection.SetServerName(host);
    // Grants at least one poll even when the deadline leaves none.
    if (!connection.HandShake(std::max<int>(deadline_.Polls(), 1)))
      return FailOrTimeout("Unable to handshake with ", params_.url);
    connection.set_flag(kConnectionUsedTls);
  } else {
    connection.clear_flag(kConnectionUsedTls);
  }
  return true;
}

// Makes one attempt per pass: `continue` starts the next after NextAttempt has agreed, and a
// return ends the run. The answer is false for a failure and also for a complete answer whose
// status is not the expected one.
bool RequestRun::Run() {
  if (params_.url == nullptr || *params_.url == '\0') return Fail("Empty URL parameter", {});
  if (params_.source_address != nullptr && *params_.source_address != '\0') {
    // Resolved once before the loop, so the attempts share one source address and a bad one fails
    // before anything is sent.
    source_ = ResolveHostAddress(params_.source_address, params_.name_cache, deadline_.RemainingMs(), lookup_);
    if (deadline_.Spent()) return Fail((std::string("DNS ") + kTimeoutText).c_str(), params_.source_address);
    if (source_ == 0) return Fail("Unable to resolve source address ", params_.source_address);
  }
  bool result = true;
  std::string head;
  for (;;) {
    // The parts in `url` and the host key point into this text. redirect_url_ must therefore stay
    // unchanged until their last use in the pass, which includes the Release at the end.
    const std::string_view current =
        redirect_pending_ ? std::string_view(redirect_url_) : std::string_view(params_.url);
    RequestUrl url;
    // Failure texts name the URL the caller gave, even when a redirect's target is at fault.
    if (!SplitRequestUrl(current, url)) return Fail("Invalid URL ", params_.url);
    const std::string_view host_key = current.substr(0, url.host_end);

    bool refused = false;
    // Built anew on each pass, since a redirect changes path and host and may bar the owner's
    // headers.
    if (!BuildRequestHead(params_, message_, url, cross_origin_, head, refused)) {
      return Fail(refused ? "Invalid header line in request to " : "Invalid URL ", params_.url);
    }

    // After a redirect or retry the connection is still held, closed, and the pool is not asked
    // again.
    if (!connection_) {
      if (params_.pool != nullptr) {
        connection_ = params_.pool->Acquire(host_key, url.port, source_, params_.certificate_file, params_.key_file);
        // One the server closed or wrote to while it was parked is
        // connected anew.
        if (connection_ && connection_->LooksStale()) (void)connection_->CloseForReuse();
      }
      if (!connection_) {
        connection_ =
            std::make_unique<HttpClientConnection>(params_.pool, url.port, params_.certificate_file, params_.key_file);
      }
      if ((connection_->flags() & kConnectionCertificateUnreadable) != 0) {
        return Fail("Unable to stat public key file ", params_.certificate_file);
      }
      if ((connection_->flags() & kConnectionNoContext) != 0) {
        const std::string files = std::string(params_.certificate_file != nullptr ? params_.certificate_file : "") +
                                  " or " + (params_.key_file != nullptr ? params_.key_file : "");
        return Fail("Unable to read certificate ", files);
      }
    }
    // A held connection may come from a redirect that named another port.
    connection_->set_port(url.port);
    // Has to be read before Connect, which opens the connection and would hide the difference.
    const bool connected_now = !connection_->IsOpen();
    if (!Connect(url)) return false;

    if (params_.trace != nullptr) {
      // Read after Connect, because an unbound socket gets its local address by connecting. The
      // trace is overwritten on each attempt and ends up showing the last one.
      const uint32_t local = source_ != 0 ? source_ : connection_->LocalIPv4();
      *params_.trace =
          DottedAddress(local) + " => " + DottedAddress(connection_->PeerAddress().sin_addr.s_addr) + "\n" + head;
      if (params_.body != nullptr) params_.trace->append(params_.body, params_.body_length);
    }
    if (!url.tls) {
      // The lower bound of 1 keeps the limit above zero when the deadline is already spent.
      connection_->LimitSends(static_cast<int>(std::max<uint32_t>(deadline_.RemainingMs(), 1)), connected_now);
    }
    // Anything short of a full write is a failure. Head and body go out separately, and an empty
    // body causes no write.
    if (connection_->Write(head.data(), static_cast<int>(head.size())) != static_cast<int>(head.size()) ||
        (params_.body != nullptr && params_.body_length > 0 &&
         connection_->Write(params_.body, static_cast<int>(params_.body_length)) !=
             static_cast<int>(params_.body_length))) {
      return FailOrTimeout("Unable to write to ", params_.url);
    }

    // A new reader for each attempt, so nothing read from a closed connection carries over; the
    // same reader then serves both head and body.
    HttpAnswerReader reader(*connection_, deadline_);
    uint16_t status = 0;
    bool stale = false;
    // Skips interim answers: a head with status 100 is dropped and the next one read, until
    // another status arrives.
    for (;;) {
      message_.flags = static_cast<uint8_t>(message_.flags & ~kMessageHeadNotStarted);
      const AnswerResult read = reader.ReadHead();
      // A malformed head ends the run at once, while a failed read with time left may be retried.
      if (read == AnswerResult::kBadResponse) return Fail("Bad response from ", params_.url);
      if (read != AnswerResult::kOk) {
        if (read == AnswerResult::kTimedOut || deadline_.Spent()) return Fail(kTimeoutText, params_.url);
        if (retried_) return Fail("Unable to read from ", params_.url);
        stale = true;
        break;
      }
      // The status is needed before the head is parsed: it tells ParseAnswerHead whether this is a
      // redirect, and a 400 that is retried is not parsed at all.
      const std::optional<uint16_t> read_status = PeekAnswerStatus(reader.Head());
      if (!read_status) return Fail("Bad response from ", params_.url);
      status = *read_status;
      message_.status = status;
      if (status != 100) break;
      reader.DropHead();
    }
    if (stale) {
      // A parked connection the server dropped: once more, connected anew.
      retried_ = true;
      (void)connection_->CloseForReuse();
      RaiseAllowance();
      if (!NextAttempt()) return false;
      continue;
    }

    const bool is_redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (is_redirect) {
      // Only the first redirect copies the URL; on later ones redirect_url_ already holds the URL
      // just asked for.
      if (!redirect_pending_) {
        redirect_url_.assign(current);
        if (url.path_start == std::string_view::npos) redirect_url_.push_back('/');
        redirect_pending_ = true;
      }
    } else if (status == 400 && !retried_) {
      // The host may have moved: resolve it anew and send once more.
      retried_ = true;
      (void)connection_->CloseForReuse();
      // Both places must forget the address. Connect would reuse the one in the connection, and a
      // new lookup could find the old one in the cache.
      connection_->ClearPeerAddress();
      if (params_.name_cache != nullptr) params_.name_cache->RemoveHostAddress(url.host);
      RaiseAllowance();
      if (!NextAttempt()) return false;
      continue;
    } else {
      // An unexpected status does not stop the run: the body is still read and the connection may
      // still be parked, but the answer is false. An expected status of 0 accepts whatever comes.
      if (params_.expected_status != 0) result = status == params_.expected_status;
      redirect_pending_ = false;
    }

    AnswerFacts facts;
    const AnswerResult parsed = ParseAnswerHead(reader.Head(), redirect_pending_, message_, facts);
    if (parsed != AnswerResult::kOk) return FailAnswer(parsed);

    if (redirect_pending_) {
      if (facts.has_location) {
        RequestUrl from;
        (void)SplitRequestUrl(redirect_url_, from);
        std::string target;
        if (!facts.location.empty() && facts.location.front() == '/') {
          const std::size_t path_start = redirect_url_.find('/', from.host_end);
          target = redirect_url_.substr(0, path_start) + facts.location;
        } else {
          target = facts.location;
        }
        if (target.size() >= kRedirectBufferSize) return Fail("Bad response from ", params_.url);
        RequestUrl to;
        if (!SplitRequestUrl(target, to)) return Fail("Invalid URL ", params_.url);
        // A request that began over TLS is not continued in plain text, even when it carries no
        // credentials.
        if (from.tls && !to.tls) return Fail("Refused redirect from https to http in ", params_.url);
        // Credentials and the owner's headers stay with the first origin.
        if (from.tls != to.tls || from.port != to.port || !EqualNoCase(from.host, to.host)) cross_origin_ = true;
        // Comes after the origin check because `from` points into the old text.
        redirect_url_ = std::move(target);
      }
      // The redirect's body is left unread: the connection starts afresh.
      (void)connection_->CloseForReuse();
      // The next pass must look up the target's host, not connect to the address of the previous
      // one.
      connection_->ClearPeerAddress();
      if (!NextAttempt()) return false;
      continue;
    }

    // Set before the body is read, so it stays set when reading the body fails.
    message_.flags = static_cast<uint8_t>(message_.flags | kMessageHeadComplete);
    const AnswerResult body = reader.ReadBody(facts, message_.body, size_limit_);
    if (body != AnswerResult::kOk) return FailAnswer(body);

    // Parking waits until the body is read to its end; leftover bytes would be taken for the start
    // of the next answer. Without a positive keep-alive the connection is dropped below.
    if (params_.pool != nullptr && facts.keep_alive > 0) {
      connection_->set_keep_alive(facts.keep_alive);
      params_.pool->Release(host_key, std::move(connection_));
    }
    connection_.reset();
    return result;
  }
}

}  // namespace

bool PerformHttpRequest(HttpClientMessage& message, const HttpRequestParams& params) {
  RequestRun run(message, params);
  return run.Run();
}

// The params are a copy, so setting pool and cache here leaves the caller's own untouched.
bool SendHttpRequest(HttpClientMessage& message, HttpRequestParams params, bool use_pool, bool use_name_cache) {
  // The same process-wide object serves as pool and as name cache, but either can be used without
  // the other. Without the pool the connection ends with the request.
  params.pool = use_pool ? &ProcessHttpClientPool() : nullptr;
  params.name_cache = use_name_cache ? &ProcessHttpClientPool() : nullptr;
  return PerformHttpRequest(message, params);
}

}  // namespace vantorel
