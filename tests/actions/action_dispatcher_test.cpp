// The dispatcher over injected branches: what it writes itself, in which
// order it runs what, and what it hands each branch.
#include "actions/action_dispatcher.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "actions/request_state.h"
#include "support/action_fixture.h"

namespace vantorel {
namespace {

using test_support::ActionCaller;
using test_support::RecordingActionHost;

// A branch that writes <seen name="NAME" role="R"/> (and fails when the
// element has fail="yes"), recording every call.
class SeenBranch final : public ActionHandler {
 public:
  // Notes the id and the role before the call may fail, so a test sees the call whether or not it
  // succeeded.
  void Run(ActionCall& call) override {
    // Narrowed unit by unit below, which keeps the text intact only while the action names are
    // ASCII.
    const std::u16string_view name = ActionName(call.id);
    ids.push_back(call.id);
    roles.push_back(call.role);
    call.frame.reply.AppendCopy(
        ("<seen name=\"" + std::string(name.begin(), name.end()) + "\" role=\"" + std::to_string(call.role) + "\"/>")
            .c_str());
    // The answer is already in the reply at this point, so a test can check that a failure does
    // not take it back.
    if (call.element.attribute(QStringLiteral("fail")) == QStringLiteral("yes")) call.Fail();
  }
  // Both lists grow over the branch's whole life, across callers; a test that compares the calls
  // of one request among several clears them first.
  std::vector<ActionId> ids;
  std::vector<uint16_t> roles;
};

// Registers one shared SeenBranch under every name in kActionNames, so the recorded id is what
// shows which action the dispatcher chose. GoogleTest builds a new fixture for each test, so
// recorded calls do not carry over.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() : users_(test_support::ActionUsers()), branch_(std::make_shared<SeenBranch>()) {
    // The host gets a plain pointer; users_ keeps ownership of the table, and User() hands out
    // entries of that same table.
    host_.users = users_.get();
    for (const std::u16string_view name : kActionNames) EXPECT_TRUE(host_.registry.Register(name, branch_));
  }

  UserEntry* User(int64_t key) { return users_->FindByKey(key); }

  RecordingActionHost host_;
  std::unique_ptr<UserTable> users_;
  std::shared_ptr<SeenBranch> branch_;
};

// The limit lies between the two runs: a frame at depth 14 still dispatches, while one at depth 15
// gets a single error in place of the whole reply and a false result.
TEST_F(DispatcherTest, RefusesTheFifteenthNestingAndRunsTheFourteenth) {
  {
    ActionCaller caller(host_, User(test_support::kPlainUser));
    caller.frame().depth = 14;
    EXPECT_EQ(caller.Run("<r><rand/></r>"), "<seen name=\"rand\" role=\"2\"/>");
    EXPECT_TRUE(caller.result());
  }
  ActionCaller caller(host_, User(test_support::kPlainUser));
  caller.frame().depth = 15;
  // The request would reload the users at its end; refused, nothing runs.
  EXPECT_EQ(caller.Run("<r><rand/><get-key/></r>"), "<error type=\"Prilis mnoho rekurentnich volani\"/>");
  EXPECT_FALSE(caller.result());
  // The one id is the rand of the depth 14 run, so the refusal came before either action of the
  // second request was dispatched.
  EXPECT_EQ(branch_->ids.size(), 1U);
  EXPECT_TRUE(host_.Events().empty());
}

// Either counter alone refuses at 15. The row with 14 and 14 passes, so the two are compared
// separately and not added up to 28. The row with 255 puts the chain at the top of its eight-bit
// range, where one more step would wrap to 0.
TEST_F(DispatcherTest, StoredRequestsPerformedWithinEachOtherMeetTheSameLimit) {
  // A stored request runs as a new request at depth 0: the chain of them
  // that encloses a call is bounded apart from the depth.
  const struct {
    uint8_t depth;
    uint8_t chain;
    bool refused;
  } cases[] = {{0, 14, false}, {0, 15, true}, {14, 14, false}, {15, 0, true}, {0, 255, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + " " + std::to_string(c.chain));
    ActionCaller caller(host_, User(test_support::kPlainUser));
    caller.frame().depth = c.depth;
    caller.frame().registration_chain = c.chain;
    EXPECT_EQ(caller.Run("<r><rand/></r>"),
              c.refused ? "<error type=\"Prilis mnoho rekurentnich volani\"/>" : "<seen name=\"rand\" role=\"2\"/>");
    EXPECT_EQ(caller.result(), !c.refused);
  }
}

