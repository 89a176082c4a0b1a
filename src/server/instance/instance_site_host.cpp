#include "server/instance/instance_site_host.h"

#include "certificates/listeners/listener_registry.h"
#include "server/app_context/app_context.h"
#include "server/housekeeping/certificate_maintenance.h"

namespace vantorel {

bool InstanceSiteHost::OpenSiteListeners(ListenerSite* site, bool plain, bool tls) {
  return ProcessListenerRegistry().OpenSiteListeners(site, plain, tls);
}

void InstanceSiteHost::CloseSiteListeners(ListenerSite* site) { ProcessListenerRegistry().CloseSiteListeners(site); }

const CertificateEnvironment& InstanceSiteHost::Certificates() { return ProcessCertificateEnvironment(); }

void InstanceSiteHost::ContextOAuthTokens::DropUser(const std::string& owner_key) {
  if (AppContext* context = instance_.app_context()) context->oauth_token_cache().DropOwner(owner_key);
}

}  // namespace vantorel
