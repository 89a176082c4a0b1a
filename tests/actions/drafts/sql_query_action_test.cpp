// The sql-query branch: the role its builder runs the statements under and
// the request's result flag.
#include "actions/drafts/sql_query_action.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <memory>
#include <string>

#include "actions/action_dispatcher.h"
#include "captured_log.h"
#include "database/logon/logon_database.h"
#include "definitions/definition_context.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "foundation/log/message_collector.h"
#include "server_core/settings/server_settings.h"
#include "support/quiet_action_host.h"

namespace vantorel {
namespace {

class RecordingSqlQueryBuilder final : public SqlQueryBuilder {
 public:
  bool BuildSqlQuery(NSquemot::GeneralLog& /*log*/, NSquemot::Buffer& reply, RoleConnectionSlot* /*slot*/,
                     NSquemot::RequestContext& /*caller*/, const QDomElement& element, uint16_t role) override {
    roles += std::to_string(role) + " ";
    (void)reply.AppendText("<sql-query-result/>");
    return element.attribute(QStringLiteral("fail")) != QStringLiteral("true");
  }
  std::string roles;
};

class SqlQueryHost final : public test_support::QuietActionHost {
 public:
  SqlQueryHost(DefinitionContext& definitions, SqlQueryBuilder& builder) : definitions_(definitions) {
    EXPECT_TRUE(RegisterSqlQueryAction(registry_, builder));
  }
  const ActionRegistry& Actions() const override { return registry_; }
  DefinitionContext& ActionDefinitions() override { return definitions_; }

 private:
  DefinitionContext& definitions_;
  ActionRegistry registry_;
};

// The request role is 2; the caller also holds role 3.
TEST(SqlQueryAction, TheRoleComesFromOptRolesElseTheRequestAndAFailureClearsTheResult) {
  struct Case {
    const char* request;
    std::string roles;
    bool result;
  };
  const Case cases[] = {
      {"<r><sql-query/></r>", "2 ", true},
      {"<r><sql-query opt-roles=''/></r>", "2 ", true},
      {"<r><sql-query opt-roles='3'/></r>", "3 ", true},
      {"<r><sql-query opt-roles='7,3'/></r>", "3 ", true},
      {"<r><sql-query opt-roles='7'/></r>", "2 ", true},
      {"<r><sql-query fail='true'/><sql-query opt-roles='3'/></r>", "2 3 ", false},
  };
  test_support::CapturedLog log_of_settings;
  ServerSettings settings{SettingsSource{&log_of_settings, "/nonexistent-vantorel-test/", "absent", false}};
  DefinitionContext definitions(settings, log_of_settings);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    RecordingSqlQueryBuilder builder;
    SqlQueryHost host(definitions, builder);
    QDomDocument document;
    ASSERT_TRUE(document.setContent(QString::fromUtf8(c.request)));
    NSquemot::Buffer reply;
    NSquemot::RequestContext caller(nullptr);
    caller.current_role = 2;
    caller.role_set = {2, 3};
    const uint16_t request_role = 2;
    std::unique_ptr<ServerDatabase> main;
    std::unique_ptr<LogonDatabase> query;
    std::unique_ptr<ServerDatabase> archive;
    NSquemot::MessageCollector log(0, &reply);
    RequestFrame frame(host, document.documentElement(), reply, caller, &main, &query, &archive, log);
    frame.caller_role = &request_role;
    EXPECT_EQ(ExecuteActions(frame), c.result);
    EXPECT_EQ(builder.roles, c.roles);
  }
}

}  // namespace
}  // namespace vantorel
