#pragma once
// The sql-query action: the role of its statements (the element's opt-roles
// through the caller's role choice, else the request role) and the builder
// that answers the whole element. The request fails when the builder says a
// statement failed; the builder writes every reply itself.
#include <QDomElement>
#include <cstdint>

#include "actions/action_registry.h"
#include "actions/role_rows/role_connection_slot.h"

namespace NSquemot {
class Buffer;
class GeneralLog;
class RequestContext;
}  // namespace NSquemot

namespace vantorel {

class SqlQueryBuilder {
 public:
  SqlQueryBuilder() = default;
  SqlQueryBuilder(const SqlQueryBuilder&) = delete;
  SqlQueryBuilder& operator=(const SqlQueryBuilder&) = delete;

  // Writes the sql-query-result element of `element` into `reply`, running
  // its statements under `role` on the request's role connection `slot`;
  // false when a statement was refused or failed.
  [[nodiscard]] virtual bool BuildSqlQuery(NSquemot::GeneralLog& log, NSquemot::Buffer& reply, RoleConnectionSlot* slot,
                                           NSquemot::RequestContext& caller, const QDomElement& element,
                                           uint16_t role) = 0;

 protected:
  ~SqlQueryBuilder() = default;
};

// Registers sql-query; false when the name had a handler already. `builder`
// outlives the registry.
[[nodiscard]] bool RegisterSqlQueryAction(ActionRegistry& registry, SqlQueryBuilder& builder);

}  // namespace vantorel
