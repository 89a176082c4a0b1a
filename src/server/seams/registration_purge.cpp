/*
 * Passes the purge on with the context's log and its register_realdel setting.
 */
#include "actions/registrations/purge_registrations.h"
#include "database/server_database.h"
#include "server/app_context/app_context.h"
#include "server/seams/stand_in_context_maintenance.h"

namespace vantorel {

bool StandInContextMaintenance::PurgeRegistrations(AppContext& context, ServerDatabase& main_database) {
  // The qualifier is needed: unqualified, the name would find this member itself.
  return vantorel::PurgeRegistrations(main_database, &context.log(), context.settings().register_realdel);
}

}  // namespace vantorel
