/*
 * Files sessions under user key and then id, hands them to requests read-held, and takes them out
 * again on close, expiry, user reload or replacement. The two maps change together under the
 * table's write lock, so an id in the index leads to a filed session. Removal has two halves:
 * Retire moves the map nodes into a local list under the lock, and ReleaseRetired, once the lock
 * is given back, logs them and passes the sessions to the base class for deferred deletion.
 * Requests come in through ResumeSession or LoginFromXml, and both fall back on CreateSession.
 * Statistics run beside this on atomic counters and a login map with its own lock.
 */
#include "users/sessions/web_session_table.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <tuple>
#include <utility>

#include "foundation/buffer/buffer.h"
#include "foundation/encoding/xml_escape.h"
#include "foundation/identity/request_context.h"
#include "foundation/log/general_log.h"
#include "foundation/text/utf.h"
#include "server_core/settings/server_settings.h"
#include "users/login_token_seams.h"
#include "users/oauth_token_maps.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

using NSquemot::ToUtf8;

// Control characters of a text bound for a log line become '?', so that a
// client cannot forge or split lines.
std::string& ReplaceControls(std::string& text) {
  for (char& c : text) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could be negative, pass the
    // test below 0x20 and ruin UTF-8 text.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return text;
}

// Cuts a UTF-8 text to at most `limit` characters.
void CutCharacters(std::string& text, std::size_t limit) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes (10xxxxxx) are not counted, so the cut falls on the first byte of a
    // character and never inside one. With limit 2, the four bytes of "aéb" stop at index 3 and
    // "aé" stays.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (characters == limit) {
      text.resize(i);
      return;
    }
    ++characters;
  }
}

std::string LoginOf(const UserEntry* user) { return user != nullptr ? ToUtf8(user->login_name()) : "unknown"; }

// Local time without a zone suffix; empty when the value cannot be converted.
std::string LocalTime(int64_t seconds) {
  const auto when = static_cast<std::time_t>(seconds);
  std::tm local{};
  char text[64] = {};
  if (localtime_r(&when, &local) == nullptr) return {};
  const std::size_t length = std::strftime(text, sizeof text, "%FT%T", &local);
  return std::string(text, length);
}

// Only the value is escaped, so `name` must be a literal that is already valid XML.
void AppendAttribute(std::string& out, const char* name, std::string value) {
  out += ' ';
  out += name;
  out += "=\"";
  out += NSquemot::XmlEscape(value);
  out += '"';
}

}  // namespace

uint64_t IntervalAverage(uint64_t count, uint64_t average, uint64_t earlier_count, uint64_t earlier_average) {
  using Wide = unsigned __int128;
  // Also keeps the division below from a zero divisor and the unsigned subtraction from wrapping.
  if (count <= earlier_count) return average;
  // Example: 10 requests averaging 5 now and 4 averaging 2 before give (50 - 8) / 6 = 7 for the
  // six new ones.
  const Wide total = static_cast<Wide>(count) * average;
  const Wide before = static_cast<Wide>(earlier_count) * earlier_average;
  // The averages are whole numbers, so rounding can put the earlier total above the current one;
  // the unsigned difference would then wrap to a huge value.
  if (total <= before) return 0;
  return static_cast<uint64_t>((total - before) / (count - earlier_count));
}

WebSessionSettings WebSessionSettings::From(const ServerSettings& settings) {
  WebSessionSettings out;
  out.digest_size = settings.digest_size;
  out.session_last_minutes = settings.session_last;
  out.authentication = settings.authentication;
  return out;
}

// Only a reference to `sources` is kept, so it must outlive the table. The settings go through
// ApplySettings so that the code length limit holds from the start.
WebSessionTable::WebSessionTable(NSquemot::GeneralLog* log, WebSessionSettings settings, const OAuthSources& sources)
    : log_(log), sources_(sources) {
  ApplySettings(settings);
}

