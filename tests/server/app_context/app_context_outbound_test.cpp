// send-request through the application context: the registry holds it, the
// context's settings decide the destination rule and the certificate root,
// and the request goes through the context's authorized sending.
#include "server/app_context/app_context_outbound.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <memory>
#include <string>

#include "actions/action_dispatcher.h"
#include "app_context/app_context_fixture.h"
#include "database/logon/logon_database.h"
#include "database/server_database.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "foundation/log/message_collector.h"
#include "net/http_fixture.h"
#include "server_core/settings/settings_flags.h"

namespace vantorel {
namespace {

using test_support::AppContextWorld;
using test_support::HttpFixture;

// Wraps the element in a root `<r>`, because the frame takes the parent whose children are the
// actions to run. The action result is dropped: success and failure are both read from the reply
// text.
std::string RunThroughContext(AppContext& context, const std::string& element) {
  QDomDocument document;
  EXPECT_TRUE(document.setContent(QString::fromStdString("<r>" + element + "</r>")));
  NSquemot::Buffer reply;
  NSquemot::RequestContext caller(nullptr);
  std::unique_ptr<ServerDatabase> main;
  std::unique_ptr<LogonDatabase> query;
  std::unique_ptr<ServerDatabase> archive;
  NSquemot::MessageCollector log(0, &reply);
  // The three database holders are passed by address but stay null, so the action has to answer
  // without a database.
  RequestFrame frame(context, document.documentElement(), reply, caller, &main, &query, &archive, log);
  (void)ExecuteActions(frame);
  std::string text;
  reply.MoveToStdString(text);
  return text;
}

TEST(AppContextOutbound, TheSettingsDecideTheDestinationRuleAndTheCertificateRoot) {
  HttpFixture fixture;
  REQUIRE_HTTP_FIXTURE(fixture);
  AppContextWorld world;
  const std::string element = R"(<send-request output="txt" url=")" + fixture.Url("/ok") + R"("/>)";

  EXPECT_EQ(RunThroughContext(*world.context, element),
            R"(<send-request type="error" detail="Refused request to a local address of host 127.0.0.1"/>)");
  EXPECT_EQ(fixture.Connections(), 0);

  // The same context and the same element now succeed, so the setting is read for each request and
  // not kept from construction. The body "ok" gives size 2.
  world.settings.SetFlag(flag::allow_local_requests, true);
  EXPECT_EQ(RunThroughContext(*world.context, element),
            R"(<send-request type="ok" coded="txt" http-state="200" size="2">ok</send-request>)");

  // Client certificates only beneath cert_path, and only there.
  world.settings.cert_path = "/nonexistent-vantorel-keys";
  // Local requests are still allowed here, so the error comes from the certificate path
  // `../c.pem`, which climbs out of cert_path, and not from the destination.
  EXPECT_EQ(RunThroughContext(*world.context,
                              R"(<send-request url="http://127.0.0.1/" cert-chain="../c.pem" cert-key="k.pem"/>)"),
            R"(<send-request type="error" detail="Nerozpoznany parametr"></send-request>)");
}

}  // namespace
}  // namespace vantorel
