/*
 * Answers the web server's questions about one instance by passing them to the instance, its
 * application context or the process-wide listener registry and certificate environment. The
 * application context is looked up again on each call that needs it, because a start-up can drop
 * it and build another, so callers must expect null. Definitions, file access, service calls and
 * actions are given out only once the context is ready. The users, the OAuth clients and the token
 * cache need only a context that exists.
 */
#include "server/instance/instance_site_host.h"

#include "certificates/listeners/listener_registry.h"
#include "database/database.h"
#include "database/routines/trigger_list.h"
#include "server/app_context/app_context.h"
#include "server/housekeeping/certificate_maintenance.h"
#include "server/instance/instance_state.h"

namespace vantorel {
bool InstanceSiteHost::OpenSiteListeners(ListenerSite* site, bool plain, bool tls) {
  return ProcessListenerRegistry().OpenSiteListeners(site, plain, tls);
}

void InstanceSiteHost::CloseSiteListeners(ListenerSite* site) { ProcessListenerRegistry().CloseSiteListeners(site); }

const CertificateEnvironment& InstanceSiteHost::Certificates() { return ProcessCertificateEnvironment(); }

void InstanceSiteHost::LearnMimeType(std::u16string_view extension, std::string_view type) {
  const std::unique_lock<std::recursive_timed_mutex> lock = instance_.LockMainDatabase();
  std::unique_ptr<ServerDatabase>& main = instance_.main_database();
  // The lock can come back unowned and the main database can be absent; the type is then not
  // learned and the caller is not told.
  if (!lock.owns_lock() || !main) return;
  // An extension that has a type keeps it: the answer says so, nothing else.
  (void)instance_.mime_table().AddMimeType(*main, &instance_.log(), type, extension, false);
}

// Both bits must be clear: an instance that is only paused, or only starting, already gives false.
bool InstanceSiteHost::IsServing() const { return (instance_.State() & (kInstanceStarting | kInstancePaused)) == 0; }

const DefinitionContext* InstanceSiteHost::ReadyDefinitions() const {
  const AppContext* context = instance_.app_context();
  return context != nullptr && context->IsReady() ? context : nullptr;
}

StoredFileAccess* InstanceSiteHost::FileAccess() {
  const AppContext* context = instance_.app_context();
  // The object is a member of this host, so readiness alone decides whether it is given out.
  return context != nullptr && context->IsReady() ? &file_access_ : nullptr;
}

ServiceCallExecutor* InstanceSiteHost::ServiceCalls() {
  AppContext* context = instance_.app_context();
  return context != nullptr && context->IsReady() ? context : nullptr;
}

ActionHost* InstanceSiteHost::Actions() {
  AppContext* context = instance_.app_context();
  return context != nullptr && context->IsReady() ? context : nullptr;
}

NSquemot::ReadHoldable* InstanceSiteHost::UserCache() {
  AppContext* context = instance_.app_context();
  // The same object that Users() returns, seen through its read-hold interface.
  return context != nullptr ? &context->user_manager() : nullptr;
}

UserManager* InstanceSiteHost::Users() {
  AppContext* context = instance_.app_context();
  return context != nullptr ? &context->user_manager() : nullptr;
}

OAuthClientContext* InstanceSiteHost::OAuthClients() { return instance_.app_context(); }

OAuthTokenCache* InstanceSiteHost::ExternalOAuthTokens() {
  AppContext* context = instance_.app_context();
  return context != nullptr ? &context->oauth_token_cache() : nullptr;
}

void InstanceSiteHost::ContextOAuthTokens::DropUser(const std::string& owner_key) {
  if (AppContext* context = instance_.app_context()) context->oauth_token_cache().DropOwner(owner_key);
}

bool InstanceSiteHost::RunTriggerProcedures(Database& main, const TriggerList& triggers, NSquemot::GeneralLog* log) {
  return main.RunTriggerProcedures(triggers, log);
}

}  // namespace vantorel
