#pragma once
// What the web server asks of the instance that owns it: its settings and
// log, its two database mutexes, its state, the start-up lock the request
// loop reads under, its MIME table, where the site's listeners and
// certificates are registered, its OAuth tokens, whether it serves, its
// application context's definitions, user cache, OAuth clients and outside
// tokens, its services, its file stores and who may have their files, its script engine and the runner
// of the trigger procedures a document save files. The instance
// hands one to the web server's constructor; tests put in their own.
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "foundation/log/general_log.h"
#include "foundation/sync/lock_words.h"

namespace vantorel {

class ActionHost;
class Database;
class DefinitionContext;
class ListenerSite;
class OAuthClientContext;
class OAuthTokenCache;
class ScriptPageEngine;
class ServiceCallExecutor;
class StoredFileAccess;
class StoredFiles;
class TriggerList;
class ServerSettings;
class UserManager;
class UserOAuthTokens;
struct CertificateEnvironment;

class WebSiteHost {
 public:
  WebSiteHost() = default;
  WebSiteHost(const WebSiteHost&) = delete;
  WebSiteHost& operator=(const WebSiteHost&) = delete;
  virtual ~WebSiteHost() = default;

  // Null before the instance has read its settings and after it freed them.
  virtual const ServerSettings* Settings() const = 0;
  virtual NSquemot::GeneralLog& Log() = 0;
  // The database mutexes, waited for without a limit.
  virtual std::unique_lock<std::recursive_timed_mutex> LockMainDatabase() = 0;
  virtual std::unique_lock<std::recursive_timed_mutex> LockArchiveDatabase() = 0;
  virtual bool IsStarted() const = 0;
  virtual bool IsStopping() const = 0;
  // Held for writing while the instance starts or restarts.
  virtual std::shared_mutex& StartupLock() = 0;
  // The type of `extension` (no dot, any case); null when none.
  virtual std::shared_ptr<const std::string> FindMimeType(std::u16string_view extension) const = 0;
  // Records `type` for `extension` unless the extension has a type, in the
  // database and the table.
  virtual void LearnMimeType(std::u16string_view extension, std::string_view type) = 0;

  // The registry's operations around its write lock.
  [[nodiscard]] virtual bool OpenSiteListeners(ListenerSite* site, bool plain, bool tls) = 0;
  virtual void CloseSiteListeners(ListenerSite* site) = 0;
  // Where the site's certificate configurations are registered.
  virtual const CertificateEnvironment& Certificates() = 0;
  // The OAuth tokens the instance keeps per user, which a revoked login
  // token takes with it; null when the instance keeps none.
  virtual UserOAuthTokens* OAuthTokens() = 0;

  // Whether the instance answers requests: not while it starts or is
  // paused (a connection then gets the 503 page).
  virtual bool IsServing() const = 0;
  // The application context's definitions while it exists and is ready;
  // null otherwise (the request loop then skips the application's routes).
  virtual const DefinitionContext* ReadyDefinitions() const = 0;
  // The user cache the callers' identities hold their users in; null
  // before the application context exists.
  virtual NSquemot::ReadHoldable* UserCache() = 0;
  // The same cache as the manager that authenticates and binds callers;
  // null before the application context exists.
  virtual UserManager* Users() = 0;
  // Where the registrations of the server's own OAuth clients are read;
  // null before the application context exists.
  virtual OAuthClientContext* OAuthClients() = 0;
  // The tokens obtained from outside identity providers (login callbacks,
  // account links); null before the application context exists.
  virtual OAuthTokenCache* ExternalOAuthTokens() = 0;
  // The dispatcher's host for actions requests: the application context
  // while it is ready; null otherwise (no actions run).
  virtual ActionHost* Actions() = 0;
  // Runs the application's services (service URLs, outside token
  // validation, the login callback): the application context while it is
  // ready; null otherwise (service URLs answer 501, the others fail).
  virtual ServiceCallExecutor* ServiceCalls() = 0;
  // The file stores; null while the instance has none (a stored file is
  // then unknown).
  virtual StoredFiles* Stores() = 0;
  // Who may have a stored file; null while there is no ready application
  // context (an out-file link is then refused).
  virtual StoredFileAccess* FileAccess() { return nullptr; }
  // The script engine; null while there is none (a script page answers 501).
  virtual ScriptPageEngine* ScriptEngine() = 0;
  // Runs the trigger procedures a save filed, on `main` inside its open
  // transaction; false when one refused or could not be run (logged).
  [[nodiscard]] virtual bool RunTriggerProcedures(Database& main, const TriggerList& triggers,
                                                  NSquemot::GeneralLog* log) = 0;
};

}  // namespace vantorel
