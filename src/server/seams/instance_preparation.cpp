/*
 * Feeds the context's database preparation with what the instance knows. PrepareInstanceDatabases
 * lends the context a host and the user bootstrap hooks for a single PrepareDatabase pass, then
 * takes both back. During the pass the host's methods answer from the instance's connections and
 * settings and from the role-account table.
 */
#include "server/seams/instance_preparation.h"

#include <optional>
#include <string>

#include "server/app_context/app_context.h"
#include "server/app_context/user_bootstrap_hooks.h"
#include "server/instance/server_instance.h"
#include "server_core/core_database/role_account_table.h"

namespace vantorel {
namespace {

std::u16string TextOf(const std::optional<std::u16string>& text) { return text ? *text : std::u16string(); }

}  // namespace

PreparedDatabase InstancePreparationHost::MainDatabase() {
  PreparedDatabase target;
  target.connection = instance_.main_database().get();
  target.name = TextOf(instance_.main_database_name());
  // Without settings the target keeps its default reconnect and creation values.
  if (ServerSettings* settings = instance_.settings()) {
    target.reconnect = &settings->main_connection;
    target.creation = {TextOf(settings->dbpath), settings->dbsize, settings->dblogsize, TextOf(settings->dblogpath)};
  }
  return target;
}

PreparedDatabase InstancePreparationHost::ArchiveDatabase() {
  PreparedDatabase target;
  target.connection = instance_.archive_database().get();
  target.name = TextOf(instance_.archive_database_name());
  if (ServerSettings* settings = instance_.settings()) {
    target.reconnect = &settings->archive_connection;
    // The archive has folders of its own but shares dbsize and dblogsize with the main database.
    target.creation = {TextOf(settings->archdbpath), settings->dbsize, settings->dblogsize,
                       TextOf(settings->archdblogpath)};
  }
  return target;
}

bool InstancePreparationHost::RoleLoginOf(uint16_t role, RoleLogin& login) {
  const RoleAccount* account = GetRoleAccount(role);
  // A record with an empty name counts as no login, and `login` is left untouched.
  if (account == nullptr || account->name[0] == u'\0') return false;
  login.name = account->name;
  login.password.assign(account->password, account->password_length);
  return true;
}

bool PrepareInstanceDatabases(ServerInstance& instance, AppContext& context, NSquemot::GeneralLog& log,
                              bool defer_allowed) {
  // Checked first because the hooks below dereference the main connection.
  if (!instance.main_database() || !instance.archive_database()) return false;
  InstancePreparationHost host(instance);
  context.set_preparation_host(&host);
  context.set_user_bootstrap_hooks(AppContextUserBootstrapHooks(context, *instance.main_database()));
  const bool prepared = context.PrepareDatabase(log, defer_allowed);
  // The host is a local object, so the context must drop its pointer before this returns.
  context.set_preparation_host(nullptr);
  context.set_user_bootstrap_hooks({});
  return prepared;
}

}  // namespace vantorel