// Only child elements count as actions: text, comments and processing instructions write nothing
// and leave the result true. In the last row rand and uuid are answered in document order, with
// none of the text between them.
TEST_F(DispatcherTest, EmptyRequestsAndTextBetweenActions) {
  const struct {
    const char* request;
    const char* reply;
  } kCases[] = {
      {"<r/>", ""},
      {"<r>  only text <!-- and a comment --> </r>", ""},
      {"<r>\n  <rand/> text <!-- note --> <uuid/>\n <?pi x?> tail</r>",
       "<seen name=\"rand\" role=\"2\"/><seen name=\"uuid\" role=\"2\"/>"},
  };
  for (const auto& test : kCases) {
    ActionCaller caller(host_, User(test_support::kPlainUser));
    EXPECT_EQ(caller.Run(test.request), test.reply) << test.request;
    EXPECT_TRUE(caller.result()) << test.request;
  }
  EXPECT_TRUE(host_.Events().empty()) << "an empty state has no effect";
}

// The answer repeats the element's name as sent, and the result stays true. Names are
// case-sensitive, so Login is unknown, while undone reaches the undo branch because undo is
// matched as a prefix.
TEST_F(DispatcherTest, UnknownElementsAreAnsweredWithoutFailing) {
  ActionRegistry empty_registry;
  const struct {
    const char* request;
    // Second argument of Run. x:login is unknown with it off or on, so a prefixed name is not
    // reduced to login; a default namespace leaves rand recognised.
    bool namespaces;
    const char* reply;
  } kCases[] = {
      {"<r><frobnicate/></r>", false, "<unknown-request-response name=\"frobnicate\"/>"},
      {"<r><do-nothing/></r>", false, "<unknown-request-response name=\"do-nothing\"/>"},
      {"<r xmlns:x=\"urn:x\"><x:login/></r>", false, "<unknown-request-response name=\"x:login\"/>"},
      {"<r xmlns:x=\"urn:x\"><x:login/></r>", true, "<unknown-request-response name=\"x:login\"/>"},
      {"<r><Login/></r>", false, "<unknown-request-response name=\"Login\"/>"},
      {"<r><abc/></r>", false, "<unknown-request-response name=\"abc\"/>"},
      {"<r><aaaaaaaaaaaaaaaaaaaaaaaaa/></r>", false, "<unknown-request-response name=\"aaaaaaaaaaaaaaaaaaaaaaaaa\"/>"},
      {"<r><žluťoučký/></r>", false, "<unknown-request-response name=\"žluťoučký\"/>"},
      {"<r><undone/></r>", false, "<seen name=\"undo\" role=\"2\"/>"},
      {"<r xmlns=\"urn:default\"><rand/></r>", true, "<seen name=\"rand\" role=\"2\"/>"},
  };
  for (const auto& test : kCases) {
    ActionCaller caller(host_, User(test_support::kPlainUser));
    // Decoded explicitly as UTF-8, since the non-ASCII element name is expected back in the reply
    // with the same bytes.
    EXPECT_EQ(caller.Run(QString::fromUtf8(test.request), test.namespaces), test.reply) << test.request;
    EXPECT_TRUE(caller.result()) << test.request;
  }
}

// login, rand and undo-x are recognised names, but no handler was registered with this host, so
// they are answered like an unknown element. The answer carries undo-x as sent, not the undo it is
// recognised as.
TEST_F(DispatcherTest, ANameWithoutAHandlerIsUnknown) {
  RecordingActionHost bare;
  ActionCaller caller(bare, User(test_support::kPlainUser));
  EXPECT_EQ(caller.Run("<r><login/><rand/><undo-x/></r>"),
            "<unknown-request-response name=\"login\"/><unknown-request-response name=\"rand\"/>"
            "<unknown-request-response name=\"undo-x\"/>");
  EXPECT_TRUE(caller.result());
}

