#pragma once
// The web server's session table: sessions filed by user key and then by
// session id, on the lock words of an unsized cache whose deferred-delete
// list keeps closed sessions until nobody holds them. The web server embeds
// one and forwards its session operations to it; its login-token map takes
// the same lock words. Creation and the closes take the write lock, lookups
// and the report the read lock, the expiry pass only a write lock it gets at
// once, and the user reload a write lock with writer preference.
//
// Session ids are random 64-bit values, never 0 and never two alike; a
// client's id is only looked up under the user it authenticated as, and
// sessions are made only under fresh ids. Log lines name a session by its
// tag, never by its id.
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/cache/unsized_abstract_cache.h"
#include "foundation/sync/basic_lock.h"
#include "users/auth_source.h"
#include "users/oauth_sources.h"
#include "users/sessions/session_seams.h"
#include "users/sessions/web_session.h"
#include "users/user_seams.h"

namespace NSquemot {
class Buffer;
class GeneralLog;
class RequestContext;
}  // namespace NSquemot

namespace vantorel {

class LoginTokenSeams;
class ServerSettings;
class OAuthTokenMaps;
class UserEntry;

// Message ids of the sessions.
inline constexpr uint32_t kMsgSessionClosed = 1000004;
inline constexpr uint32_t kMsgSessionCreated = 1000005;
inline constexpr uint32_t kMsgSessionExpired = 1000007;
inline constexpr uint32_t kMsgSessionCodeLowered = 1000938;

// The longest 1000005 line, in characters.
inline constexpr std::size_t kSessionLogLineMax = 2047;

struct WebSessionSettings {
  // Code bytes of an encrypted session (digest_size); above 39 is lowered
  // to 39 with a warning.
  unsigned digest_size = kDefaultSessionCodeLength;
  // Minutes of idleness after which a session expires (session_last).
  int64_t session_last_minutes = 30;
  // The authentication setting's bits (kAuthentication*): single, cookie
  // and oauth are read here.
  uint8_t authentication = 0;

  // The instance's settings digest_size, session_last and authentication.
  static WebSessionSettings From(const ServerSettings& settings);
};

// The session part of the web statistics record. `closed_seconds` is the
// total length of the closed sessions, kept so that interval averages are
// exact.
struct WebStatsRecord {
  StatCounterSnapshot cache;
  uint64_t requests = 0;
  uint64_t average_request = 0;
  uint64_t sessions_created = 0;
  uint64_t sessions_closed = 0;
  uint64_t closed_seconds = 0;
  uint64_t average_session_length = 0;
  uint64_t login_users = 0;
};

// The average over an interval: (n x a - n' x a') / (n - n') with 128-bit
// products; `a` when the count did not grow.
uint64_t IntervalAverage(uint64_t count, uint64_t average, uint64_t earlier_count, uint64_t earlier_average);

class WebSessionTable final : public NSquemot::UnsizedAbstractCache {
 public:
  // `log` may be null (nothing is logged). The clock and the random source
  // are the system's unless a test injects others.
  WebSessionTable(NSquemot::GeneralLog* log, WebSessionSettings settings,
                  const OAuthSources& sources = OAuthSources::System());
  // Every session goes onto the deferred-delete list; the base deletes the
  // idle ones.
  ~WebSessionTable() override;
  WebSessionTable(const WebSessionTable&) = delete;
  WebSessionTable& operator=(const WebSessionTable&) = delete;

  // What a "single" login clears besides the user's sessions: the web
  // server's login tokens and the user manager's issued OAuth tokens; the
  // counters the statistics read. Each may stay null.
  void SetLoginTokens(LoginTokenSeams* tokens) { login_tokens_ = tokens; }
  void SetIssuedTokens(OAuthTokenMaps* tokens) { issued_tokens_ = tokens; }
  void SetStatsSource(WebStatsSource* source) { stats_source_ = source; }
  const WebSessionSettings& settings() const { return settings_; }
  // For a table built before its owner read the settings; only while no
  // other thread uses the table.
  void ApplySettings(WebSessionSettings settings);

  // A new session of `user_key` for the context's bound user, read-held for
  // the caller (who gives it back with UnlockRead or through the context).
  // `previous`, when given, is closed first. With a request whose response
  // has no "csession" cookie yet the cookie is set; with "single" the user's
  // other sessions close, and with "cookie"/"oauth" the user's other login
  // and issued tokens go (not those the request uses).
  WebSession* CreateSession(int64_t user_key, NSquemot::RequestContext& context, const ClientConnection* connection,
                            SessionRequest* request, const uint64_t* previous);
  // The session, read-held and its last use stamped; null when unknown.
  WebSession* FindSession(int64_t user_key, uint64_t id);
  // The context's session from "session=" in the request text or from the
  // "csession" cookie, looked up under the context's bound user; an unknown
  // cookie id gets a new session, an unknown explicit id fails. An encrypted
  // session's proof must match (the request is then marked proven).
  [[nodiscard]] bool ResumeSession(SessionRequest& request, NSquemot::RequestContext& context,
                                   const ClientConnection* connection);
  // A request with a `login` element always gets a new session (replacing
  // an explicitly named old one); false without the element.
  [[nodiscard]] bool LoginFromXml(SessionRequest& request, NSquemot::RequestContext& context,
                                  const ClientConnection* connection);

  bool CloseSession(int64_t user_key, uint64_t id);
  bool CloseSessionById(uint64_t id);
  bool CloseUserSessions(int64_t user_key);
  void CloseAllSessions();
  // Closes the sessions idle for session_last minutes or more, unless the
  // table lock is not free at once; answers how many.
  uint64_t ExpireSessions();
  // Re-points the sessions of every user `find` knows to the new entry, and
  // drops (silently) the sessions of the users it does not.
  void RebindSessions(const std::function<UserEntry*(int64_t user_key)>& find);
  // Whether a session of the user has a live connection open.
  bool IsUserLive(int64_t user_key);

