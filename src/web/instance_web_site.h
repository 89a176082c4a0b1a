#pragma once
// What the instance asks of its web site: the web server built with the
// instance, stopped by its destructor, and the listener set-up that the
// constructor runs on a thread of its own; the main loop drains it for a
// pause, reloads what it asks for, and purges its page cache, its sessions
// and its login tokens in every idle pass. The web server implements it;
// tests of the instance put in fakes.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "foundation/log/general_log.h"
#include "web/web_statistics.h"

namespace vantorel {

using NSquemot::GeneralLog;

class ServerDatabase;
class LoginTokenSeams;
class UserWebServer;
class WebSessionTable;
struct VirtualDirectory;

// One login token as the idle pass sees it.
struct LoginTokenView {
  const std::string* user = nullptr;  // the user whose client tokens go with it
  int64_t last_use = 0;               // seconds
  // The expiry that the token's web session holds for it, when it is bound
  // to one.
  std::optional<int64_t> session_expiry;
};

class InstanceWebSite {
 public:
  virtual ~InstanceWebSite() = default;
  // Sets the stop flag, closes the listeners and their TLS contexts, waits
  // until no request is active, closes every session and clears the virtual
  // directories.
  virtual void Stop() = 0;

  // While the start-up countdown runs: recomputes its remaining seconds from
  // `now` and clears it once they are negative.
  virtual void UpdateCountdown(int64_t now) = 0;
  // Requests being served now, read under the server's read lock.
  virtual uint32_t RequestsInProgress() = 0;
  virtual uint32_t BusyConnections() = 0;
  // While set, connections take no new request.
  virtual void SetPaused(bool paused) = 0;
  // While set, requests wait for the users and counters being reloaded.
  virtual void SetReloading(bool reloading) = 0;
  // Tells the clients of live connections that something changed.
  virtual void NotifyLiveClients(uint32_t what) = 0;
  virtual void CloseAllSessions() = 0;
  // Closes the sessions idle for longer than configured.
  virtual void ExpireSessions() = 0;
  // Deletes the cached pages not used since `cut_off` (0: the cache's own
  // age) and answers the bytes freed.
  virtual uint64_t PurgePageCache(int64_t cut_off) = 0;
  virtual void ClearPageCache() = 0;
  // Whether the virtual directories are to be read again.
  virtual bool WantsVirtualDirectoryReload() = 0;
  // Asks for the virtual directories to be read again in the next idle pass.
  virtual void RequestVirtualDirReload() {}
  // Reads the virtual directories from the two databases; false on failure.
  [[nodiscard]] virtual bool ReloadVirtualDirectories(ServerDatabase& main_database,
                                                      ServerDatabase& archive_database) = 0;
  // Walks the login tokens under the server's read lock. `visit` answers
  // true for a token to remove, which is removed under the lock upgraded for
  // writing. False when an upgrade failed: the walk stopped there and the
  // token stayed.
  [[nodiscard]] virtual bool WalkLoginTokens(const std::function<bool(const LoginTokenView&)>& visit) = 0;
  // Calls `visit` for every virtual directory under the directory table's
  // read hold (a reload waits meanwhile). A site without directories calls
  // nothing.
  virtual void VisitVirtualDirectories(const std::function<void(const VirtualDirectory&)>& /*visit*/) {}
  // The user manager's view of the sessions: re-pointing them at a reload,
  // live users, closes. Null for a server that holds no sessions.
  virtual UserWebServer* UsersSeam() { return nullptr; }
  // The login tokens the site issued; null for a site that issues none.
  virtual LoginTokenSeams* LoginTokensSeam() { return nullptr; }
  // The site's web sessions, which login and logout report and close; null
  // for a site that holds none.
  virtual WebSessionTable* SessionTable() { return nullptr; }
  // The site's statistics as differences to `earlier` (the totals without
  // it); with `clear_users` the users seen are forgotten. A site that keeps
  // none leaves `out` as it is.
  virtual void SessionStatsDelta(WebStatistics& /*out*/, const WebStatistics* /*earlier*/, bool /*clear_users*/) {}

  // Bytes freed from the page cache by the idle passes.
  std::atomic<uint64_t> page_cache_freed{0};
  // The running totals of the served requests and their downloads.
  WebTotals totals;
};

// What the listener set-up thread is given; it lives until the thread ends
// (the constructor waits for it).
struct ListenerSetupRecord {
  InstanceWebSite* web_server = nullptr;
  GeneralLog* log = nullptr;           // the instance's log, attached to the thread
  const char* service_name = nullptr;  // or null for the default instance
  bool flag = false;                   // handed to the listener set-up unchanged
  bool result = false;                 // whether the site listens
};

}  // namespace vantorel