void WebSessionTable::ApplySettings(WebSessionSettings settings) {
  settings_ = settings;
  // CreateSession narrows this value to uint8_t and WebSession has room for 39 code bytes, so the
  // limit must be applied before a session is made. The log gets the configured value, not the
  // lowered one.
  if (settings_.digest_size > kSessionCodeMax) {
    if (log_ != nullptr) (void)log_->LogInt64(kMsgSessionCodeLowered, static_cast<int64_t>(settings_.digest_size));
    settings_.digest_size = kSessionCodeMax;
  }
}

WebSessionTable::~WebSessionTable() {
  LockWrite();
  // The sessions are handed over rather than destroyed with the maps, because a request may still
  // hold one.
  for (auto& [user_key, sessions] : users_) {
    for (auto& [id, session] : sessions) Insert(std::move(session));
  }
  users_.clear();
  user_of_.clear();
  UnlockWrite();
}

// Only zero is ruled out here. Whether the id is already taken is tested by CreateSession under
// the write lock.
uint64_t WebSessionTable::RandomId() {
  uint64_t id = 0;
  do {
    sources_.random(&id, sizeof id);
  } while (id == 0);
  return id;
}

std::string WebSessionTable::SessionLine(const WebSession& session) {
  char tag[16];
  std::snprintf(tag, sizeof tag, "%08" PRIx32, session.tag());
  std::string line = tag;
  line += " of ";
  // A named copy, because ReplaceControls edits its argument in place.
  std::string login = LoginOf(session.user());
  line += ReplaceControls(login);
  return line;
}

// Runs without the table lock: the caller's read hold on the session keeps RebindSessions from
// changing its user meanwhile.
void WebSessionTable::LogCreation(const WebSession& session, const NSquemot::RequestContext& context,
                                  const ClientConnection* connection, SessionRequest* request) {
  if (log_ == nullptr) return;
  char part[64];
  std::snprintf(part, sizeof part, "%08" PRIx32, session.tag());
  std::string line = part;
  line += " of ";
  std::string login = LoginOf(session.user());
  line += ReplaceControls(login);
  if (context.IsImpersonating()) {
    std::snprintf(part, sizeof part, " impersonate %" PRId64, static_cast<int64_t>(context.impersonator_id));
    line += part;
  }
  sockaddr_storage peer{};
  if (connection != nullptr && connection->PeerAddress(peer)) {
    // Stays null for an IPv6 peer that is not IPv4-mapped, and the line then has no " from" part.
    const unsigned char* bytes = nullptr;
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    if (peer.ss_family == AF_INET) {
      std::memcpy(&v4, &peer, sizeof v4);
      bytes = reinterpret_cast<const unsigned char*>(&v4.sin_addr.s_addr);
    } else if (peer.ss_family == AF_INET6) {
      std::memcpy(&v6, &peer, sizeof v6);
      // A mapped address is 16 bytes long with the IPv4 address in the last four, hence the offset
      // 12.
      if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) bytes = v6.sin6_addr.s6_addr + 12;
    }
    if (bytes != nullptr) {
      std::snprintf(part, sizeof part, " from %u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
      line += part;
    }
  }
  if (request != nullptr) {
    const std::string_view agent = request->Header("user-agent");
    if (!agent.empty()) {
      std::string text(agent);
      line += " on ";
      line += ReplaceControls(text);
    }
  }
  // The cut comes after the client's agent text, the last and least bounded part, so an overlong
  // agent loses its tail while the parts before it stay.
  CutCharacters(line, kSessionLogLineMax);
  (void)log_->LogText(kMsgSessionCreated, line.c_str());
}

