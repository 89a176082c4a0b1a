#pragma once
// The instance as its web server sees it: settings, log, database mutexes,
// state, start-up lock and MIME table of the instance, and the process's
// listener registry and certificate environment.
#include <memory>

#include "server/instance/instance_file_access.h"
#include "server/instance/instance_stored_files.h"
#include "server/instance/server_instance.h"
#include "web/login/login_tokens.h"
#include "web/pages/script_page_engine.h"
#include "web/site/web_site_host.h"

namespace vantorel {

class InstanceSiteHost final : public WebSiteHost {
 public:
  explicit InstanceSiteHost(ServerInstance& instance) : instance_(instance) {}

  const ServerSettings* Settings() const override { return instance_.settings(); }
  NSquemot::GeneralLog& Log() override { return instance_.log(); }
  std::unique_lock<std::recursive_timed_mutex> LockMainDatabase() override {
    return instance_.LockMainDatabaseForever();
  }
  std::unique_lock<std::recursive_timed_mutex> LockArchiveDatabase() override {
    return instance_.LockArchiveDatabaseForever();
  }
  bool IsStarted() const override { return instance_.IsStarted(); }
  bool IsStopping() const override { return instance_.IsStopping(); }
  std::shared_mutex& StartupLock() override { return instance_.startup_lock(); }
  std::shared_ptr<const std::string> FindMimeType(std::u16string_view extension) const override {
    return instance_.mime_table().FindMimeType(extension);
  }
  // On the instance's main connection under its mutex; a failure is logged
  // by the table's call and the upload goes on.
  void LearnMimeType(std::u16string_view extension, std::string_view type) override;
  [[nodiscard]] bool OpenSiteListeners(ListenerSite* site, bool plain, bool tls) override;
  void CloseSiteListeners(ListenerSite* site) override;
  const CertificateEnvironment& Certificates() override;
  UserOAuthTokens* OAuthTokens() override { return &oauth_tokens_; }
  bool IsServing() const override;
  const DefinitionContext* ReadyDefinitions() const override;
  NSquemot::ReadHoldable* UserCache() override;
  UserManager* Users() override;
  OAuthClientContext* OAuthClients() override;
  OAuthTokenCache* ExternalOAuthTokens() override;
  ActionHost* Actions() override;
  // The application context's while it is ready.
  ServiceCallExecutor* ServiceCalls() override;
  // The file stores while the instance has its manager.
  StoredFiles* Stores() override { return instance_.store_manager() != nullptr ? &stored_files_ : nullptr; }
  // While the application context is ready.
  StoredFileAccess* FileAccess() override;
  ScriptPageEngine* ScriptEngine() override { return script_engine_.get(); }
  // The engine needs the web server this host belongs to, made after it.
  void AttachScriptEngine(std::unique_ptr<ScriptPageEngine> engine) { script_engine_ = std::move(engine); }
  // On `main`, inside the save's open transaction.
  [[nodiscard]] bool RunTriggerProcedures(Database& main, const TriggerList& triggers,
                                          NSquemot::GeneralLog* log) override;

 private:
  // The application context's token cache, made after the web server and
  // gone before it: while there is none, there is nothing to drop.
  class ContextOAuthTokens final : public UserOAuthTokens {
   public:
    explicit ContextOAuthTokens(ServerInstance& instance) : instance_(instance) {}
    void DropUser(const std::string& owner_key) override;

   private:
    ServerInstance& instance_;
  };

  ServerInstance& instance_;
  ContextOAuthTokens oauth_tokens_{instance_};
  InstanceStoredFiles stored_files_{instance_};
  InstanceFileAccess file_access_{instance_};
  std::unique_ptr<ScriptPageEngine> script_engine_;
};

}  // namespace vantorel
