/*
 * Gives sql-query its settings, cache, role connections and log by forwarding to the application
 * context. The settings are copied into a fresh value on each request, so a query keeps the
 * figures it started with.
 */
#include "server/app_context/app_context_sql_queries.h"

#include "server/app_context/app_context.h"
#include "server_core/core_database/role_account_table.h"
#include "server_core/settings/server_settings.h"

namespace vantorel {

namespace {
// The statement time-out when query_timeout is not set.
constexpr uint32_t kDefaultQueryTimeoutMs = 60000;
}  // namespace

SqlQuerySettings AppContextSqlQueries::QuerySettings() {
  const ServerSettings& settings = context_.settings();
  SqlQuerySettings query;
  query.filter_query = settings.Flag(flag::filter_query);
  query.query_index = settings.Flag(flag::query_index);
  query.query_duration = settings.Flag(flag::query_duration);
  // The setting is in seconds: 30 becomes 30000 ms, while 0 gives the default of 60000 ms and not
  // an unlimited wait.
  query.timeout_ms = settings.query_timeout != 0 ? settings.query_timeout * 1000U : kDefaultQueryTimeoutMs;
  query.dialect = settings.main_connection.Dialect();
  return query;
}

// Called for its effect on the usage counts; the tables found are not needed here.
void AppContextSqlQueries::CountQueryFields(std::u16string_view text) { (void)context_.FindSqlTables(text, false); }

QueryResultCache& AppContextSqlQueries::QueryResults() { return context_.query_result_cache(); }

bool AppContextSqlQueries::HasRoleAccount(uint16_t role) {
  const RoleAccount* account = GetRoleAccount(role);
  // The same test as in AppContext::OpenRoleConnection: an empty name means no account.
  return account != nullptr && account->name[0] != u'\0';
}

bool AppContextSqlQueries::OpenRoleConnection(RoleConnectionSlot& slot, uint16_t role, const UserEntry* caller,
                                              NSquemot::GeneralLog* log) {
  return context_.OpenRoleConnection(slot, role, caller, log);
}

NSquemot::GeneralLog& AppContextSqlQueries::QueryInstanceLog() { return context_.InstanceLog(); }

}  // namespace vantorel