WebSession* WebSessionTable::CreateSession(int64_t user_key, NSquemot::RequestContext& context,
                                           const ClientConnection* connection, SessionRequest* request,
                                           const uint64_t* previous) {
  // CloseSession takes the write lock itself, so this must come before the locked section. An
  // unknown previous id is ignored.
  if (previous != nullptr) (void)CloseSession(user_key, *previous);
  auto* user = dynamic_cast<UserEntry*>(context.user_entry);
  // Without a bound UserEntry the session is plain, whatever the connection.
  const bool encrypted = user != nullptr && SessionIsEncrypted(user->sms_auth(), connection);
  const bool single = AuthenticationHas(kAuthenticationSingle);
  const int64_t now = sources_.now();
  uint32_t tag = 0;
  sources_.random(&tag, sizeof tag);
  std::vector<uint64_t> others;

  // The session and the table nodes that file it are made before the write
  // lock, which then covers only the lookups and the linking: every request
  // of a Basic caller creates and closes a session under it.
  UserMap staged_user;
  IdIndex staged_index;
  WebSession* created = nullptr;
  uint64_t id = 0;
  // Each round builds a complete session outside the lock and takes the lock just to test the id.
  // On a clash the next round's clear() calls destroy the session that was never filed; the tag
  // and the start time are kept.
  for (;;) {
    id = RandomId();
    auto session = std::make_unique<WebSession>(user, id, tag, now, encrypted,
                                                static_cast<uint8_t>(settings_.digest_size), sources_.random);
    created = session.get();
    staged_user.clear();
    staged_index.clear();
    staged_user[user_key].emplace(id, std::move(session));
    staged_index.emplace(id, user_key);
    LockWrite();
    // Leaves the loop with the write lock still held, so nobody can take the id between this test
    // and the linking below.
    if (!user_of_.contains(id)) break;
    UnlockWrite();  // the id is taken: a new session under another
  }
  // Moving ready-made nodes spares allocating them under the lock. For a user already filed, only
  // the inner session node is used, and the leftover outer node is freed when the function
  // returns.
  auto user_node = staged_user.extract(user_key);
  auto index_node = staged_index.extract(id);
  const auto filed = users_.find(user_key);
  if (filed == users_.end()) {
    (void)users_.insert(std::move(user_node));
  } else {
    if (single) {
      // Collected before the new session is linked, so the list cannot contain it. The closing
      // waits until the lock is given back.
      others.reserve(filed->second.size());
      for (const auto& [other, unused] : filed->second) others.push_back(other);
    }
    (void)filed->second.insert(user_node.mapped().extract(id));
  }
  (void)user_of_.insert(std::move(index_node));
  // `now` was read before the lock and may be older than the last expiry pass, so the lower bound
  // has to be able to move back; otherwise ExpireSessions could skip a walk that is due.
  earliest_access_ = std::min(earliest_access_, now);
  created_.fetch_add(1, std::memory_order_relaxed);
  (void)created->DowngradeToRead();
  // By now the creator's write hold is a read hold, so a close by another thread from here on
  // cannot get the session deleted under the caller.
  UnlockWrite();

  if (request != nullptr && !request->HasResponseCookie("csession")) {
    char value[24];
    // Hexadecimal, at most 16 digits, which fits the buffer with its end mark.
    std::snprintf(value, sizeof value, "%" PRIx64, id);
    const bool tls = connection != nullptr && connection->IsTls();
    request->AddResponseCookie("csession", value,
                               tls ? "Path=/; HttpOnly; SameSite=Lax; Secure" : "Path=/; HttpOnly; SameSite=Lax");
  }
  LogCreation(*created, context, connection, request);

  if (single) {
    // One that another thread has closed in the meantime is simply not found, and the answer is
    // ignored.
    for (const uint64_t other : others) (void)CloseSession(user_key, other);
    if (login_tokens_ != nullptr && AuthenticationHas(kAuthenticationCookie)) {
      // Stays empty unless this request itself logged in with a login token; then that token is
      // the one spared.
      std::string_view keep;
      if (context.authentication_source == kAuthSourceLoginToken && request != nullptr) {
        keep = request->RequestCookie("rauth");
      }
      (void)login_tokens_->RemoveUserLoginTokens(static_cast<uint64_t>(user_key), keep);
    }
    if (issued_tokens_ != nullptr && AuthenticationHas(kAuthenticationOauth)) {
      const std::string_view keep =
          context.authentication_source == kAuthSourceBearer ? context.password_or_token.Token() : std::string_view();
      (void)issued_tokens_->RemoveUserTokens(user_key, keep);
    }
  }
  login_count_lock_.Lock();
  // Counts created sessions by user. The statistics report the number of keys, so a user who logs
  // in five times counts as one.
  ++login_counts_[user_key];
  login_count_lock_.Unlock();
  return created;
}

