// A user's password change saved on its own: one transaction on each
// connection around the save and its trigger procedures.
#include "database/server_database.h"
#include "database/statements/transaction_scope.h"
#include "documents/document.h"
#include "documents/history/history_stamp.h"
#include "documents/save/save_caller.h"
#include "documents/save/save_host.h"
#include "documents/save/save_outputs.h"

namespace vantorel {

bool DocumentItem::SavePasswordChange(std::unique_ptr<ServerDatabase>& main, std::unique_ptr<ServerDatabase>& archive,
                                      SaveHost& host, NSquemot::GeneralLog* log, const SaveCaller& caller) {
  Database* main_connection = host.Connection(main, false, log);
  if (main_connection == nullptr) return false;
  Database* archive_connection = host.Connection(archive, true, log);
  if (archive_connection == nullptr) return false;
  // Scopes still active when they go roll their transactions back.
  TransactionScope main_transaction(*main_connection, log, true);
  if (!main_transaction.active()) return false;
  TransactionScope archive_transaction(*archive_connection, log, true);
  if (!archive_transaction.active()) return false;
  SaveOutputs outputs;
  HistoryAttributes attributes;
  attributes.label = u"User changed password";
  if (!Save(*main_connection, *archive_connection, log, caller, outputs, attributes, false)) return false;
  if (!host.RunTriggerProcedures(*main_connection, outputs.triggers, log)) return false;
  return main_transaction.Commit() && archive_transaction.Commit();
}

}  // namespace vantorel