// The other elements are refused one by one under their own names and the run goes on, so the
// logout after two refusals still works. frobnicate gets the refusal and not the unknown answer:
// the pending login takes precedence.
TEST_F(DispatcherTest, APendingLoginLetsOnlyLoginAndLogoutRun) {
  ActionCaller caller(host_, User(test_support::kPlainUser));
  caller.frame().login_incomplete = true;
  EXPECT_EQ(caller.Run("<r><login/><rand/><frobnicate/><logout/><do-import/></r>"),
            "<seen name=\"login\" role=\"2\"/>"
            "<rand status=\"error\" detail=\"Vase prihlaseni nebylo dokonceno\"/>"
            "<frobnicate status=\"error\" detail=\"Vase prihlaseni nebylo dokonceno\"/>"
            "<seen name=\"logout\" role=\"2\"/>"
            "<do-import status=\"error\" detail=\"Vase prihlaseni nebylo dokonceno\"/>");
  // Unlike an unknown element, a refused one fails the request.
  EXPECT_FALSE(caller.result());
  EXPECT_EQ(branch_->ids, (std::vector<ActionId>{ActionId::kLogin, ActionId::kLogout}));
}

// A listed role wins when the user may act in it: "9,5" skips 9 and gives 5, even over the caller
// role 7. A list without a usable role, "9,8", gives the user's own role 2, not 7. A missing or
// empty list gives the caller role if there is one, else 2.
TEST_F(DispatcherTest, TheRequestRoleComesFromOptRolesTheCallerRoleOrTheUser) {
  // User 2 has role 2 and may also act in role 5.
  User(test_support::kPlainUser)->additional_roles.insert(5);
  // Must outlive the callers below, since the frame takes its address.
  const uint16_t chosen = 7;
  const struct {
    const char* request;
    bool caller_role;
    bool current_role;
    uint16_t role;
  } kCases[] = {
      {"<r><rand/></r>", false, false, 2},
      {"<r><rand/></r>", true, false, 7},
      {"<r opt-roles=\"\"><rand/></r>", false, false, 2},
      {"<r opt-roles=\"\"><rand/></r>", true, false, 7},
      {"<r opt-roles=\"9,5\"><rand/></r>", false, false, 5},
      {"<r opt-roles=\"9,5\"><rand/></r>", true, false, 5},
      {"<r opt-roles=\"9,8\"><rand/></r>", true, false, 2},
      // A context with a current role selects among its own roles.
      {"<r opt-roles=\"6,3\"><rand/></r>", true, true, 3},
  };
  for (const auto& test : kCases) {
    ActionCaller caller(host_, User(test_support::kPlainUser));
    if (test.caller_role) caller.frame().caller_role = &chosen;
    if (test.current_role) {
      // With the role set {3, 4}, "6,3" skips 6 and gives 3, ahead of both the current role 4 and
      // the caller role 7.
      caller.context().current_role = 4;
      caller.context().role_set = {3, 4};
    }
    // The rows share branch_, so the previous row's role must go before the comparison with a
    // single one.
    branch_->roles.clear();
    (void)caller.Run(test.request);
    EXPECT_EQ(branch_->roles, std::vector<uint16_t>{test.role}) << test.request << " " << test.caller_role;
  }
}

// A failure does not stop the run: uuid and the unknown element are still answered, and they do
// not turn the result back to true.
TEST_F(DispatcherTest, AFailedActionKeepsItsReplyAndTheNextStillRuns) {
  ActionCaller caller(host_, User(test_support::kPlainUser));
  EXPECT_EQ(caller.Run("<r><rand fail=\"yes\"/><uuid/><frobnicate/></r>"),
            "<seen name=\"rand\" role=\"2\"/><seen name=\"uuid\" role=\"2\"/>"
            "<unknown-request-response name=\"frobnicate\"/>");
  EXPECT_FALSE(caller.result());
}

// Ties the order of kActionNames to the values of ActionId: the name at index i must reach the
// branch exactly once, with id i. A name inserted at different places in the two lists fails here.
TEST_F(DispatcherTest, EveryNameReachesItsOwnBranch) {
  for (std::size_t i = 0; i < kActionIdCount; ++i) {
    const std::u16string_view name = kActionNames[i];
    // A string view need not end in a null, so its length is passed along.
    const QString element = QString::fromUtf16(name.data(), static_cast<int>(name.size()));
    ActionCaller caller(host_, User(test_support::kPlainUser));
    branch_->ids.clear();
    (void)caller.Run("<r><" + element + "/></r>");
    EXPECT_EQ(branch_->ids, std::vector<ActionId>{static_cast<ActionId>(i)}) << element.toStdString();
  }
}

}  // namespace
}  // namespace vantorel