WebSession* WebSessionTable::FindSession(int64_t user_key, uint64_t id) {
  WebSession* found = nullptr;
  LockRead();
  const auto user = users_.find(user_key);
  if (user != users_.end()) {
    const auto session = user->second.find(id);
    if (session != user->second.end()) {
      found = session->second.get();
      (void)found->Touch(sources_.now());
      // Taken while the table is still read-locked: removal needs the table's write lock, so the
      // session cannot be retired between being found and being held.
      found->LockRead();
    }
  }
  UnlockRead();
  return found;
}

bool WebSessionTable::ResumeSession(SessionRequest& request, NSquemot::RequestContext& context,
                                    const ClientConnection* connection) {
  // A client's id is only ever looked up under the user it authenticated as.
  const auto* user = dynamic_cast<const UserEntry*>(context.user_entry);
  if (user == nullptr) return false;
  const std::string_view text = request.RequestText();
  const std::size_t at = text.find("session=");
  uint64_t id = 0;
  if (at != std::string_view::npos) {
    // A malformed explicit id fails the request; there is no fallback to the cookie.
    if (!ReadSessionIdHex(text.substr(at + std::strlen("session=")), id)) return false;
    context.session_id = id;
    context.flags =
        static_cast<uint8_t>((context.flags | NSquemot::kContextHasSessionId) & ~NSquemot::kContextSessionFromCookie);
  } else {
    if (!request.ReadSessionCookie(context)) return false;
    id = context.session_id;
  }
  // Gives back the hold of a session the context already had, since the pointer is overwritten
  // below.
  if (context.session != nullptr) {
    context.session->UnlockRead();
    context.session = nullptr;
  }
  WebSession* session = FindSession(user->key(), id);
  if (session == nullptr) {
    // An id counts as explicit when it is present and not marked as coming from the cookie.
    const bool explicit_id = (context.flags & NSquemot::kContextHasSessionId) != 0 &&
                             (context.flags & NSquemot::kContextSessionFromCookie) == 0;
    if (explicit_id) return false;
    // An unknown cookie id is never adopted: the new session has an id of
    // its own.
    session = CreateSession(user->key(), context, connection, &request, nullptr);
    if (session == nullptr) return false;
  }
  context.flags |= NSquemot::kContextHasSessionId;
  context.session_id = session->id();
  context.session = session;
  // The context has taken over the read hold by now, so a failed proof answers false with a
  // session still to be given back through the context. A session just made for an unknown cookie
  // id passes through the same check.
  if (session->encrypted()) {
    if (!session->ProofMatches(request.Proof(), request.RequestDigest())) return false;
    request.SetFlags(kRequestProven);
  }
  return true;
}

bool WebSessionTable::LoginFromXml(SessionRequest& request, NSquemot::RequestContext& context,
                                   const ClientConnection* connection) {
  if (!request.HasLoginElement()) return false;
  const auto* user = dynamic_cast<const UserEntry*>(context.user_entry);
  if (user == nullptr) return false;
  WebSession* session = nullptr;
  if (context.session != nullptr) {
    // The hold is dropped before CreateSession, which may close this very session; the old id is
    // still in the context.
    context.session->UnlockRead();
    context.session = nullptr;
    // An id from the cookie may be somebody else's guess: it is not closed.
    const bool from_cookie = (context.flags & NSquemot::kContextSessionFromCookie) != 0;
    const uint64_t previous = context.session_id;
    session = CreateSession(user->key(), context, connection, &request, from_cookie ? nullptr : &previous);
  } else {
    session = CreateSession(user->key(), context, connection, &request, nullptr);
    // The key was made a moment ago, so the client cannot have sent a proof for it; the login
    // itself marks the request as proven.
    if (session != nullptr && session->encrypted()) {
      request.SetFlags(kRequestProven);
      context.flags |= NSquemot::kContextEncryptedSession;
    }
  }
  if (session == nullptr) return false;
  context.session = session;
  context.session_id = session->id();
  // The id is now the server's own and no longer counts as coming from the cookie.
  context.flags =
      static_cast<uint8_t>((context.flags | NSquemot::kContextHasSessionId) & ~NSquemot::kContextSessionFromCookie);
  return true;
}

