// get-sessions over a real session table: who may list, and which sessions
// each form of the request lists.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "support/action_fixture.h"
#include "users/sessions/web_session_table.h"
#include "web/actions/web_actions.h"

namespace vantorel {
namespace {

// Runs get-sessions as different users and compares each reply with what the session table itself
// writes. SetUp fills four users and four sessions, then registers the actions with a site whose
// pointer leads to that session table. ActionCaller runs a request in the name of one user row,
// and its result flag is checked along with the reply. The tests leave the sessions as SetUp made
// them, so lists taken before the runs stay valid.
class SessionSite final : public WebActionSite {
 public:
  WebSessionTable* ActionSessions() override { return sessions; }
  LoginTokenSeams* ActionLoginTokens() override { return nullptr; }
  LoginSmsService* ActionLoginSms() override { return nullptr; }

  WebSessionTable* sessions = nullptr;
};

// 1 administrator, 2 power user, 3 manager only, 4 nobody special; 1 and 2
// hold one session each, 4 two, 3 none.
class SessionListAction : public ::testing::Test {
 protected:
  void SetUp() override {
    users_ = test_support::FillTable({test_support::HandRow(1, u"admin"), test_support::HandRow(2, u"power"),
                                      test_support::HandRow(3, u"manager"), test_support::HandRow(4, u"anna")});
    // Rights columns are indexed by row, not by key: here the row is the key minus one, so user 3
    // has its manage right at index 2.
    users_->columns().rights[kRightAdmin][0] = 1;
    users_->columns().rights[kRightPower][1] = 1;
    users_->columns().rights[kRightManage][2] = 1;
    users_->BuildEntries(8, {}, {});
    sources_ = OAuthSources::System();
    // A fixed clock keeps passing time from making the expected list and the action's reply
    // differ.
    sources_.now = [] { return int64_t{1700000000}; };
    sessions_.emplace(nullptr, WebSessionSettings{}, sources_);
    site_.sessions = &*sessions_;
    ASSERT_TRUE(RegisterWebActions(host_.registry, site_));
    for (const int64_t user : {1, 2, 4, 4}) {
      NSquemot::RequestContext context(nullptr);
      context.user_entry = users_->FindByKey(user);
      WebSession* session = sessions_->CreateSession(user, context, nullptr, nullptr, nullptr);
      ASSERT_NE(session, nullptr);
      // CreateSession returns the session with a read lock held for the caller, which has to be
      // given back here or it would outlive SetUp.
      session->UnlockRead();
    }
  }

  // The table's own list of the same selection.
  std::string Listed(const int64_t* user) {
    // A null user selects the sessions of all users, a pointer to a key only those of that user.
    NSquemot::Buffer out;
    (void)sessions_->WriteSessionList(out, user);
    std::string text;
    out.MoveToStdString(text);
    return text;
  }

  std::unique_ptr<UserTable> users_;
  OAuthSources sources_;
  std::optional<WebSessionTable> sessions_;
  SessionSite site_;
  test_support::RecordingActionHost host_;
};

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(SessionListAction, AdministratorsAndPowerUsersListAllOrOneUsersSessions) {
  const std::string refusal = "<get-sessions status=\"error\" detail=\"Nemate patricna opravneni\"/>";
  const std::string empty = "<get-sessions status=\"ok\"></get-sessions>";
  const int64_t four = 4;
  const int64_t three = 3;
  // A uid that is not a number gives an empty list with success; it must not fall back to the full
  // list.
  const struct {
    int64_t caller;
    const char* request;
    std::string reply;
    bool result;
  } kCases[] = {
      {1, "<r><get-sessions/></r>", Listed(nullptr), true},
      {2, "<r><get-sessions/></r>", Listed(nullptr), true},
      {2, "<r><get-sessions uid=\"4\"/></r>", Listed(&four), true},
      {1, "<r><get-sessions uid=\"3\"/></r>", Listed(&three), true},
      {1, "<r><get-sessions uid=\"four\"/></r>", empty, true},
      {3, "<r><get-sessions/></r>", refusal, false},
      {4, "<r><get-sessions/></r>", refusal, false},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.request + std::string(" by ") + std::to_string(test.caller));
    test_support::ActionCaller caller(host_, users_->FindByKey(test.caller));
    EXPECT_EQ(caller.Run(QString::fromUtf8(test.request)), test.reply);
    EXPECT_EQ(caller.result(), test.result);
  }
  // The loop would also pass if the table wrote nothing, because both sides come from the same
  // writer. These counts rule that out: 1 + 1 + 2 sessions make four.
  EXPECT_EQ(Count(Listed(nullptr), "<session "), 4U);
  EXPECT_EQ(Count(Listed(&four), "uid=\"4\""), 2U);
  EXPECT_EQ(Listed(&three), empty);
}

TEST_F(SessionListAction, WithoutAWebSiteNothingIsListed) {
  // The action asks the site for its table when it runs, so clearing the pointer after
  // registration still takes effect.
  site_.sessions = nullptr;
  test_support::ActionCaller caller(host_, users_->FindByKey(1));
  EXPECT_EQ(caller.Run("<r><get-sessions/></r>"), "<get-sessions status=\"ok\"></get-sessions>");
  EXPECT_TRUE(caller.result());
}

}  // namespace
}  // namespace vantorel
