// The application context answers sql-query, the draft actions and
// set-metadata with the handlers it registered: without an instance it has
// no main database, so each answers its failure.
#include <gtest/gtest.h>

#include <string>

#include "foundation/log/general_log.h"
#include "server/app_context/app_context.h"
#include "server_core/settings/server_settings.h"
#include "user_request_run.h"

namespace vantorel {
namespace {

class DraftContextNullLog final : public NSquemot::GeneralLog {
 public:
  uint32_t LogText(uint32_t /*id*/, const char* /*text*/) override { return 0; }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }
};

TEST(AppContextDraftActions, AreRegisteredAndFailWithoutAMainDatabase) {
  DraftContextNullLog log;
  ServerSettings settings(SettingsSource{&log, "/nonexistent-vantorel-test/", "absent", false});
  AppContext context(settings, log);
  test_support::UserRequestRun request;
  ASSERT_NE(request.eva, nullptr);
  const std::string user = std::to_string(request.eva->key());
  std::string text;
  EXPECT_FALSE(request.Run(context,
                           QStringLiteral("<request><sql-query/><get-draft dkey=\"k\"/><get-draft-list/>"
                                          "<set-metadata/></request>"),
                           log, text));
  EXPECT_EQ(text, "<sql-query-result></sql-query-result><get-draft type=\"error\" dkey=\"k\" user=\"" + user +
                      "\" detail=\"Pri provadeni doslo k chybe\"></get-draft><get-draft-list-result type=\"error\" "
                      "user=\"" +
                      user +
                      "\" detail=\"Pri provadeni doslo k chybe\"></get-draft-list-result><set-metadata "
                      "type=\"error\" detail=\"S databazi se nepodarilo spojit\"></set-metadata>");
}

}  // namespace
}  // namespace vantorel