  // The get-sessions report, of one user or of all; true when any session
  // was written.
  bool WriteSessionList(NSquemot::Buffer& out, const int64_t* user_key);
  // Without `previous` the current counters; with it (a record taken
  // without one) the differences and the averages over the interval. With
  // `reset` the login counts are emptied.
  WebStatsRecord& SessionStatsDelta(WebStatsRecord& out, const WebStatsRecord* previous, bool reset);

  uint64_t SessionCount();
  uint64_t average_session_length() const;

 private:
  using SessionMap = std::unordered_map<uint64_t, std::unique_ptr<WebSession>>;
  enum class CloseKind : uint8_t { kClosed, kExpired, kSilent };

  // A session taken out of the table under the write lock, with the line
  // its close logs (none: message id 0); logged and listed for deletion
  // once the lock is given back, so that no log write holds up the table.
  // The table nodes come along, so that they are freed after the lock too.
  using UserMap = std::unordered_map<int64_t, SessionMap>;
  using IdIndex = std::unordered_map<uint64_t, int64_t>;
  struct RetiredSession {
    SessionMap::node_type filed;
    IdIndex::node_type indexed;
    UserMap::node_type emptied_user;
    uint32_t message = 0;
    std::string line;
  };
  using RetiredSessions = std::vector<RetiredSession>;

  uint64_t RandomId();
  // Takes the session out of `sessions` and the id index into `retired`.
  void Retire(SessionMap& sessions, SessionMap::iterator at, CloseKind kind, int64_t now, RetiredSessions& retired);
  // Under the write lock: closes the session `id` of the user and drops the
  // user's map once it is empty; whether the session was there.
  bool CloseLocked(int64_t user_key, uint64_t id, int64_t now, RetiredSessions& retired);
  // Without the lock: logs the retired sessions' lines and lists them.
  void ReleaseRetired(RetiredSessions& retired);
  // "<tag> of <login>"; under a hold that keeps the session's user.
  static std::string SessionLine(const WebSession& session);
  void LogCreation(const WebSession& session, const NSquemot::RequestContext& context,
                   const ClientConnection* connection, SessionRequest* request);
  bool AuthenticationHas(uint8_t bit) const { return (settings_.authentication & bit) != 0; }

  NSquemot::GeneralLog* log_;
  WebSessionSettings settings_;
  const OAuthSources& sources_;
  LoginTokenSeams* login_tokens_ = nullptr;
  OAuthTokenMaps* issued_tokens_ = nullptr;
  WebStatsSource* stats_source_ = nullptr;

  UserMap users_;    // guarded by the lock words
  IdIndex user_of_;  // session id -> user key; the same
  // No filed session was last used before this when the last expiry pass
  // walked the table (at `last_pass_`) or since, while the clock has not
  // gone back: until the cut-off reaches it, a pass has nothing to close and
  // need not walk. Both guarded by the lock words.
  int64_t earliest_access_ = std::numeric_limits<int64_t>::min();
  int64_t last_pass_ = std::numeric_limits<int64_t>::min();

  std::atomic<uint64_t> created_{0};
  std::atomic<uint64_t> closed_{0};
  std::atomic<uint64_t> closed_seconds_{0};

  NSquemot::BasicLock login_count_lock_;
  std::unordered_map<int64_t, uint64_t> login_counts_;  // guarded by login_count_lock_
};

// The live connections of the web server that owns a session table: what
// wakes them.
class LiveConnectionWakes {
 public:
  LiveConnectionWakes() = default;
  LiveConnectionWakes(const LiveConnectionWakes&) = delete;
  LiveConnectionWakes& operator=(const LiveConnectionWakes&) = delete;

  // ORs `bits` into every live connection's notification bits and wakes it.
  virtual void NotifyAll(uint8_t bits) = 0;
  // The same for the user's live connection, when there is one.
  virtual void NotifyUser(int64_t user_key, uint8_t bits) = 0;

 protected:
  ~LiveConnectionWakes() = default;
};

// The user manager's view of the table: the session operations of the web
// server, and the wakes of its live connections (none before
// SetLiveConnections). The notification flags are kept for whoever asks.
class SessionTableWebServer final : public UserWebServer {
 public:
  explicit SessionTableWebServer(WebSessionTable& table) : table_(table) {}
  // Before any other thread uses the view.
  void SetLiveConnections(LiveConnectionWakes* live) { live_ = live; }
  bool IsUserLive(int64_t user_key) override { return table_.IsUserLive(user_key); }
  // Only wakes: the user's live connection pushes what is pending.
  void NotifyUserSessions(int64_t user_key, uint8_t /*reason*/) override {
    if (live_ != nullptr) live_->NotifyUser(user_key, 0);
  }
  void NotifyLiveClients(uint8_t reason) override {
    if (live_ != nullptr) live_->NotifyAll(reason);
  }
  void SetNotificationFlags(uint8_t bits) override { flags_.fetch_or(bits); }
  void ClearNotificationFlags(uint8_t bits) override { flags_.fetch_and(static_cast<uint8_t>(~bits)); }
  uint8_t NotificationFlags() const override { return flags_.load(); }
  void CloseAllSessions() override { table_.CloseAllSessions(); }
  void CloseUserSessions(int64_t user_key) override { (void)table_.CloseUserSessions(user_key); }
  void RebindSessions(const std::function<UserEntry*(int64_t user_key)>& find) override { table_.RebindSessions(find); }

 private:
  WebSessionTable& table_;
  std::atomic<uint8_t> flags_{0};
  LiveConnectionWakes* live_ = nullptr;
};

}  // namespace vantorel
