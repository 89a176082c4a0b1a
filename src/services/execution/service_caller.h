#pragma once
// Who calls a service and what the call hands, unchanged, to the actions
// requests its pipeline runs: the caller's identity and role, the connection
// holders the caller keeps, the request as the actions see it and the
// nesting depth of the caller's dispatcher. The caller owns everything
// pointed at for the whole call.
#include <cstdint>
#include <memory>
#include <string_view>

#include "actions/role_rows/role_connection_slot.h"

namespace NSquemot {
class GeneralLog;
class RequestContext;
}  // namespace NSquemot

namespace vantorel {

class ActionClientConnection;
class ActionHttpRequest;
class ServerDatabase;

struct ServiceCaller {
  ServiceCaller(NSquemot::RequestContext& caller_context, const uint16_t* caller_role, NSquemot::GeneralLog* caller_log,
                std::unique_ptr<ServerDatabase>* main_holder, RoleConnectionSlot* query_slot,
                std::unique_ptr<ServerDatabase>* archive_holder)
      : caller(caller_context),
        role(caller_role),
        log(caller_log),
        main_database(main_holder),
        query_connection(query_slot),
        archive_database(archive_holder) {}

  NSquemot::RequestContext& caller;
  // The role the caller works in; none: the user's own role.
  const uint16_t* role;
  // The call's messages (started, succeeded, failed, processor not
  // created) go here; none: not written.
  NSquemot::GeneralLog* log;
  // Opened on first use when empty, kept by the caller.
  std::unique_ptr<ServerDatabase>* main_database;
  RoleConnectionSlot* query_connection;
  std::unique_ptr<ServerDatabase>* archive_database;
  // The caller's connection is a LIVE connection.
  bool live_connection = false;
  // The request as the actions see it; none: a view of the service call's
  // request is made for the call.
  ActionHttpRequest* actions_request = nullptr;
  // None for in-process callers.
  ActionClientConnection* connection = nullptr;
  std::string_view host_name;
  // The caller dispatcher's depth (0 for the web server and the jobs); the
  // actions of the call run at this depth.
  uint8_t depth = 0;
};

}  // namespace vantorel
