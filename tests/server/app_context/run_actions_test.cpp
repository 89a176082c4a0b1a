// A request document from text through the application context: the first
// element child runs as the request, with the handlers the context
// registered and the "target" capture into the caller's memory text.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <memory>
#include <string>

#include "database/logon/logon_database.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "foundation/log/general_log.h"
#include "server/app_context/app_context.h"
#include "server_core/settings/server_settings.h"
#include "user_fakes.h"

namespace vantorel {
namespace {

class RunActionsNullLog final : public NSquemot::GeneralLog {
 public:
  uint32_t LogText(uint32_t /*id*/, const char* /*text*/) override { return 0; }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }
};

TEST(RunActionsOfFirstChild, RunsTheRequestElementWithTheRegisteredActions) {
  RunActionsNullLog log;
  ServerSettings settings(SettingsSource{&log, "/nonexistent-vantorel-test/", "absent", false});
  AppContext context(settings, log);
  const std::unique_ptr<UserTable> users = test_support::BuiltTable({test_support::HandRow(7, u"eva", 1)});
  UserEntry* eva = users->FindByKey(7);
  ASSERT_NE(eva, nullptr);

  QDomDocument document;
  ASSERT_TRUE(document.setContent(
      QStringLiteral("<request>text before<!-- a comment -->"
                     "<uuid version=\"0\" count=\"2\" target=\"memory\"/><rand repeat=\"0\" target=\"both\"/>"
                     "<get-temp/><mimes/><live/><frobnicate/></request>")));
  NSquemot::Buffer reply;
  NSquemot::RequestContext caller(nullptr);
  eva->LockRead();
  caller.user_entry = eva;
  caller.flags |= NSquemot::kContextHoldsUser;
  std::unique_ptr<ServerDatabase> main;
  std::unique_ptr<LogonDatabase> query;
  std::unique_ptr<ServerDatabase> archive;
  RequestFrame frame(context, {}, reply, caller, &main, &query, &archive, log);
  EXPECT_TRUE(context.RunActionsOfFirstChild(document, frame));
  std::string text;
  reply.MoveToStdString(text);
  EXPECT_EQ(text,
            "<rand type=\"ok\"></rand><rand type=\"ok\"></rand><mimes type=\"ok\"></mimes>"
            "<live status=\"error\" type=\"permission\" detail=\"Uzivatel nema opravneni k pripojeni v LIVE "
            "rezimu.\"/><unknown-request-response name=\"frobnicate\"/>");
  ASSERT_NE(eva->temporary_value, nullptr);
  EXPECT_STREQ(eva->temporary_value.get(), "<rand type=\"ok\"></rand>");
}

}  // namespace
}  // namespace vantorel
