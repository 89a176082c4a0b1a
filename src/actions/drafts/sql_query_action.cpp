/*
 * Hands a sql-query element to the builder together with the role its statements run under, and
 * fails the call when the builder answers false.
 */
#include "actions/drafts/sql_query_action.h"

#include <QString>
#include <memory>

#include "actions/action_frame.h"
#include "foundation/identity/request_context.h"

namespace vantorel {
namespace {

class SqlQueryRunner final : public ActionHandler {
 public:
  explicit SqlQueryRunner(SqlQueryBuilder& builder) : builder_(builder) {}

  void Run(ActionCall& call) override {
    RequestFrame& frame = call.frame;
    const QString roles = call.element.attribute(QStringLiteral("opt-roles"));
    // A missing and an empty opt-roles both read as the empty string, so either one falls back to
    // the role of the call.
    const uint16_t role = roles.isEmpty() ? call.role : frame.caller.SelectRole(roles);
    if (!builder_.BuildSqlQuery(frame.log, frame.reply, frame.query_connection, frame.caller, call.element, role)) {
      call.Fail();
    }
  }

 private:
  SqlQueryBuilder& builder_;
};

}  // namespace

bool RegisterSqlQueryAction(ActionRegistry& registry, SqlQueryBuilder& builder) {
  return registry.Register(u"sql-query", std::make_shared<SqlQueryRunner>(builder));
}

}  // namespace vantorel