void WebSessionTable::Retire(SessionMap& sessions, SessionMap::iterator at, CloseKind kind, int64_t now,
                             RetiredSessions& retired) {
  // Needs the table's write lock. `at` is no longer valid in the map afterwards, and a user's map
  // that runs empty is left for the caller to deal with.
  RetiredSession& out = retired.emplace_back();
  // Extracting moves the node out without freeing it, so the session reference below stays valid.
  out.filed = sessions.extract(at);
  const WebSession& session = *out.filed.mapped();
  out.indexed = user_of_.extract(session.id());
  // A session a writer holds or waits for is closed without a line. The line
  // is made here, where the table's hold still keeps the session's user.
  if (log_ != nullptr && kind != CloseKind::kSilent && out.filed.mapped()->TryLockRead()) {
    out.message = kind == CloseKind::kClosed ? kMsgSessionClosed : kMsgSessionExpired;
    out.line = SessionLine(session);
    out.filed.mapped()->UnlockRead();
  }
  // Negative if the clock was set back; such a session adds zero seconds but still counts as
  // closed.
  const int64_t length = now - session.start();
  closed_seconds_.fetch_add(length > 0 ? static_cast<uint64_t>(length) : 0, std::memory_order_relaxed);
  closed_.fetch_add(1, std::memory_order_relaxed);
}

void WebSessionTable::ReleaseRetired(RetiredSessions& retired) {
  for (RetiredSession& closed : retired) {
    // Retire sets a message only when there is a log, so `log_` is not null here.
    if (closed.message != 0) (void)log_->LogText(closed.message, closed.line.c_str());
    Insert(std::move(closed.filed.mapped()));
  }
  retired.clear();
  (void)Purge(false);
}

bool WebSessionTable::CloseLocked(int64_t user_key, uint64_t id, int64_t now, RetiredSessions& retired) {
  const auto user = users_.find(user_key);
  if (user == users_.end()) return false;
  const auto session = user->second.find(id);
  if (session == user->second.end()) {
    // Expiry, reload and CloseAllSessions can leave a user with an empty map; it is dropped when a
    // close comes across it.
    if (user->second.empty()) users_.erase(user);
    return false;
  }
  Retire(user->second, session, CloseKind::kClosed, now, retired);
  // The emptied map travels with the entry Retire has just added, so it too is freed after the
  // lock.
  if (user->second.empty()) retired.back().emptied_user = users_.extract(user);
  return true;
}

bool WebSessionTable::CloseSession(int64_t user_key, uint64_t id) {
  const int64_t now = sources_.now();
  RetiredSessions retired;
  // Makes room before the lock, so that Retire's emplace_back does not allocate under it.
  retired.reserve(1);
  LockWrite();
  const bool found = CloseLocked(user_key, id, now, retired);
  UnlockWrite();
  ReleaseRetired(retired);
  return found;
}

bool WebSessionTable::CloseSessionById(uint64_t id) {
  const int64_t now = sources_.now();
  RetiredSessions retired;
  retired.reserve(1);
  LockWrite();
  const auto owner = user_of_.find(id);
  // The user key is passed by value, which matters because Retire takes the index node holding it
  // out of the map.
  const bool found = owner != user_of_.end() && CloseLocked(owner->second, id, now, retired);
  UnlockWrite();
  ReleaseRetired(retired);
  return found;
}

bool WebSessionTable::CloseUserSessions(int64_t user_key) {
  const int64_t now = sources_.now();
  bool found = false;
  RetiredSessions retired;
  LockWritePreferred();
  const auto user = users_.find(user_key);
  if (user != users_.end()) {
    // Retire removes the element, so the loop takes the first one again until none is left.
    while (!user->second.empty()) {
      Retire(user->second, user->second.begin(), CloseKind::kClosed, now, retired);
      found = true;
    }
    users_.erase(user);
  }
  UnlockWrite();
  ReleaseRetired(retired);
  return found;
}

