// The "target" capture into the user's memory text, and get-temp and
// set-temp, which read and write that text.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <cstring>
#include <memory>
#include <string>

#include "actions/action_dispatcher.h"
#include "actions/utility/utility_actions.h"
#include "support/action_fixture.h"

namespace vantorel {
namespace {

using test_support::ActionCaller;
using test_support::RecordingActionHost;

// A branch that writes nothing.
void MemoryTestSilent(ActionCall& /*call*/) {}

// A branch that runs its element's first child as a nested request, as a
// service call does: <action type="ok">, the nested replies, </action>.
void MemoryTestNested(ActionCall& call) {
  // Written before the nested run, so that the nested replies land between the two tags.
  call.frame.reply.AppendText("<action type=\"ok\">");
  // Starts as a copy of the outer frame, so whatever is not replaced below carries over to the
  // nested run.
  RequestFrame nested = call.frame;
  // The first child takes the part that <r> has in an outer request: its own children are the
  // actions to run.
  nested.request = call.element.firstChildElement();
  nested.depth = static_cast<uint8_t>(call.frame.depth + 1);
  // A nested failure is passed on to the outer call, and the closing tag is still written, which
  // keeps the reply well formed.
  if (!ExecuteActions(nested)) call.Fail();
  call.frame.reply.AppendText("</action>");
}

// Gives each test a registry with the utility actions and the two helper branches above, and
// direct access to the memory text of one user.
class MemoryTextTest : public ::testing::Test {
 protected:
  // EXPECT is used because the ASSERT macros return from the function and cannot be used in a
  // constructor.
  MemoryTextTest() : users_(test_support::ActionUsers()) {
    host_.users = users_.get();
    EXPECT_TRUE(RegisterUtilityActions(host_.registry));
    EXPECT_TRUE(host_.registry.Register(u"test-performance", &MemoryTestSilent));
    EXPECT_TRUE(host_.registry.Register(u"action", &MemoryTestNested));
  }

  // Dereferenced without a check: the user table must contain kPlainUser.
  UserEntry& Anna() { return *users_->FindByKey(test_support::kPlainUser); }
  std::string Memory() {
    const char* text = Anna().temporary_value.get();
    return text != nullptr ? text : "<none>";
  }
  void SetMemory(const char* text) {
    // One more than the length, for the terminating zero that strcpy writes.
    Anna().temporary_value = std::make_unique<char[]>(std::strlen(text) + 1);
    std::strcpy(Anna().temporary_value.get(), text);
  }

