#pragma once
// Which site of a listening socket answers a request host.
#include <string_view>

#include "certificates/listeners/listener_record.h"

namespace vantorel {

class ListenerSite;

// Under the registry's lock. `host` is lower-case without a port. The site
// registered for exactly that host; else the first wildcard entry "*suffix"
// whose suffix ends the host with no "." in front of it (a.example.com for
// "*.example.com", not a.b.example.com); else the entry without a name or
// named "*" (the last such one in map order); else null.
ListenerSite* ChooseSite(const ListenerRecord::HostMap& hosts, std::string_view host);

}  // namespace vantorel
