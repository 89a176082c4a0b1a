// live: the right, the HTTP request and the instance's switch.
#include <gtest/gtest.h>

#include <string>

#include "support/action_fixture.h"
#include "support/quiet_action_http_request.h"
#include "web/actions/web_actions.h"

namespace vantorel {
namespace {

// Keeps the switch in a plain member, so the test can tell whether the action set it.
class LiveTestRequest final : public test_support::QuietActionHttpRequest {
 public:
  void SetLiveSwitch() override { live_switch = true; }
  bool LiveSwitch() const override { return live_switch; }

  bool live_switch = false;
};

// Has no session table, token store or SMS service to offer: the actions must register without
// them, and live must answer without them.
class NoSite final : public WebActionSite {
 public:
  WebSessionTable* ActionSessions() override { return nullptr; }
  LoginTokenSeams* ActionLoginTokens() override { return nullptr; }
  LoginSmsService* ActionLoginSms() override { return nullptr; }
};

TEST(LiveAction, SwitchesOnlyForTheRightOverHttpWhileAllowed) {
  test_support::RecordingActionHost host;
  const std::unique_ptr<UserTable> users = test_support::ActionUsers();
  host.users = users.get();
  NoSite site;
  ASSERT_TRUE(RegisterWebActions(host.registry, site));
  const std::string ok = "<live type=\"ok\"/>";
  const std::string permission =
      "<live status=\"error\" type=\"permission\" detail=\"Uzivatel nema opravneni k pripojeni v LIVE rezimu.\"/>";
  const std::string request =
      "<live status=\"error\" type=\"request\" detail=\"LIVE pripojeni neni mozne iniciovat timto zpusobem.\"/>";
  const std::string temporary =
      "<live status=\"error\" type=\"temporary\" detail=\"LIVE pripojeni jsou docasne zakazana.\"/>";
  // The table covers the order of the checks: the right first, then the HTTP request, then the
  // instance's switch. A user without the right gets the permission reply even when the other two
  // would refuse as well.
  const struct {
    int64_t user;
    bool http;
    bool disabled;
    // A reference to one of the strings above, not a copy, because the last check of the loop
    // compares addresses.
    const std::string& reply;
  } kCases[] = {
      {test_support::kLiveUser, true, false, ok},
      {test_support::kLiveUser, true, true, temporary},
      {test_support::kLiveUser, false, false, request},
      {test_support::kLiveUser, false, true, request},
      {test_support::kPlainUser, true, false, permission},
      {test_support::kPlainUser, true, true, permission},
      {test_support::kPlainUser, false, false, permission},
      {test_support::kPlainUser, false, true, permission},
      // The right is asked of administrators too.
      {test_support::kAdminUser, true, false, permission},
  };
  for (const auto& test : kCases) {
    host.live_disabled = test.disabled;
    LiveTestRequest http;
    test_support::ActionCaller caller(host, users->FindByKey(test.user));
    // Without this the frame has no request, as for a caller that did not come over HTTP.
    if (test.http) caller.frame().http_request = &http;
    EXPECT_EQ(caller.Run("<r><live/></r>"), test.reply) << test.user << test.http << test.disabled;
    // A refusal is also a completed action: the result stays true and only the reply tells the
    // difference.
    EXPECT_TRUE(caller.result());
    EXPECT_EQ(http.live_switch, &test.reply == &ok) << test.user << test.http << test.disabled;
  }
}

}  // namespace
}  // namespace vantorel
