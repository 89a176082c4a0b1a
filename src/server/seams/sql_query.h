#pragma once
// The sql-query builder until the server runs the statements of a request
// itself: it answers the element as one whose statements did not run, with
// message 1003110 among the collected messages, and fails.
#include "actions/drafts/sql_query_action.h"

namespace vantorel {

inline constexpr uint32_t kMsgSqlQueryNotRun = 1003110;

class StandInSqlQueryBuilder final : public SqlQueryBuilder {
 public:
  [[nodiscard]] bool BuildSqlQuery(NSquemot::GeneralLog& log, NSquemot::Buffer& reply, RoleConnectionSlot* slot,
                                   NSquemot::RequestContext& caller, const QDomElement& element,
                                   uint16_t role) override;
};

}  // namespace vantorel
