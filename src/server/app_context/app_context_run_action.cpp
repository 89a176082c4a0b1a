// The application context's run-action hook: the workers of the documents a
// request saved, started once the request's own work is done.
#include "actions/run_action/run_action_nodes.h"
#include "database/server_database.h"
#include "definitions/system_procedures/web_authentication_procedures.h"
#include "server/app_context/app_context.h"

namespace vantorel {

void AppContext::RunActionForDocuments(RunActionDocuments& documents, std::unique_ptr<ServerDatabase>& main_database,
                                       UserEntry* caller, uint8_t depth) {
  // Without the columns prgetnode reads the procedure is not generated: no
  // node has a run-action.
  if (documents.empty() || !HasRegistrationNodeColumns(*this) ||
      (!main_database && !OpenMainDatabase(main_database, log()))) {
    documents.clear();
    return;
  }
  ServiceCallExecutor* services = seams_.service_calls ? seams_.service_calls() : this;
  const RunActionSetup setup{run_action_workers_, services, run_action_, depth};
  // A node that could not be read is logged; the request has ended either way.
  (void)vantorel::RunActionForDocuments(setup, documents, *main_database, caller, log());
}

}  // namespace vantorel
