// callstack: an administrator's reply is well-formed XML holding the
// serving thread's frame lines; anyone else gets nothing and the request
// goes on; a stack that does not fit ends at the end of a line. And the
// words of the service control codes.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "actions/service_control_words.h"
#include "actions/utility/utility_actions.h"
#include "foundation/process/call_stack.h"
#include "support/action_fixture.h"

namespace vantorel {
namespace {

// The reply parses as XML; answers the callstack element's text.
std::string ParsedText(const std::string& reply) {
  QDomDocument document;
  if (!document.setContent(QByteArray::fromStdString(reply))) return "(not XML)";
  return document.documentElement().text().toStdString();
}

TEST(CallStackAction, AnAdministratorGetsTheFrameLinesOthersNothing) {
  const std::unique_ptr<UserTable> users = test_support::ActionUsers();
  const struct {
    const char* name;
    int64_t user;  // 0: no user bound
    bool answered;
  } cases[] = {
      {"administrator", test_support::kAdminUser, true},
      {"plain user", test_support::kPlainUser, false},
      {"no user", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::RecordingActionHost host;
    host.users = users.get();
    ASSERT_TRUE(RegisterUtilityActions(host.registry));
    test_support::ActionCaller caller(host, c.user != 0 ? users->FindByKey(c.user) : nullptr);
    const std::string reply = caller.Run("<r><callstack/><uuid/></r>");
    // The next action runs either way and the request does not fail.
    EXPECT_TRUE(caller.result());
    EXPECT_NE(reply.find("<uuid"), std::string::npos) << reply;
    if (!c.answered) {
      EXPECT_EQ(reply.find("callstack"), std::string::npos) << reply;
      continue;
    }
    const std::string element = reply.substr(0, reply.find("<uuid"));
    ASSERT_TRUE(element.starts_with("<callstack>*** Call stack thread ")) << element;
    ASSERT_TRUE(element.ends_with("</callstack>")) << element;
    const std::string text = ParsedText(element);
    EXPECT_TRUE(text.starts_with("*** Call stack thread ")) << text;
    // The header and at least the frames of the handler and the dispatcher.
    EXPECT_GE(std::count(text.begin(), text.end(), '\n'), 3) << text;
    EXPECT_LE(text.size(), kCallStackTextSize);
  }
}

TEST(CallStackAction, AFullBufferEndsAfterItsLastWholeLine) {
  const struct {
    const char* name;
    const char* text;  // what the formatter left, NUL-terminated
    int length;        // what it answered
    std::string kept;
  } cases[] = {
      {"everything fitted", "*** head ***\nframe 1\n", 21, "*** head ***\nframe 1\n"},
      {"a cut frame line goes", "*** head ***\nframe 1\nfra", -2, "*** head ***\nframe 1\n"},
      {"full at a line end", "*** head ***\nframe 1\n", -2, "*** head ***\nframe 1\n"},
      {"not even the head fitted", "*** he", -2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WholeCallStackLines(c.text, c.length, std::strlen(c.text) + 1), c.kept);
  }
  // A real stack formatted into too small a room.
  char small[96];
  const int length = NSquemot::FormatCallStack(small, sizeof(small), 0);
  ASSERT_EQ(length, -2) << small;
  const std::string_view kept = WholeCallStackLines(small, length, sizeof(small));
  EXPECT_TRUE(kept.empty() || kept.ends_with('\n')) << kept;
}

TEST(ServiceControlName, EveryCodeHasItsWordOrNone) {
  const std::map<int, std::string> words = {{1, "stop"},     {2, "start"}, {4, "pause"},
                                            {8, "continue"}, {16, "save"}, {32, "loop"}};
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    const char* word = ServiceControlName(static_cast<uint8_t>(code));
    const auto expected = words.find(code);
    if (expected == words.end()) {
      EXPECT_EQ(word, nullptr);
    } else {
      ASSERT_NE(word, nullptr);
      EXPECT_EQ(std::string(word), expected->second);
    }
  }
}

}  // namespace
}  // namespace vantorel