void WebSessionTable::CloseAllSessions() {
  const int64_t now = sources_.now();
  RetiredSessions retired;
  LockWrite();
  for (auto& [user_key, sessions] : users_) {
    while (!sessions.empty()) Retire(sessions, sessions.begin(), CloseKind::kExpired, now, retired);
  }
  UnlockWrite();
  ReleaseRetired(retired);
  // The login tokens take the table's lock words themselves.
  if (login_tokens_ != nullptr) (void)login_tokens_->RemoveAllLoginTokens();
}

uint64_t WebSessionTable::ExpireSessions() {
  if (!TryLockWrite()) return 0;
  const int64_t now = sources_.now();
  // With now 10000 and 30 minutes the cut-off is 10000 - 1800 = 8200: a session last used at 8200
  // goes, one at 8201 stays.
  const int64_t cut_off = now - settings_.session_last_minutes * 60;
  // The walk holds the write lock over every session, and each request that
  // makes or closes a session waits for it: a pass with nothing due skips it.
  if (now >= last_pass_ && cut_off < earliest_access_) {
    UnlockWrite();
    return 0;
  }
  uint64_t count = 0;
  // Starts at `now`, which is the right bound when no session survives the walk.
  int64_t earliest = now;
  RetiredSessions retired;
  for (auto& [user_key, sessions] : users_) {
    for (auto at = sessions.begin(); at != sessions.end();) {
      const WebSession& session = *at->second;
      const int64_t last_access = session.LastAccess();
      if (last_access <= cut_off && (session.flags() & kSessionLive) == 0) {
        // Fetched first, because Retire takes the current element out of the map; iterators to the
        // other elements stay valid.
        auto next = std::next(at);
        Retire(sessions, at, CloseKind::kExpired, now, retired);
        at = next;
        ++count;
      } else {
        // Live sessions count too, so one with an old last use keeps later passes walking, ready
        // to expire it once its live flag is cleared.
        earliest = std::min(earliest, last_access);
        ++at;
      }
    }
  }
  earliest_access_ = earliest;
  last_pass_ = now;
  UnlockWrite();
  ReleaseRetired(retired);
  return count;
}

void WebSessionTable::RebindSessions(const std::function<UserEntry*(int64_t user_key)>& find) {
  const int64_t now = sources_.now();
  RetiredSessions retired;
  LockWritePreferred();
  for (auto& [user_key, sessions] : users_) {
    // Runs under the table's write lock, once for each filed user key, even one whose map is
    // empty.
    UserEntry* entry = find(user_key);
    if (entry == nullptr) {
      while (!sessions.empty()) Retire(sessions, sessions.begin(), CloseKind::kSilent, now, retired);
      continue;
    }
    for (auto& [id, session] : sessions) {
      // Waits until the requests holding this session are done, so none of them sees its user
      // change midway.
      session->LockWrite();
      session->SetUser(entry);
      session->UnlockWrite();
    }
  }
  UnlockWrite();
  ReleaseRetired(retired);
}

bool WebSessionTable::IsUserLive(int64_t user_key) {
  bool live = false;
  LockRead();
  const auto user = users_.find(user_key);
  if (user != users_.end()) {
    live = std::any_of(user->second.begin(), user->second.end(),
                       [](const auto& session) { return (session.second->flags() & kSessionLive) != 0; });
  }
  UnlockRead();
  return live;
}

bool WebSessionTable::WriteSessionList(NSquemot::Buffer& out, const int64_t* user_key) {
  (void)out.AppendText("<get-sessions status=\"ok\">");
  std::string elements;
  bool any = false;
  LockRead();
  // The bare pointers are good only under the read lock, which keeps sessions from being retired.
  std::vector<std::pair<int64_t, const WebSession*>> listed;
  for (const auto& [key, sessions] : users_) {
    if (user_key != nullptr && key != *user_key) continue;
    for (const auto& [id, session] : sessions) listed.emplace_back(key, session.get());
  }
  // The maps have no fixed order; user, start and then id give a repeatable one, even for sessions
  // started in the same second.
  std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) {
    return std::tuple(a.first, a.second->start(), a.second->id()) <
           std::tuple(b.first, b.second->start(), b.second->id());
  });
  for (const auto& [key, session] : listed) {
    const UserEntry* user = session->user();
    char number[32];
    elements += "<session";
    // Decimal here but hexadecimal in the cookie: id 255 is listed as "255" and sent as "ff".
    std::snprintf(number, sizeof number, "%" PRIu64, session->id());
    AppendAttribute(elements, "id", number);
    std::snprintf(number, sizeof number, "%" PRId64, key);
    AppendAttribute(elements, "uid", number);
    AppendAttribute(elements, "userid", user != nullptr ? ToUtf8(user->login_name()) : std::string());
    AppendAttribute(elements, "name", user != nullptr ? ToUtf8(user->Text(UserText::kDisplayName)) : std::string());
    AppendAttribute(elements, "start", LocalTime(session->start()));
    AppendAttribute(elements, "last", LocalTime(session->LastAccess()));
    elements += "/>";
    any = true;
  }
  UnlockRead();
  if (!elements.empty()) (void)out.AppendCopy(elements.data(), static_cast<int64_t>(elements.size()));
  (void)out.AppendText("</get-sessions>");
  return any;
}

