#pragma once
// The instance behind sql-query: the query settings, the definitions'
// query-field usage, the query-result cache, the role accounts and
// connections, and the instance's log.
#include "actions/sql_query/sql_query_services.h"

namespace vantorel {

class AppContext;

class AppContextSqlQueries final : public SqlQueryServices {
 public:
  explicit AppContextSqlQueries(AppContext& context) : context_(context) {}

  SqlQuerySettings QuerySettings() override;
  void CountQueryFields(std::u16string_view text) override;
  QueryResultCache& QueryResults() override;
  bool HasRoleAccount(uint16_t role) override;
  bool OpenRoleConnection(RoleConnectionSlot& slot, uint16_t role, const UserEntry* caller,
                          NSquemot::GeneralLog* log) override;
  NSquemot::GeneralLog& QueryInstanceLog() override;

 private:
  AppContext& context_;
};

}  // namespace vantorel
