/*
 * Serves change-password from the instance and the context, opening each connection at most once
 * per holder as long as the holder stays filled.
 */
#include "server/app_context/app_context_password_change.h"

#include "database/server_database.h"
#include "server/app_context/app_context.h"
#include "server/instance/server_instance.h"

namespace vantorel {

Database* AppContextPasswordChange::Connection(std::unique_ptr<ServerDatabase>& holder, bool archive,
                                               NSquemot::GeneralLog* log) {
  // A filled holder is returned without a look at `archive`, so the main and the archive database
  // need a holder each; sharing one would return whichever was opened first.
  if (holder != nullptr) return holder.get();
  ServerInstance* instance = context_.instance();
  if (instance == nullptr) return nullptr;
  const bool opened =
      archive ? instance->OpenArchiveDatabase(holder, log, true) : instance->OpenMainDatabase(holder, log, true);
  return opened ? holder.get() : nullptr;
}

bool AppContextPasswordChange::RunTriggerProcedures(Database& main, const TriggerList& triggers,
                                                    NSquemot::GeneralLog* log) {
  return main.RunTriggerProcedures(triggers, log);
}

UserDetailsHost& AppContextPasswordChange::PasswordUserKeys() { return context_.user_details(); }

LoginTokenSeams* AppContextPasswordChange::PasswordLoginTokens() { return context_.LoginTokens(); }

}  // namespace vantorel