// `previous` must be an earlier record of this table, or the unsigned differences wrap. It must
// not point to `out`, whose fields are overwritten while the old ones are still being read.
WebStatsRecord& WebSessionTable::SessionStatsDelta(WebStatsRecord& out, const WebStatsRecord* previous, bool reset) {
  WebStatsRecord now;
  if (stats_source_ != nullptr) {
    stats_source_->SnapshotCache(now.cache, previous != nullptr ? &previous->cache : nullptr);
    stats_source_->ServedRequests(now.requests, now.average_request);
  }
  now.sessions_created = created_.load(std::memory_order_relaxed);
  now.sessions_closed = closed_.load(std::memory_order_relaxed);
  now.closed_seconds = closed_seconds_.load(std::memory_order_relaxed);
  now.average_session_length = now.sessions_closed != 0 ? now.closed_seconds / now.sessions_closed : 0;
  login_count_lock_.Lock();
  // Distinct users since the last reset, so it is passed on below as it stands and not as a
  // difference.
  now.login_users = login_counts_.size();
  if (reset) login_counts_.clear();
  login_count_lock_.Unlock();
  if (previous == nullptr) {
    out = now;
    return out;
  }
  out.cache = now.cache;
  out.requests = now.requests - previous->requests;
  out.average_request =
      IntervalAverage(now.requests, now.average_request, previous->requests, previous->average_request);
  out.sessions_created = now.sessions_created - previous->sessions_created;
  out.sessions_closed = now.sessions_closed - previous->sessions_closed;
  out.closed_seconds = now.closed_seconds - previous->closed_seconds;
  // Example: closed going from 10 to 12 and seconds from 1000 to 1300 give 300 / 2 = 150. With no
  // session closed in the interval, the overall average stands in.
  out.average_session_length =
      out.sessions_closed != 0 ? out.closed_seconds / out.sessions_closed : now.average_session_length;
  out.login_users = now.login_users;
  return out;
}

uint64_t WebSessionTable::SessionCount() {
  LockRead();
  // The index has one entry for each filed session, which saves adding up the users' maps.
  const uint64_t count = user_of_.size();
  UnlockRead();
  return count;
}

uint64_t WebSessionTable::average_session_length() const {
  const uint64_t closed = closed_.load(std::memory_order_relaxed);
  return closed != 0 ? closed_seconds_.load(std::memory_order_relaxed) / closed : 0;
}

// Reads the leading hex digits and stops at the first other character, so "1f&x" gives 31. `id` is
// left alone on failure.
bool ReadSessionIdHex(std::string_view text, uint64_t& id) {
  uint64_t value = 0;
  std::size_t digits = 0;
  for (const char c : text) {
    unsigned nibble = 0;
    if (c >= '0' && c <= '9') {
      nibble = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      nibble = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      nibble = static_cast<unsigned>(c - 'A' + 10);
    } else {
      break;
    }
    // Sixteen digits fill 64 bits; a seventeenth is refused, even after leading zeros, instead of
    // shifting the top digit out.
    if (++digits > 16) return false;
    value = (value << 4) | nibble;
  }
  if (digits == 0) return false;
  id = value;
  return true;
}

}  // namespace vantorel
