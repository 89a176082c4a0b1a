// The live connections of the request loop: the LIVE request, the live
// wait, the pushed live-users list and messages, and the clean-up.
#include <array>
#include <string>

#include "server_core/settings/server_settings.h"
#include "users/message_cache.h"
#include "users/sessions/web_session.h"
#include "users/user_entry.h"
#include "users/user_manager.h"
#include "web/request/http_session_request.h"
#include "web/response/answer_compression.h"
#include "web/response/response_head.h"
#include "web/site/request_loop.h"
#include "web/site/web_server.h"

namespace vantorel {
namespace {

constexpr int kLiveNoData = -3;
// A LIVE head is written into an area of this size.
constexpr std::size_t kLiveHeadArea = 2048;
// Reads after a live wait wait this many steps of 250 ms.
constexpr uint16_t kLiveReadSteps = 40;

}  // namespace

int RequestLoop::ReceiveLive() {
  // A users reload waits until every binding is given back, and the reload's
  // session rebind takes every session's write lock: the connection gives up
  // its user binding and its session hold while it waits and takes them
  // again after, so a long-poll never holds a reload (and with it every new
  // binding) back.
  const LiveWaitEnd end = [&] {
    UserManager::ReleaseBinding(identity_);
    if (identity_.session != nullptr) {
      identity_.session->UnlockRead();
      identity_.session = nullptr;
    }
    return WaitLive(*live_, socket_.Handle(), &site_, LivePushSeconds());
  }();
  if (!RetakeLiveHolds()) return -1;
  switch (end) {
    case LiveWaitEnd::kReadable: {
      const int read = socket_.Read(head_, static_cast<int>(head_capacity_), kLiveReadSteps, 0);
      // A peer that closed ends the live connection like a read error.
      return read == 0 ? -1 : read;
    }
    case LiveWaitEnd::kFailed:
      return -1;
    case LiveWaitEnd::kWoken:
    case LiveWaitEnd::kStopped:
    case LiveWaitEnd::kTimedOut:
      break;
  }
  return kLiveNoData;
}

bool RequestLoop::RetakeLiveHolds() {
  UserManager* users = site_.host().Users();
  // A user the reload dropped, or whose role is beyond the new role count,
  // is live no more.
  if (users == nullptr || !users->BindUser(identity_, live_->user_key())) return false;
  identity_.session = site_.sessions().FindSession(live_->user_key(), live_session_id_);
  return true;
}

bool RequestLoop::AnswerLive(HttpRequest& request) {
  if (live_ != nullptr) {
    // A second LIVE request ends the live state.
    EndLive();
    return Put(200, &request);
  }
  const int status = BecomeLive(request);
  if (!Put(status, &request)) return false;
  if (status == 200) site_.live_connections().NotifyAll(kLiveUsersList);
  return true;
}

int RequestLoop::BecomeLive(HttpRequest& request) {
  auto* user = dynamic_cast<UserEntry*>(identity_.user_entry);
  // Without a bound user, as without the privilege.
  if (user == nullptr || !user->HasRight(kRightLive)) return 401;
  auto record = std::make_unique<LiveRecord>(user->key(), request.accepted_coding);
  if (!record->valid()) return 500;
  if (!site_.live_connections().Insert(*record)) return 501;

  auto* session = static_cast<WebSession*>(identity_.session);
  if (session != nullptr && session->IsListed()) {
    session->UnlockRead();
    identity_.session = nullptr;
    session = nullptr;
  }
  if (session == nullptr) {
    HttpSessionRequest session_request(request);
    SocketClientConnection connection(socket_);
    session = site_.sessions().CreateSession(user->key(), identity_, &connection, &session_request, nullptr);
    if (session == nullptr) {
      site_.live_connections().Erase(*record);
      return 500;
    }
    identity_.session = session;
    identity_.session_id = session->id();
    identity_.flags |= NSquemot::kContextHasSessionId;
  }
  session->SetFlags(kSessionLive);
  live_session_id_ = session->id();
  live_ = std::move(record);
  return 200;
}

void RequestLoop::EndLive() {
  site_.live_connections().Erase(*live_);
  const int64_t user_key = live_->user_key();
  live_.reset();
  // The session's flag answers whether the user is live: it is cleared
  // before the others are told, so their new lists no longer show the user.
  auto* held = static_cast<WebSession*>(identity_.session);
  if (held != nullptr && held->id() == live_session_id_) {
    held->ClearFlags(kSessionLive);
  } else if (WebSession* session = site_.sessions().FindSession(user_key, live_session_id_)) {
    session->ClearFlags(kSessionLive);
    session->UnlockRead();
  }
  live_session_id_ = 0;
  site_.live_connections().NotifyAll(kLiveUsersList);
}

bool RequestLoop::PushLive() {
  const uint8_t bits = live_->TakeBits();
  if ((bits & kLiveEnd) != 0) return false;
  auto* user = dynamic_cast<UserEntry*>(identity_.user_entry);
  // Only a user the connection holds: a binding that failed on it (a role
  // beyond the role count) leaves its entry named but not held.
  if (user == nullptr || (identity_.flags & NSquemot::kContextHoldsUser) == 0) return false;
  bool written = true;
  if ((bits & kLiveUsersList) != 0) written = PushLiveUsersList(*user);
  if (written) written = PushLiveMessages(*user);
  if (written) written = output_.Flush();
  main_database_.reset();
  archive_database_.reset();
  query_database_.reset();
  if (!written) return false;
  return !site_.IsStopping() && site_.host().IsServing();
}

bool RequestLoop::PushLiveUsersList(const UserEntry& viewer) {
  std::string body;
  BuildLiveUsersList(site_.host().Users(), viewer, site_.UsersSeam(), body);
  return PutLiveBody(std::move(body));
}

bool RequestLoop::PushLiveMessages(UserEntry& user) {
  std::string body;
  // Nothing new: nothing is written.
  if (!BuildLiveMessages(user.message_cache.get(), body)) return true;
  return PutLiveBody(std::move(body));
}

bool RequestLoop::PutLiveBody(std::string body) {
  // Counts as an HTTP/1.1 actions request with a host, so the answer is XML.
  HttpRequest push(socket_.Kind() != 0);
  push.protocol_flags = kProtocolHttp11 | kProtocolActionsRequest;
  push.target_flags = kTargetHost;
  push.accepted_coding = live_->coding();
  push.reply_length = body.size();
  if (const ServerSettings* settings = site_.host().Settings()) {
    (void)CompressBuiltAnswer(push, body, settings->compression, settings->compression_min_size,
                              site_.compression_statistics);
  }
  std::array<char, kLiveHeadArea> head{};
  const std::size_t length = WriteResponseHead(head.data(), head.size(), 200, &push, true, true, &site_, true);
  if (length == 0) return false;
  return output_.Put({head.data(), length}) && output_.Put(body);
}

}  // namespace vantorel
