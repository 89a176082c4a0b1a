// The entry from a request element into the actions interpreter.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <vector>

#include "foundation/log/general_log.h"
#include "server/app_context/app_context.h"
#include "server_core/settings/server_settings.h"

namespace vantorel {

struct ActionParameters {
  int marker = 0;
};

namespace {

class NullLog final : public NSquemot::GeneralLog {
 public:
  uint32_t LogText(uint32_t /*id*/, const char* /*text*/) override { return 0; }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }
};

class RecordingInterpreter final : public ActionsInterpreter {
 public:
  explicit RecordingInterpreter(uint8_t result) : result_(result) {}
  uint8_t ExecuteActions(const QDomElement& actions, ActionParameters& parameters) override {
    tags.push_back(actions.tagName());
    parameters_seen.push_back(&parameters);
    return result_;
  }
  std::vector<QString> tags;
  std::vector<const ActionParameters*> parameters_seen;

 private:
  uint8_t result_;
};

TEST(RunActionsOfFirstChild, PassesTheFirstElementChildAndAnswersTheResultUnchanged) {
  NullLog log;
  ServerSettings settings(SettingsSource{&log, "/nonexistent-vantorel-test/", "absent", false});
  AppContext context(settings, log);
  QDomDocument document;
  ASSERT_TRUE(document.setContent(
      QStringLiteral("<request>text before<!-- a comment --><get-document/><save-document/></request>")));
  ActionParameters parameters;
  EXPECT_EQ(context.RunActionsOfFirstChild(document.documentElement(), parameters), 0);  // no interpreter yet
  for (const uint8_t result : {uint8_t{0}, uint8_t{3}, uint8_t{255}}) {
    RecordingInterpreter interpreter(result);
    context.set_actions_interpreter(&interpreter);
    EXPECT_EQ(context.RunActionsOfFirstChild(document.documentElement(), parameters), result);
    EXPECT_EQ(interpreter.tags, std::vector<QString>{QStringLiteral("get-document")});
    EXPECT_EQ(interpreter.parameters_seen, std::vector<const ActionParameters*>{&parameters});
  }
}

}  // namespace
}  // namespace vantorel
