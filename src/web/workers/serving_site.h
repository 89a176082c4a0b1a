#pragma once
// What a connection worker needs of the web site it picked for a connection:
// the request loop that serves the connection until it closes, the stop
// signal the connection's socket answers to while it is served, and the
// counters of connections being served. The web server implements it; the
// listener registry hands the worker a ListenerSite, and a site that does not
// serve connections counts as no site.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "certificates/listeners/listener_site.h"
#include "foundation/net/stop_signal.h"

namespace NSquemot {
class Socket;
}

namespace vantorel {

class ServingSite : public ListenerSite {
 public:
  // Serves `socket` until the connection ends. `head` holds the bytes read
  // so far (`head_length` of them, within `head_capacity`); `response` is
  // the worker's answer buffer; `host` the lower-cased Host value without
  // its port.
  virtual void HandleConnection(NSquemot::Socket& socket, char* head, std::size_t head_capacity,
                                std::size_t head_length, char* response, std::size_t response_capacity,
                                const char* host) = 0;
  // Set once the site stops; a served connection's waits end at their next
  // poll.
  virtual NSquemot::StopSignal& ConnectionStopSignal() = 0;
  // How many connections one peer address may have served at once on the
  // site's listeners; 0 for no limit.
  virtual uint32_t ConnectionsPerAddress() const { return 0; }

  // Connections of this site being served now, and served in all.
  std::atomic<int32_t> active_connections{0};
  std::atomic<uint64_t> connection_total{0};
};

}  // namespace vantorel
