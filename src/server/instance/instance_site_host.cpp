#include "server/instance/instance_site_host.h"

#include "certificates/listeners/listener_registry.h"
#include "server/housekeeping/certificate_maintenance.h"

namespace vantorel {

bool InstanceSiteHost::OpenSiteListeners(ListenerSite* site, bool plain, bool tls) {
  return ProcessListenerRegistry().OpenSiteListeners(site, plain, tls);
}

void InstanceSiteHost::CloseSiteListeners(ListenerSite* site) { ProcessListenerRegistry().CloseSiteListeners(site); }

const CertificateEnvironment& InstanceSiteHost::Certificates() { return ProcessCertificateEnvironment(); }

}  // namespace vantorel
