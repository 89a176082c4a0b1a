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
#include "user_request_run.h"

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
  test_support::UserRequestRun request;
  ASSERT_NE(request.eva, nullptr);
  std::string text;
  EXPECT_TRUE(request.Run(context,
                          QStringLiteral("<request>text before<!-- a comment -->"
                                         "<uuid version=\"0\" count=\"2\" target=\"memory\"/><rand repeat=\"0\" "
                                         "target=\"both\"/><get-temp/><mimes/><live/><frobnicate/></request>"),
                          log, text));
  EXPECT_EQ(text,
            "<rand type=\"ok\"></rand><rand type=\"ok\"></rand><mimes type=\"ok\"></mimes>"
            "<live status=\"error\" type=\"permission\" detail=\"Uzivatel nema opravneni k pripojeni v LIVE "
            "rezimu.\"/><unknown-request-response name=\"frobnicate\"/>");
  ASSERT_NE(request.eva->temporary_value, nullptr);
  EXPECT_STREQ(request.eva->temporary_value.get(), "<rand type=\"ok\"></rand>");
}

}  // namespace
}  // namespace vantorel
