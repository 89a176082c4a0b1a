// The answer to an XML actions request: the caller's web session is found,
// made or refused, the request's actions run as the caller, and the reply
// element names the session's status.
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "actions/action_dispatcher.h"
#include "actions/log_entry_action.h"
#include "database/logon/logon_database.h"
#include "database/odbc/db_connect_params.h"
#include "database/server_database.h"
#include "foundation/buffer/buffer.h"
#include "foundation/encoding/base64.h"
#include "foundation/log/message_collector.h"
#include "server_core/process/server_info.h"
#include "server_core/settings/server_settings.h"
#include "users/user_entry.h"
#include "web/request/http_session_request.h"
#include "web/response/answer_compression.h"
#include "web/site/request_loop.h"
#include "web/site/web_server.h"

namespace vantorel {
namespace {

// The request body did not parse as XML (text in the message table).
constexpr uint32_t kMsgRequestNotXml = 1002000;
// The start tag's area; the status text with the attributes it opens takes
// at most kStatusTextMax bytes of it.
constexpr std::size_t kStartTagArea = 256;
constexpr std::size_t kStatusTextMax = 237;

// The status text of the ok forms, the last attribute left open for the
// tail of the start tag; an encrypted session's digest goes last.
std::string OkStatus(const ServerSettings* settings, std::string_view digest) {
  const unsigned lasts = settings != nullptr ? settings->session_last : 30U;
  const std::string_view database =
      DatabaseKindName(settings != nullptr ? settings->main_connection.Dialect() : uint8_t{0});
  std::array<char, kStatusTextMax + 1> text{};
  if (digest.empty()) {
    std::snprintf(text.data(), text.size(), "ok\" lasts=\"%u\" database=\"%.*s", lasts,
                  static_cast<int>(database.size()), database.data());
  } else {
    std::snprintf(text.data(), text.size(), "ok\" lasts=\"%u\" database=\"%.*s\" digest=\"%.*s", lasts,
                  static_cast<int>(database.size()), database.data(), static_cast<int>(digest.size()), digest.data());
  }
  return text.data();
}

// The reply digest of an encrypted session: SHA-256 of the actions' reply,
// encrypted with the session's key, in standard Base64; empty on failure.
std::string ReplyDigest(WebSession& session, std::string_view reply) {
  std::array<uint8_t, kSessionDigestSize> digest{};
  unsigned int length = 0;
  if (EVP_Digest(reply.data(), reply.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return {};
  std::array<uint8_t, kSessionProofSize> encrypted{};
  if (session.Encrypt(digest, encrypted) != static_cast<int>(kSessionProofSize)) return {};
  std::array<char, 72> text{};
  const int64_t written = NSquemot::Base64Encode(encrypted.data(), static_cast<int64_t>(encrypted.size()), text.data(),
                                                 static_cast<int64_t>(text.size()), false, 0);
  return {text.data(), static_cast<std::size_t>(written)};
}

}  // namespace

bool RequestLoop::AnswerActionsRequest(HttpRequest& request) {
  const ServerSettings* settings = site_.host().Settings();
  ActionHost* actions = site_.host().Actions();
  if (actions == nullptr) return Put(503, &request);
  NSquemot::Buffer reply;
  NSquemot::MessageCollector collector(settings != nullptr ? settings->lang : uint8_t{0}, &reply);
  HttpSessionRequest session_request(request, &socket_);
  SocketClientConnection connection(socket_);
  // A session a keep-alive pass left held is looked up again.
  if (identity_.session != nullptr) {
    identity_.session->UnlockRead();
    identity_.session = nullptr;
  }

  const QDomElement root =
      request.request_document != nullptr ? request.request_document->firstChildElement() : QDomElement();
  auto* user = dynamic_cast<UserEntry*>(identity_.user_entry);
  WebSession* session = nullptr;
  std::string status;
  bool ran = false;
  if (root.isNull()) {
    (void)collector.LogText(kMsgRequestNotXml, "");
    status = "no-xml";
  } else if (user == nullptr) {
    // A guest has no user to hold a session: nothing runs, nothing is logged.
    status = "unspecified";
  } else {
    WebSessionTable& sessions = site_.sessions();
    bool verified = false;
    if ((identity_.flags & NSquemot::kContextHasSessionId) != 0) {
      session = sessions.FindSession(user->key(), identity_.session_id);
      identity_.session = session;
      if (session != nullptr && session->encrypted()) {
        verified = session->ProofMatches(session_request.Proof(), session_request.RequestDigest());
      }
    }
    // A login element replaces the session; when making the new one fails
    // the old one is already given back, so the hold is read afresh.
    const bool logged_in = sessions.LoginFromXml(session_request, identity_, &connection);
    session = static_cast<WebSession*>(identity_.session);
    if (logged_in) verified = verified || (session_request.Flags() & kRequestProven) != 0;
    if (session == nullptr) {
      const bool named = (identity_.flags & NSquemot::kContextHasSessionId) != 0 &&
                         (identity_.flags & NSquemot::kContextSessionFromCookie) == 0;
      if (named) {
        status = "terminated";
      } else {
        session = sessions.CreateSession(user->key(), identity_, &connection, &session_request, nullptr);
        if (session == nullptr) return Put(500, &request);
        identity_.session = session;
        identity_.session_id = session->id();
        identity_.flags |= NSquemot::kContextHasSessionId;
        if (session->encrypted()) {
          verified = true;
          identity_.flags |= NSquemot::kContextEncryptedSession;
        }
      }
    }
    if (session != nullptr) {
      if (session->encrypted() && !verified) {
        status = "unverified";
      } else {
        RequestFrame frame(*actions, root, reply, identity_, &action_main_, &action_query_, &action_archive_,
                           collector);
        frame.live_connection = (request.method_flags & kMethodLive) != 0;
        frame.http_request = &session_request;
        frame.connection = &connection;
        const char* host = request.Header("host");
        if (host != nullptr) frame.host_name = host;
        frame.caller_role = identity_.CurrentRole();
        (void)ExecuteActions(frame);
        ran = true;
        // A login registration may have switched the caller to a session of
        // another user; the one looked up above may be gone.
        session = static_cast<WebSession*>(identity_.session);
        std::string digest;
        if (session != nullptr && session->encrypted()) {
          std::string so_far;
          reply.MoveToStdString(so_far);
          digest = ReplyDigest(*session, so_far);
          reply.AppendStdString(so_far);
        }
        status = OkStatus(settings, digest);
      }
    }
    if (!ran) {
      for (QDomElement child = root.firstChildElement(QStringLiteral("log-entry")); !child.isNull();
           child = child.nextSiblingElement(QStringLiteral("log-entry"))) {
        (void)LogEntryAction(site_.host().Log(), child, reply);
      }
    }
  }

  (void)collector.Flush();
  std::string actions_reply;
  reply.MoveToStdString(actions_reply);
  std::string body = ResponseStartTag(status);
  body += actions_reply;
  body += "</response>";

  // After its reply, a live action turns the connection live by the LIVE
  // request's rules.
  const bool switch_live = session_request.LiveSwitch() && live_ == nullptr;
  const auto release_session = [&] {
    if (identity_.session == nullptr) return;
    identity_.session->UnlockRead();
    identity_.session = nullptr;
    identity_.flags &= static_cast<uint8_t>(~NSquemot::kContextHasSessionId);
  };
  // Unless the connection stays live, the next request looks its session up
  // again.
  if ((request.method_flags & kMethodLive) == 0 && !switch_live) release_session();

  if (!PutBuilt(request, std::move(body))) return false;
  if (switch_live) {
    if (BecomeLive(request) == 200) {
      site_.live_connections().NotifyAll(kLiveUsersList);
    } else {
      release_session();
    }
  }
  return true;
}

std::string RequestLoop::ResponseStartTag(std::string_view status) const {
  const ServerSettings* settings = site_.host().Settings();
  const bool single = settings != nullptr && (settings->authentication & kAuthenticationSingle) != 0;
  std::array<char, kStartTagArea> start{};
  const int length = std::snprintf(start.data(), start.size(), "<response session=\"%.*s\" single=\"%s\">",
                                   static_cast<int>(std::min(status.size(), kStatusTextMax)), status.data(),
                                   single ? "true" : "false");
  return {start.data(), static_cast<std::size_t>(length)};
}

bool RequestLoop::PutBuilt(HttpRequest& request, std::string body) {
  const ServerSettings* settings = site_.host().Settings();
  request.reply_length = body.size();
  if (settings != nullptr) {
    CompressBuiltAnswer(request, body, settings->compression, settings->compression_min_size,
                        site_.compression_statistics);
  }
  if (!Put(200, &request)) return false;
  if ((request.method_flags & kMethodHead) != 0) return true;
  return output_.Put(body);
}

}  // namespace vantorel
