/*
 * Builds the site around its host, takes it down again, and between the two answers the periodic
 * calls for the countdown, the statistics, the page cache and the virtual directories. The flags,
 * the retry fields and the running totals are atomics, read here without the site's lock. The page
 * cache and the template pages can still be null, so each use here checks first. Stop moves from
 * refusing work, through waiting for the connections, to emptying the tables, and that order must
 * stay.
 */
#include "web/site/web_server.h"

#include <ctime>
#include <thread>

#include "certificates/configs/host_certificate_registration.h"
#include "database/server_database.h"
#include "foundation/net/socket.h"
#include "server_core/settings/server_settings.h"
#include "web/response/response_head.h"

namespace vantorel {

namespace {

// Without settings the session table starts with the default values of WebSessionSettings.
WebSessionSettings SessionSettingsOf(const ServerSettings* settings) {
  return settings != nullptr ? WebSessionSettings::From(*settings) : WebSessionSettings{};
}

}  // namespace

WebServer::WebServer(std::unique_ptr<WebSiteHost> host)
    : host_(std::move(host)),
      sessions_(&host_->Log(), SessionSettingsOf(host_->Settings())),
      login_tokens_(sessions_, host_->OAuthTokens()),
      users_seam_(sessions_),
      virtual_directories_(this) {
  // These links are set in the body because the objects need each other: the tokens are built from
  // the sessions, and the live connections are constructed after the seam.
  sessions_.SetLoginTokens(&login_tokens_);
  users_seam_.SetLiveConnections(&live_connections_);
  // The virtual directories are first read by the main loop.
  flags_.store(kSiteServesPageCache | kSiteReloadVirtualDirs);
}

WebServer::~WebServer() { Stop(); }

const HostTable& WebServer::Hosts() const {
  // Static, because the caller gets a reference that must outlive this call.
  static const HostTable kNoHosts;
  const ServerSettings* settings = host_->Settings();
  return settings != nullptr ? settings->host_table : kNoHosts;
}

int64_t WebServer::Now() const { return static_cast<int64_t>(std::time(nullptr)); }

void WebServer::Stop() {
  // The flag goes up before the wake, so a woken connection already finds the site stopped.
  flags_.fetch_or(kSiteStopped);
  // Live connections wait for a wake or a second; they end at once.
  live_connections_.NotifyAll(0);
  host_->CloseSiteListeners(this);
  if (const ServerSettings* settings = host_->Settings()) {
    for (const auto& [name, entry] : settings->host_table) {
      if (entry.files && entry.files->first) {
        (void)UnregisterHostCertificate(host_->Certificates(), this, entry.files->first.get());
      }
    }
  }
  // Workers hold no reference to the site: it must outlast every
  // connection they serve for it.
  while (active_connections.load() != 0) std::this_thread::sleep_for(stop_step);
  // Only after the wait, when no served connection can still be using a session. The wait has no
  // time limit.
  sessions_.CloseAllSessions();
  // The next use after a stop reads the templates again.
  if (template_pages_) template_pages_->Free();
  if (page_cache_) (void)page_cache_->Clear();
  virtual_directories_.Clear();
}

// With a delay of 60 started at 1000, a call at 1045 stores 15 and one at 1060 stores 0; the call
// at 1061 also clears the start, which ends the countdown.
void WebServer::UpdateCountdown(int64_t now) {
  const int64_t start = retry_time.load();
  if (start == 0) return;
  const int64_t remaining = static_cast<int64_t>(second_retry_delay.load()) - (now - start);
  if (remaining < 0) {
    retry_time.store(0);
    retry_delay.store(0);
  } else {
    retry_delay.store(static_cast<int32_t>(remaining));
  }
}

namespace {

// Running totals only grow; a reading below the earlier one counts as none.
uint64_t WebTotalSince(const std::atomic<uint64_t>& total, uint64_t earlier) {
  const uint64_t now = total.load(std::memory_order_relaxed);
  return now > earlier ? now - earlier : 0;
}

}  // namespace

// The earlier record must hold totals, as a call with null gives, not a previous difference: 500
// requests against 420 give 80. It must not be the output record, which is reset before the
// earlier values are read.
void WebServer::SessionStatsDelta(WebStatistics& out, const WebStatistics* earlier, bool clear_users) {
  const WebStatistics none;
  const WebStatistics& before = earlier != nullptr ? *earlier : none;
  WebStatsRecord sessions;
  (void)sessions_.SessionStatsDelta(sessions, nullptr, clear_users);
  out = WebStatistics{};
  out.requests = WebTotalSince(totals.requests, before.requests);
  out.frequests = WebTotalSince(totals.frequests, before.frequests);
  out.xmlrequests = WebTotalSince(totals.xmlrequests, before.xmlrequests);
  out.sessions_started =
      sessions.sessions_created > before.sessions_started ? sessions.sessions_created - before.sessions_started : 0;
  const uint64_t compressed = compression_statistics.Count();
  out.compressed = compressed > before.compressed ? compressed - before.compressed : 0;
  // Means cannot be subtracted like totals, so both counts go along with both means.
  out.compression =
      NSquemot::MeanTakenOut(compressed, compression_statistics.AverageRatio(), before.compressed, before.compression);
  out.uniq_users = sessions.login_users;
  out.disposed = WebTotalSince(page_cache_freed, before.disposed);
  out.download = WebTotalSince(other_bytes, before.download);
  out.sessions_terminated =
      sessions.sessions_closed > before.sessions_terminated ? sessions.sessions_closed - before.sessions_terminated : 0;
  out.session_lasts = NSquemot::MeanTakenOut(sessions.sessions_closed, sessions.average_session_length,
                                             before.sessions_terminated, before.session_lasts);
  out.xmldownload = WebTotalSince(actions_bytes, before.xmldownload);
  out.soapdownload = WebTotalSince(service_bytes, before.soapdownload);
  out.filedownload = WebTotalSince(out_file_bytes, before.filedownload);
  out.bigdownload = WebTotalSince(streamed_bytes, before.bigdownload);
  const uint32_t busy = BusyConnections();
  // Capped, since a plain cast would turn 70000 into 4464.
  out.sockets = busy > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(busy);
  if (page_cache_ != nullptr) page_cache_->Snapshot(out.web_cache, earlier != nullptr ? &earlier->web_cache : nullptr);
}

uint64_t WebServer::PurgePageCache(int64_t cut_off) { return page_cache_ ? page_cache_->PurgeByAge(cut_off) : 0; }

void WebServer::ClearPageCache() {
  if (page_cache_) (void)page_cache_->Clear();
}

bool WebServer::ReloadVirtualDirectories(ServerDatabase& main_database, ServerDatabase& archive_database) {
  return virtual_directories_.Load(main_database, archive_database);
}

bool WebServer::WalkLoginTokens(const std::function<bool(const LoginTokenView&)>& visit) {
  return login_tokens_.Walk([&visit](const LoginToken& token, int64_t last_used) {
    LoginTokenView view;
    // Points into the token, so a visitor should copy what it keeps.
    view.user = &token.identity.owner_key;
    view.last_use = last_used;
    return visit(view);
  });
}

}  // namespace vantorel
