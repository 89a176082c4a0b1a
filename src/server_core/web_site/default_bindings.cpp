#include "server_core/web_site/default_bindings.h"

#include <arpa/inet.h>

namespace vantorel {

const PortBindings& DefaultHttpBindings() {
  static const PortBindings bindings = {{htons(80), {htonl(INADDR_ANY)}}};
  return bindings;
}

const PortBindings& DefaultHttpsBindings() {
  static const PortBindings bindings = {{htons(443), {htonl(INADDR_ANY)}}};
  return bindings;
}

}  // namespace vantorel
