#pragma once
// A web server over a host of the test's own: settings read from no file
// (every default) and changed by the test, a captured log, two database
// mutexes, and a private listener registry that the host opens the site's
// listeners on, or, with `bind` off, only counts the openings.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "../../certificates/listener_test_support.h"
#include "captured_log.h"
#include "certificates/configs/certificate_environment.h"
#include "certificates/listeners/listener_registry.h"
#include "documents/save/save_outputs.h"
#include "foundation/text/utf.h"
#include "loopback_port.h"
#include "server_core/settings/server_settings.h"
#include "temporary_directory.h"
#include "web/site/web_server.h"
#include "web/site/web_site_host.h"

namespace vantorel::test_support {

class FakeSiteHost final : public WebSiteHost {
 public:
  FakeSiteHost(const ServerSettings* settings, CapturedLog& log, ListenerRegistry& registry, bool bind)
      : settings_(settings), log_(log), registry_(registry), certificates_(registry), bind_(bind) {}

  const ServerSettings* Settings() const override { return settings_.load(); }
  NSquemot::GeneralLog& Log() override { return log_; }
  std::unique_lock<std::recursive_timed_mutex> LockMainDatabase() override {
    return std::unique_lock<std::recursive_timed_mutex>(main_mutex);
  }
  std::unique_lock<std::recursive_timed_mutex> LockArchiveDatabase() override {
    return std::unique_lock<std::recursive_timed_mutex>(archive_mutex);
  }
  bool IsStarted() const override { return started.load(); }
  bool IsStopping() const override { return false; }
  std::shared_mutex& StartupLock() override { return startup_lock_; }
  std::shared_ptr<const std::string> FindMimeType(std::u16string_view extension) const override {
    const auto found = mime_types.find(std::u16string(extension));
    return found == mime_types.end() ? nullptr : found->second;
  }
  void LearnMimeType(std::u16string_view extension, std::string_view type) override {
    const auto found = mime_types.find(std::u16string(extension));
    if (found == mime_types.end()) mime_types[std::u16string(extension)] = std::make_shared<const std::string>(type);
  }
  bool OpenSiteListeners(ListenerSite* site, bool plain, bool tls) override {
    opened.fetch_add(1);
    return bind_ ? registry_.OpenSiteListeners(site, plain, tls) : open_answer;
  }
  void CloseSiteListeners(ListenerSite* site) override {
    closed.fetch_add(1);
    registry_.CloseSiteListeners(site);
  }
  const CertificateEnvironment& Certificates() override { return certificates_; }
  UserOAuthTokens* OAuthTokens() override { return nullptr; }
  bool IsServing() const override { return serving.load(); }
  const DefinitionContext* ReadyDefinitions() const override { return definitions; }
  NSquemot::ReadHoldable* UserCache() override { return users; }
  UserManager* Users() override { return user_manager; }
  OAuthClientContext* OAuthClients() override { return oauth_clients; }
  OAuthTokenCache* ExternalOAuthTokens() override { return external_tokens; }
  ActionHost* Actions() override { return actions; }
  ServiceCallExecutor* ServiceCalls() override { return service_calls; }
  StoredFiles* Stores() override { return stores; }
  StoredFileAccess* FileAccess() override { return file_access; }
  ScriptPageEngine* ScriptEngine() override { return script_engine; }
  bool RunTriggerProcedures(Database& /*main*/, const TriggerList& triggers, NSquemot::GeneralLog* /*log*/) override {
    trigger_runs.fetch_add(1);
    trigger_procedures.store(triggers.procedures().size());
    return trigger_answer.load();
  }

  // The instance frees its settings before it destroys its site.
  void DropSettings() { settings_.store(nullptr); }

  std::recursive_timed_mutex main_mutex;
  std::recursive_timed_mutex archive_mutex;
  std::atomic<int> opened{0};
  std::atomic<int> closed{0};
  bool open_answer = true;
  std::atomic<bool> serving{true};
  std::atomic<bool> started{true};
  // Set by a test before the site serves.
  const DefinitionContext* definitions = nullptr;
  NSquemot::ReadHoldable* users = nullptr;
  UserManager* user_manager = nullptr;
  OAuthClientContext* oauth_clients = nullptr;
  OAuthTokenCache* external_tokens = nullptr;
  ActionHost* actions = nullptr;
  ServiceCallExecutor* service_calls = nullptr;
  StoredFiles* stores = nullptr;
  StoredFileAccess* file_access = nullptr;
  ScriptPageEngine* script_engine = nullptr;
  // What the trigger runner answers, how often it ran, and how many
  // procedures its last list named.
  std::atomic<bool> trigger_answer{true};
  std::atomic<int> trigger_runs{0};
  std::atomic<std::size_t> trigger_procedures{0};
  // Extension (no dot) -> type; empty: no type is known.
  std::map<std::u16string, std::shared_ptr<const std::string>> mime_types;

 private:
  std::atomic<const ServerSettings*> settings_;
  CapturedLog& log_;
  ListenerRegistry& registry_;
  CertificateEnvironment certificates_;
  bool bind_;
  std::shared_mutex startup_lock_;
};

// One site; the settings are the defaults, with a web root that holds
// "retrieve.htm", until the test changes them (before SetUpListeners).
class SiteWorld {
 public:
  explicit SiteWorld(bool bind = false, ListenerRegistry* shared_registry = nullptr)
      : registry_(shared_registry != nullptr ? *shared_registry : own_registry_),
        settings(std::make_unique<ServerSettings>(SettingsSource{&settings_log, directory.path() + "/", "T", false})) {
    // A web root with the page that answers uploads, so that a site starts
    // without complaint.
    settings->webroot = NSquemot::ToUtf16(directory.path() + "/");
    (void)directory.Write("retrieve.htm", "<html>[LOGINURL]</html>\n");
    auto made = std::make_unique<FakeSiteHost>(settings.get(), log, registry_, bind);
    host = made.get();
    web = std::make_unique<WebServer>(std::move(made));
    web->stop_step = std::chrono::milliseconds(10);
  }

  ListenerRegistry& registry() { return registry_; }

  TemporaryDirectory directory;
  CapturedLog settings_log;  // what reading no settings file reports
  CapturedLog log;

 private:
  ListenerRegistry own_registry_;
  ListenerRegistry& registry_;

 public:
  std::unique_ptr<ServerSettings> settings;
  FakeSiteHost* host = nullptr;
  std::unique_ptr<WebServer> web;
};

inline uint32_t Ip(const char* text) { return inet_addr(text); }

// Port (host order) -> addresses, in the network byte order of the maps.
inline PortBindings Bindings(std::initializer_list<std::pair<uint16_t, std::initializer_list<const char*>>> ports) {
  PortBindings bindings;
  for (const auto& [port, addresses] : ports) {
    auto& set = bindings[htons(port)];
    for (const char* address : addresses) set.insert(Ip(address));
  }
  return bindings;
}

// Whether a connection to 127.0.0.1:`port` is taken (listening: the
// backlog takes it even when nobody accepts).
inline bool Connects(uint16_t port) {
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool connected = connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(client);
  return connected;
}

}  // namespace vantorel::test_support
