// The request's role connection and the row visibility check of the
// application context.
#include "actions/role_rows/key_row_count.h"
#include "actions/role_rows/role_connection_slot.h"
#include "database/logon/logon_database.h"
#include "server/app_context/app_context.h"
#include "server/instance/server_instance.h"
#include "server_core/core_database/role_account_table.h"
#include "server_core/settings/server_settings.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

// The context's opening of role connections, as the count asks for it.
class ContextRoleConnections final : public RoleConnectionOpener {
 public:
  // Holds the context by reference, so the opener must not outlive it; CountKeyRows makes one on
  // its stack for a single count.
  explicit ContextRoleConnections(AppContext& context) : context_(context) {}
  bool OpenRoleConnection(RoleConnectionSlot& slot, uint16_t role, const UserEntry* caller,
                          NSquemot::GeneralLog* log) override {
    return context_.OpenRoleConnection(slot, role, caller, log);
  }

 private:
  AppContext& context_;
};

}  // namespace

// Leaves the slot either empty, with false, or holding a usable connection for the role, with
// true. Reuse is decided by the role alone and the caller is not compared, so a slot must stay
// with one caller.
bool AppContext::OpenRoleConnection(RoleConnectionSlot& slot, uint16_t role, const UserEntry* caller,
                                    NSquemot::GeneralLog* log) {
  if (slot != nullptr && slot->role_index() != role) slot.reset();  // its logon row goes with it
  if (slot != nullptr) return true;
  const RoleAccount* account = GetRoleAccount(role);
  ServerInstance* owner = instance();
  // An account with an empty name counts as no account. These refusals come after the reset above,
  // so a slot that held another role is empty by now.
  if (account == nullptr || account->name[0] == u'\0' || owner == nullptr || owner->settings() == nullptr) return false;
  const std::optional<std::u16string>& database = owner->main_database_name();
  const OdbcEnvironment& odbc =
      owner->environment().odbc != nullptr ? *owner->environment().odbc : ProcessOdbcEnvironment();
  // Key 0 means no caller, and then the logon key is not demanded below.
  const int64_t user_key = caller != nullptr ? caller->key() : 0;
  slot = std::make_unique<LogonDatabase>(log, owner->settings()->main_connection,
                                         database ? database->c_str() : nullptr, role, user_key, owner, account->name,
                                         account->password, account->password_length, odbc);
  // A caller's connection that is not registered would answer the views'
  // userid() for nobody.
  const bool open = slot->IsConnected() && (user_key == 0 || slot->logon_key() != 0);
  if (!open) {
    // The error is read from the connection object, so it must be reported before the reset. A
    // connection that opened but got no logon key is dropped without a report here.
    if (log != nullptr && !slot->IsConnected()) (void)slot->ReportError(log, nullptr);
    slot.reset();
  }
  return open;
}

RowVisibility AppContext::CountKeyRows(RoleConnectionSlot& slot, const UserEntry* caller, const NodeDefinition& node,
                                       int64_t key, uint16_t role, NSquemot::GeneralLog* log) {
  ContextRoleConnections opener(*this);
  return CountRoleKeyRows(slot, opener, caller, node, key, role, log);
}

}  // namespace vantorel
