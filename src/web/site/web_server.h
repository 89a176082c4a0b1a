#pragma once
// The web site of one server instance. It holds what the site needs across
// requests: the web sessions and the login tokens (on the session table's
// lock words), the listen addresses per port, the forwarding table, the
// virtual directories, the retry fields of a 503 and the byte counters of
// the answers. The instance builds it with a WebSiteHost of its own, runs
// SetUpListeners on the listener set-up thread at start-up, drives it from
// its main loop, and stops it at its end.
//
// Views of it: InstanceWebSite (the instance and its main loop), ServingSite
// (the connection workers, and the listener registry through ListenerSite),
// ResponseSite (the answer writers), and the stop signal of the sockets of
// its connections (IsSet: the site has stopped).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/net/stop_signal.h"
#include "foundation/sync/recursive_spin_lock.h"
#include "server_core/web_site/default_bindings.h"
#include "users/oauth_login_states.h"
#include "users/sessions/web_session_table.h"
#include "web/instance_web_site.h"
#include "web/login/failed_login_limiter.h"
#include "web/login/login_tokens.h"
#include "web/pages/page_cache.h"
#include "web/pages/root_folders.h"
#include "web/pages/template_pages.h"
#include "web/request/request_parser.h"
#include "web/response/answer_compression.h"
#include "web/response/response_output.h"
#include "web/response/response_site.h"
#include "web/site/live_connections.h"
#include "web/site/virtual_directory_table.h"
#include "web/site/web_site_host.h"
#include "web/upload/upload_answer.h"
#include "web/upload/upload_receiver.h"
#include "web/workers/serving_site.h"

