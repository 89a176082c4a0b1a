#pragma once
// The run-action hook after a request: for each node key whose documents
// were saved, reads the node's action registration (prgetnode) on the main
// connection and starts one worker with the envelope listing the node's
// documents.
#include <cstdint>

#include "actions/request_state.h"
#include "actions/run_action/run_action_workers.h"
#include "database/database.h"
#include "foundation/identity/request_context.h"
#include "foundation/log/general_log.h"

namespace vantorel {

class UserEntry;

// The longest action name a registration row is read with (UTF-16 units);
// a longer one is not an action this server can name.
inline constexpr std::size_t kRunActionNameUnits = 256;

// How a worker's context is bound to the user a node names.
class RunActionUsers {
 public:
  // False for a user that cannot be bound (unknown, or beyond the roles).
  [[nodiscard]] virtual bool BindRunActionUser(NSquemot::RequestContext& context, int64_t user_key) = 0;

 protected:
  ~RunActionUsers() = default;
};

struct RunActionSetup {
  RunActionWorkers& workers;
  ServiceCallExecutor* services;  // null: every worker's call fails
  RunActionUsers& users;
  uint8_t depth = 0;  // of the request whose saves start the workers
};

// Starts the workers of `documents` on `main`: a node without a row or with
// an empty name starts nothing, a node with two rows logs 1000148, a user
// that cannot be bound 1000149; the node's user NULL runs as `caller`.
// False (1000146 with the node key) when a node could not be read; the map
// ends empty in every case.
[[nodiscard]] bool RunActionForDocuments(const RunActionSetup& setup, RunActionDocuments& documents, Database& main,
                                         const UserEntry* caller, NSquemot::GeneralLog& log);

}  // namespace vantorel
