// The server-information actions as the application context registers
// them: the handlers are there, get-versions reads the context's web root
// into the context's version cache, and without an instance get-scan-files
// answers its error form and get-sessions an empty list.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <filesystem>
#include <string>

#include "actions/action_names.h"
#include "app_context/app_context_fixture.h"
#include "app_context/user_request_run.h"
#include "foundation/text/utf.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

TEST(AppContextServerInfo, RegistersTheHandlersAndAnswersWithoutAnInstance) {
  test_support::AppContextWorld world;
  for (const ActionId id :
       {ActionId::kGetVersions, ActionId::kUpdateFiles, ActionId::kGetSessions, ActionId::kGetScanFiles}) {
    EXPECT_NE(world.context->Actions().Find(id), nullptr) << static_cast<int>(id);
  }
  const test_support::TemporaryDirectory root;
  (void)root.Write("fus.xcf", "<c><x name=\"intranet\" version=\"3.1\"/></c>");
  world.settings.webroot = NSquemot::ToUtf16(root.path() + "/");
  std::unique_ptr<UserTable> users = test_support::FillTable({test_support::HandRow(1, u"admin")});
  users->columns().rights[kRightAdmin][0] = 1;
  users->BuildEntries(1, {}, {});
  const auto run = [&](const char* request, bool& result) {
    QDomDocument document;
    EXPECT_TRUE(document.setContent(QString::fromUtf8(request)));
    std::string text;
    test_support::NotingLog log;
    result = test_support::RunFirstChildAs(*world.context, *users->FindByKey(1), document, log, text);
    return text;
  };
  bool result = false;
  const std::string versions = run("<r><get-versions/></r>", result);
  EXPECT_NE(versions.find(" intranet=\"3.1\"/>"), std::string::npos) << versions;
  EXPECT_TRUE(result);
  EXPECT_EQ(world.context->component_versions().reads(), 1U);
  EXPECT_EQ(run("<r><get-scan-files/></r>", result),
            "<get-scan-files type=\"error\" descr=\"Pri provadeni doslo k chybe\"></get-scan-files>");
  EXPECT_FALSE(result);
  EXPECT_EQ(run("<r><get-sessions/></r>", result), "<get-sessions status=\"ok\"></get-sessions>");
  EXPECT_TRUE(result);
}

}  // namespace
}  // namespace vantorel