namespace vantorel {

class Database;
class ServerSettings;
class UserEntry;

// Message ids of the listener set-up.
inline constexpr uint32_t kMsgSiteListening = 1011009;
inline constexpr uint32_t kMsgRetrievePageNotLoaded = 1011107;
inline constexpr uint32_t kMsgAddressNotResolved = 1011112;
inline constexpr uint32_t kMsgBadListenPort = 1011117;
inline constexpr uint32_t kMsgForwardWithoutTarget = 1011118;

// Site flag bits.
inline constexpr uint8_t kSiteStopped = 0x01;          // stopped, or the listeners did not open
inline constexpr uint8_t kSiteServesPageCache = 0x04;  // set at construction
inline constexpr uint8_t kSiteReloadingUsers = 0x08;   // requests wait for the user reload
inline constexpr uint8_t kSiteReloadVirtualDirs = 0x10;
inline constexpr uint8_t kSitePaused = 0x20;  // connections take no new request

// Port (network byte order) -> IPv4 address (network byte order, 0 = every
// address) -> target; no target forwards nowhere in particular.
using ForwardMap = std::unordered_map<uint16_t, std::unordered_map<uint32_t, std::optional<std::string>>>;

class WebServer final : public InstanceWebSite,
                        public ServingSite,
                        public ResponseSite,
                        public SecurityZoneFinder,
                        public UploadSite,
                        public NSquemot::StopSignal {
 public:
  explicit WebServer(std::unique_ptr<WebSiteHost> host);
  // Stops the site (again: the second stop finds nothing left to close).
  ~WebServer() override;
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Reads the addresses, the forwarding table and the certificates from
  // the settings, asks for the first load of the virtual directories and
  // opens the listeners; true when the site listens. On failure the site
  // counts as stopped.
  [[nodiscard]] bool SetUpListeners();
  // Marks the site stopped, closes its listeners and certificates, waits
  // until no connection of it is served, closes its sessions and empties
  // its tables. Safe to call twice.
  void Stop() override;
  bool IsStopping() const { return (flags_.load() & kSiteStopped) != 0; }
  // Asks the main loop to load the virtual directories on its next pass.
  void RequestVirtualDirReload() override { flags_.fetch_or(kSiteReloadVirtualDirs); }
  uint8_t Flags() const { return flags_.load(); }

  // StopSignal: the sockets of the site's connections.
  bool IsSet() const override { return IsStopping(); }

  // ServingSite. Until requests are parsed every connection gets the bare
  // 503 and is closed.
  void HandleConnection(NSquemot::Socket& socket, char* head, std::size_t head_capacity, std::size_t head_length,
                        char* response, std::size_t response_capacity, const char* host) override;
  NSquemot::StopSignal& ConnectionStopSignal() override { return *this; }
  uint32_t ConnectionsPerAddress() const override { return connections_per_address_.load(); }

  // ListenerSite.
  uint16_t WorkerCount() const override { return worker_count_.load(); }
  NSquemot::GeneralLog* Log() const override { return &host_->Log(); }
  const PortBindings& PlainBindings() const override { return plain_bindings_; }
  const PortBindings& TlsBindings() const override { return tls_bindings_; }
  const HostTable& Hosts() const override;

  // ResponseSite.
  int64_t Now() const override;
  std::shared_ptr<const std::string> FindMimeType(std::u16string_view extension) const override {
    return host_->FindMimeType(extension);
  }

  // UploadSite: the pre-authentication and the security zone's user of the
  // authentication front, run on the head alone.
  [[nodiscard]] bool BindUploadCaller(HttpRequest& request, NSquemot::RequestContext& identity,
                                      NSquemot::AbstractSocket* socket) override;
  std::string UploadStoreRoot() override;
  UploadSlots& upload_slots() override { return upload_slots_; }
  // The answer to an upload request: the stored files' page for a bound
  // caller whose body was received; 503 for one refused over the limit,
  // 403 without a user, 500 when the body had nowhere to wait.
  UploadAnswer AnswerReceivedUpload(HttpRequest& request, const NSquemot::RequestContext& identity,
                                    std::unique_ptr<Database>& main_database);

  // SecurityZoneFinder: under the table's read lock, the first zone that
  // covers the request's path marks the request (zone prefix length, and
  // for a zone that names a user the zone flag and id).
  bool FindSecurityZone(HttpRequest& request) const override;
  // The file path (UTF-16, into `file_path`) of a URL path through the
  // first virtual directory that applies; answers its length, 0 when none
  // applies. `user` is the caller's bound user (a user-map directory needs
  // one); `is_file` is set when no home page was appended; `download` is
  // set (never cleared) for a download directory; with a request, an
  // appended home page sets its reply extension and a varnik item its
  // script variable. `root_length` receives the length of the directory the
  // file must stay beneath (the directory path and the user folder), 0 for
  // a varnik item's page, which lies beneath the web root. The reply
  // extension is a view into `file_path`. A mapping that would leave its
  // root (a climbing rest, user folder or home page, a NUL) answers 0.
  std::size_t MapUrlToFile(std::u16string_view path, std::u16string& file_path, const UserEntry* user, bool* is_file,
                           bool* download, HttpRequest* request, std::size_t* root_length = nullptr);

  // The file answer of `request`: a static file below the web root or a
  // virtual directory, a stored file, or a script page. False when a send
  // or a read failed and the connection is to be dropped.
  [[nodiscard]] bool ServeFile(ResponseOutput& output, HttpRequest& request, NSquemot::RequestContext& identity,
                               bool keep_alive, std::unique_ptr<Database>& main_database);
  // Redirects a directory URL that lacks its final slash to the path with
  // it; false when the send before a retry failed.
  [[nodiscard]] bool RedirectToDirectory(ResponseOutput& output, HttpRequest& request, bool keep_alive);
  // Runs the script page `page` holds through the instance's script engine
  // (the caller has checked there is one); the produced body goes to `body`.
  // False when the page failed; a page that did not compile fills `error`.
  [[nodiscard]] bool RunScriptPage(NSquemot::RequestContext& identity, HttpRequest& request, const CachedFile& page,
                                   std::string& body, std::optional<ScriptCompileError>& error);

  // InstanceWebSite.
  void UpdateCountdown(int64_t now) override;
  uint32_t RequestsInProgress() override { return requests_in_progress_.load(); }
  uint32_t BusyConnections() override { return requests_in_progress_.load(); }
  void SetPaused(bool paused) override { SetFlag(kSitePaused, paused); }
  void SetReloading(bool reloading) override { SetFlag(kSiteReloadingUsers, reloading); }
  // ORs `what` into every live connection's notification bits and wakes it.
  void NotifyLiveClients(uint32_t what) override { live_connections_.NotifyAll(static_cast<uint8_t>(what)); }
  void CloseAllSessions() override { sessions_.CloseAllSessions(); }
  void ExpireSessions() override { (void)sessions_.ExpireSessions(); }
  uint64_t PurgePageCache(int64_t cut_off) override;
  void ClearPageCache() override;
  bool WantsVirtualDirectoryReload() override { return (flags_.load() & kSiteReloadVirtualDirs) != 0; }
  [[nodiscard]] bool ReloadVirtualDirectories(ServerDatabase& main_database, ServerDatabase& archive_database) override;
  [[nodiscard]] bool WalkLoginTokens(const std::function<bool(const LoginTokenView&)>& visit) override;
  void VisitVirtualDirectories(const std::function<void(const VirtualDirectory&)>& visit) override;
  UserWebServer* UsersSeam() override { return &users_seam_; }
  LoginTokenSeams* LoginTokensSeam() override { return &login_tokens_; }
  WebSessionTable* SessionTable() override { return &sessions_; }
  // The sessions' counters, the compressed answers, the page cache, the
  // running totals and the busy connections.
  void SessionStatsDelta(WebStatistics& out, const WebStatistics* earlier, bool clear_users) override;

  WebSessionTable& sessions() { return sessions_; }
  LoginTokenMap& login_tokens() { return login_tokens_; }
  FailedLoginLimiter& login_limiter() { return login_limiter_; }
  // The outside logins the login front sent to a provider and awaits back.
  OAuthLoginStates& login_states() { return login_states_; }
  VirtualDirectoryTable& virtual_directories() { return virtual_directories_; }
  // Made by SetUpListeners, once the instance has its settings: null before.
  PageCache* page_cache() { return page_cache_.get(); }
  TemplatePages* template_pages() { return template_pages_.get(); }
  const ForwardMap& forward_map() const { return forward_; }
  // What the request parser reads of the site; set up with the listeners.
  const RequestSite& request_site() const { return request_site_; }
  // The requests being answered now; a pause waits for them.
  std::atomic<uint32_t>& answering_requests() { return requests_in_progress_; }
  NSquemot::RecursiveSpinLock& site_lock() { return site_lock_; }
  LiveConnectionMap& live_connections() { return live_connections_; }
  WebSiteHost& host() { return *host_; }

  // Set with the retry delay (to the same value) by the pause with a delay;
  // the countdown starts from it.
  std::atomic<int32_t> second_retry_delay{0};
  // The answers the site built and compressed.
  CompressionStatistics compression_statistics;
  // The script pages' application object with a lock of its own (the script
  // library's record, made on its first use): a page may hold it for its
  // whole run, which must not stall the template pages under site_lock().
  using ScriptObject = std::unique_ptr<void, void (*)(void*)>;
  std::once_flag application_object_once;
  ScriptObject application_object{nullptr, nullptr};
  // Between the stop's looks at the connections being served.
  std::chrono::milliseconds stop_step{200};

 private:
  // The load clears the reload flag under the table's write lock.
  friend class VirtualDirectoryTable;

  void SetFlag(uint8_t bit, bool on) {
    if (on) {
      flags_.fetch_or(bit);
    } else {
      flags_.fetch_and(static_cast<uint8_t>(~bit));
    }
  }
  // The address list of one pass into `bindings`.
  void BindAddresses(PortBindings& bindings, const std::optional<std::set<std::string>>& entries,
                     uint16_t default_port);
  // Registers the certificate file pairs of the host list; whether any
  // registration worked.
  bool RegisterCertificates(const ServerSettings& settings);
  void ReadForwardMap(const ServerSettings& settings);

  std::unique_ptr<WebSiteHost> host_;
  NSquemot::RecursiveSpinLock site_lock_;
  std::atomic<uint8_t> flags_{0};
  std::atomic<uint32_t> requests_in_progress_{0};
  std::atomic<uint16_t> worker_count_{0};
  std::atomic<uint32_t> connections_per_address_{0};
  // Written by the set-up thread before the listeners open; read-only after.
  PortBindings plain_bindings_;
  PortBindings tls_bindings_;
  ForwardMap forward_;
  RequestSite request_site_;
  WebSessionTable sessions_;
  // On the session table's lock words; it outlives the map.
  LoginTokenMap login_tokens_;
  SessionTableWebServer users_seam_;
  // The live users' connections; the users seam wakes them.
  LiveConnectionMap live_connections_;
  FailedLoginLimiter login_limiter_;
  OAuthLoginStates login_states_{OAuthSources::System()};
  // Its lock words are taken for reading by the const look-ups too.
  mutable VirtualDirectoryTable virtual_directories_;
  // Both read the settings, which the instance reads after it built its
  // site; made before the listeners open, so no worker and no pass of the
  // main loop sees them change.
  std::unique_ptr<PageCache> page_cache_;
  std::unique_ptr<TemplatePages> template_pages_;
  // The folders the file answer opens beneath.
  RootFolders root_folders_;
  UploadSlots upload_slots_{16};
  UploadReceiver upload_receiver_{*this};
};

// The listener set-up thread's routine: the argument is a
// ListenerSetupRecord whose web server is a WebServer. Attaches the
// record's log to the thread; answers (and stores in the record) whether
// the site listens.
uint32_t ListenerSetupThread(void* argument);

}  // namespace vantorel
