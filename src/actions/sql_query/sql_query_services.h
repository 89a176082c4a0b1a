#pragma once
// What sql-query reaches of the instance: its settings for queries, the
// query-field usage of the definitions, the query-result cache, the role
// connections and the instance's log. The application context implements it
// (AppContextSqlQueries); the query statistics go through TransformServices.
#include <cstdint>
#include <string_view>

#include "actions/role_rows/role_connection_slot.h"

namespace NSquemot {
class GeneralLog;
}

namespace vantorel {

class QueryResultCache;

// The settings a query run reads, taken once per action.
struct SqlQuerySettings {
  bool filter_query = true;
  bool query_index = true;
  bool query_duration = true;
  uint32_t timeout_ms = 60000;  // query_timeout, else 60 s
  uint8_t dialect = 0;          // the main database's DbDialect
};

class SqlQueryServices : public RoleConnectionOpener {
 public:
  virtual SqlQuerySettings QuerySettings() = 0;
  // Counts the document-table columns `text` names in the query-field usage.
  virtual void CountQueryFields(std::u16string_view text) = 0;
  virtual QueryResultCache& QueryResults() = 0;
  // Whether `role` has a database account of its own.
  virtual bool HasRoleAccount(uint16_t role) = 0;
  virtual NSquemot::GeneralLog& QueryInstanceLog() = 0;

 protected:
  ~SqlQueryServices() = default;
};

}  // namespace vantorel
