#pragma once
// The request frame: what one call of the dispatcher is given, in the order
// its callers pass it, and what every branch sees of it. The caller owns
// everything the frame points at for the whole call: the reply, the
// connection holders, the message log and the caller's identity.
#include <sys/socket.h>

#include <QDomElement>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "actions/role_rows/role_connection_slot.h"
#include "users/sessions/session_seams.h"

namespace NSquemot {
class Buffer;
class GeneralLog;
class RequestContext;
}  // namespace NSquemot

namespace vantorel {

class ActionHost;
class LogonDatabase;
class ServerDatabase;
class UserEntry;

// The HTTP request of a caller as the actions see it: the session request,
// widened by the switch that turns the connection into a LIVE connection
// once the reply is sent.
class ActionHttpRequest : public SessionRequest {
 public:
  virtual void SetLiveSwitch() = 0;
  virtual bool LiveSwitch() const = 0;

 protected:
  ~ActionHttpRequest() = default;
};

// The connection of a caller's HTTP request, widened by its local address.
class ActionClientConnection : public ClientConnection {
 public:
  // False when the address cannot be read.
  [[nodiscard]] virtual bool LocalAddress(sockaddr_storage& address) const = 0;

 protected:
  ~ActionClientConnection() = default;
};

// The deepest nesting at which a dispatcher still runs; a call one deeper is
// refused.
inline constexpr uint8_t kDeepestActionNesting = 14;

struct RequestFrame {
  // Arguments 1 to 8; the others start empty.
  RequestFrame(ActionHost& host_of_call, const QDomElement& request_element, NSquemot::Buffer& reply_buffer,
               NSquemot::RequestContext& caller_context, std::unique_ptr<ServerDatabase>* main_holder,
               RoleConnectionSlot* query_slot, std::unique_ptr<ServerDatabase>* archive_holder,
               NSquemot::GeneralLog& message_log)
      : host(host_of_call),
        request(request_element),
        reply(reply_buffer),
        caller(caller_context),
        main_database(main_holder),
        query_connection(query_slot),
        archive_database(archive_holder),
        log(message_log) {}

  ActionHost& host;                                   // 1: the instance's application context
  QDomElement request;                                // 2: its child elements are the actions
  NSquemot::Buffer& reply;                            // 3
  NSquemot::RequestContext& caller;                   // 4
  std::unique_ptr<ServerDatabase>* main_database;     // 5: opened on first use, kept by the caller
  RoleConnectionSlot* query_connection;               // 6: the role connection, kept by the caller
  std::unique_ptr<ServerDatabase>* archive_database;  // 7
  NSquemot::GeneralLog& log;                          // 8
  bool live_connection = false;                       // 9
  ActionHttpRequest* http_request = nullptr;          // 10: none for jobs
  ActionClientConnection* connection = nullptr;       // 11: none for jobs
  std::string_view host_name;                         // 12: empty when none
  const uint16_t* caller_role = nullptr;              // 13
  uint8_t depth = 0;                                  // 14: 0 for the outermost call
  // How many stored requests of registrations enclose this call: each runs
  // as a new request at depth 0, so the chain of registrations performing
  // each other is bounded by this count instead.
  uint8_t registration_chain = 0;
  // Set by the caller while the caller's login waits for a second factor or
  // an unfinished registration: only login and logout run then.
  bool login_incomplete = false;
};

// The user entry the caller is bound to; null when none.
UserEntry* CallerEntry(const RequestFrame& frame);
// Whether the caller's entry holds `right` (kRightAdmin, kRightLive, ...).
bool CallerHasRight(const RequestFrame& frame, std::size_t right);

}  // namespace vantorel