  RecordingActionHost host_;
  std::unique_ptr<UserTable> users_;
};

TEST_F(MemoryTextTest, TargetsCaptureAsTheyAsk) {
  const char* kNil = "<uuid type=\"ok\"><value uuid=\"00000000-0000-0000-0000-000000000000\"/></uuid>";
  const std::string nil = kNil;
  const struct {
    const char* name;
    // Null starts the case with no text at all.
    const char* memory_before;
    std::string request;
    std::string reply;
    std::string memory;
    bool result;
  } kCases[] = {
      {"memory hides the output", nullptr, "<r><uuid version=\"0\" target=\"memory\"/></r>", "", nil, true},
      {"both keeps it", nullptr, "<r><uuid version=\"0\" target=\"both\"/></r>", nil, nil, true},
      {"a failing action: its error goes to memory", nullptr, "<r><get-temp target=\"memory\"/></r>", "",
       "<get-temp type=\"error\" detail=\"Neexistuje\"/>", false},
      {"the second of two captures stays", nullptr,
       "<r><uuid version=\"0\" target=\"both\"/><mimes target=\"both\"/></r>", nil + "<mimes type=\"ok\"></mimes>",
       "<mimes type=\"ok\"></mimes>", true},
      {"another case captures nothing", "kept", "<r><uuid version=\"0\" target=\"Memory\"/></r>", nil, "kept", true},
      {"an unknown target captures nothing", "kept", "<r><uuid version=\"0\" target=\"\"/></r>", nil, "kept", true},
      {"an empty capture clears the text", "old", "<r><test-performance target=\"memory\"/></r>", "", "<none>", true},
      {"the capture ends with its action", nullptr, "<r><mimes target=\"memory\"/><uuid version=\"0\"/></r>", nil,
       "<mimes type=\"ok\"></mimes>", true},
      {"get-temp answers the text as it stands", "<a x=\"1\">&amp;</a>", "<r><get-temp/></r>", "<a x=\"1\">&amp;</a>",
       "<a x=\"1\">&amp;</a>", true},
  };
  // The cases share one user, so the text is reset before each. Two captures in a request show
  // that the later replaces the earlier: the reply holds both outputs, the memory only the mimes
  // element. The target is matched exactly, so "Memory" and "" leave "kept" alone. An action that
  // writes nothing turns "old" into no text.
  for (const auto& test : kCases) {
    Anna().temporary_value.reset();
    if (test.memory_before != nullptr) SetMemory(test.memory_before);
    ActionCaller caller(host_, &Anna());
    EXPECT_EQ(caller.Run(QString::fromStdString(test.request)), test.reply) << test.name;
    EXPECT_EQ(caller.result(), test.result) << test.name;
    EXPECT_EQ(Memory(), test.memory) << test.name;
  }
}

TEST_F(MemoryTextTest, SetTempStoresTheElementRenamedAndTwoSessionsShareIt) {
  {
    // This session ends with the block, so what is read afterwards has outlived it.
    ActionCaller first(host_, &Anna());
    // Under target="memory" set-temp writes the text itself; its reply stays.
    EXPECT_EQ(first.Run("<r><set-temp target=\"memory\" note=\"a &amp; b\"><x>t&lt;</x><y><z/></y></set-temp></r>"),
              "<set-temp type=\"ok\"/>");
    EXPECT_TRUE(first.result());
  }
  // The stored text: the element as get-temp, unindented, in UTF-8.
  QDomDocument stored;
  // Parsed before comparing, so the checks do not depend on the order in which attributes were
  // written. Without a readable document they would mean nothing, hence ASSERT.
  ASSERT_TRUE(stored.setContent(QString::fromUtf8(Memory().c_str()))) << Memory();
  const QDomElement root = stored.documentElement();
  EXPECT_EQ(root.tagName(), "get-temp");
  EXPECT_EQ(root.attribute("note"), "a & b");
  // The target attribute is stored like any other; set-temp does not strip it.
  EXPECT_EQ(root.attribute("target"), "memory");
  EXPECT_EQ(root.firstChildElement("x").text(), "t<");
  // Looked up in the raw text, where a line break added between elements would show.
  EXPECT_EQ(Memory().find('\n'), std::string::npos) << "no line breaks are added: " << Memory();

  // Another session of the same user reads it back.
  ActionCaller second(host_, &Anna());
  EXPECT_EQ(second.Run("<r><get-temp/></r>"), Memory());
  // Another user does not share it.
  ActionCaller other(host_, users_->FindByKey(test_support::kLiveUser));
  EXPECT_EQ(other.Run("<r><get-temp/></r>"), "<get-temp type=\"error\" detail=\"Neexistuje\"/>");
  EXPECT_FALSE(other.result());
}

// The nested uuid asks for "memory", which would hide its output at the outer level; here it stays
// inside the action's reply.
TEST_F(MemoryTextTest, ANestedRequestInsideACapturedActionLeavesTheCaptureToTheOuterOne) {
  ActionCaller caller(host_, &Anna());
  const std::string inner =
      "<uuid type=\"ok\"><value uuid=\"00000000-0000-0000-0000-000000000000\"/></uuid><mimes type=\"ok\"></mimes>";
  // The action's own output is hidden by its capture. The single copy in the reply comes from the
  // get-temp after it, which already sees the finished capture.
  EXPECT_EQ(caller.Run("<r><action target=\"memory\"><inner>"
                       "<uuid version=\"0\" target=\"memory\"/><mimes target=\"both\"/>"
                       "</inner></action><get-temp/></r>"),
            "<action type=\"ok\">" + inner + "</action>");
  EXPECT_TRUE(caller.result());
  EXPECT_EQ(Memory(), "<action type=\"ok\">" + inner + "</action>");
}

// With no user there is no text to capture into, so target="memory" is ignored and the uuid reply
// stays visible. get-temp then answers as if nothing were stored, set-temp refuses for lack of
// rights, and the request fails.
TEST_F(MemoryTextTest, ACallerWithoutAUserCapturesNothing) {
  ActionCaller caller(host_, nullptr);
  EXPECT_EQ(caller.Run("<r><uuid version=\"0\" target=\"memory\"/><get-temp/><set-temp/></r>"),
            "<uuid type=\"ok\"><value uuid=\"00000000-0000-0000-0000-000000000000\"/></uuid>"
            "<get-temp type=\"error\" detail=\"Neexistuje\"/>"
            "<set-temp status=\"error\" detail=\"Nemate patricna opravneni\"/>");
  EXPECT_FALSE(caller.result());
}

}  // namespace
}  // namespace vantorel
