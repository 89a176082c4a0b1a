#pragma once
// What the listener registry reads of a web site when it opens and closes the
// site's listeners. The web server implements it; the registry only borrows
// the site between its opening and its closing.
#include <cstdint>

#include "server_core/web_site/default_bindings.h"
#include "server_core/web_site/host_table.h"

namespace NSquemot {
class GeneralLog;
}

namespace vantorel {

class ListenerSite {
 public:
  virtual ~ListenerSite() = default;

  // The idle workers the site asks for while its listeners are open.
  virtual uint16_t WorkerCount() const = 0;
  // The instance's log; null for none.
  virtual NSquemot::GeneralLog* Log() const = 0;
  // Read when the listeners open; closing needs neither, so a site may
  // reload its settings in between.
  virtual const PortBindings& PlainBindings() const = 0;
  virtual const PortBindings& TlsBindings() const = 0;
  // Plain listeners serve the accepted hosts, TLS listeners those with
  // certificate files.
  virtual const HostTable& Hosts() const = 0;
};

}  // namespace vantorel
