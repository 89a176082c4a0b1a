// mimes: who may change the table, how the values are folded, and the list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/utility/utility_actions.h"
#include "support/action_fixture.h"

namespace vantorel {
namespace {

// Sends mimes requests as an administrator and as a plain user, and checks the change passed to
// the host as well as the reply. The recording host only notes a change as an event, so the same
// list is expected after each request, and a plain user's request leaves no event.
TEST(MimesAction, AdministratorsChangeTheTableAndEveryoneGetsTheList) {
  test_support::RecordingActionHost host;
  const std::unique_ptr<UserTable> users = test_support::ActionUsers();
  host.users = users.get();
  ASSERT_TRUE(RegisterUtilityActions(host.registry));
  // The quote, the angle bracket and the ampersand make the list show that both attributes are
  // escaped.
  host.mimes = {{u"pdf", std::make_shared<const std::string>("application/pdf")},
                {u"x\"<", std::make_shared<const std::string>("text/a&b")}};
  const std::string list =
      "<mimes type=\"ok\"><mime ext=\"pdf\" mime=\"application/pdf\"/>"
      "<mime ext=\"x&quot;&lt;\" mime=\"text/a&amp;b\"/></mimes>";
  // Extension and type are trimmed and lower-cased, also beyond ASCII: Ž becomes ž. The flags are
  // not folded: replace="TRUE" is ignored, and delete="True" with a type ends as an add. An add
  // needs both values, a delete only the extension.
  const struct {
    int64_t user;
    const char* element;
    std::vector<std::string> events;
  } kCases[] = {
      {test_support::kAdminUser, "<mimes/>", {}},
      {test_support::kAdminUser, "<mimes ext=\" TXT \" mime=\" Text/Plain \"/>", {"add mime txt text/plain"}},
      {test_support::kAdminUser,
       "<mimes ext=\"txt\" mime=\"text/x\" replace=\"true\"/>",
       {"add mime txt text/x replace"}},
      {test_support::kAdminUser, "<mimes ext=\"txt\" mime=\"text/x\" replace=\"TRUE\"/>", {"add mime txt text/x"}},
      {test_support::kAdminUser, "<mimes ext=\"ŽLU\" mime=\"a/b\"/>", {"add mime žlu a/b"}},
      {test_support::kAdminUser, "<mimes delete=\"true\" ext=\" PDF\"/>", {"delete mime pdf"}},
      {test_support::kAdminUser, "<mimes delete=\"true\" ext=\"pdf\" mime=\"a/b\"/>", {"delete mime pdf"}},
      {test_support::kAdminUser, "<mimes delete=\"True\" ext=\"pdf\" mime=\"a/b\"/>", {"add mime pdf a/b"}},
      {test_support::kAdminUser, "<mimes delete=\"true\"/>", {}},
      {test_support::kAdminUser, "<mimes ext=\"pdf\"/>", {}},
      {test_support::kAdminUser, "<mimes mime=\"a/b\"/>", {}},
      {test_support::kPlainUser, "<mimes delete=\"true\" ext=\"pdf\"/>", {}},
      {test_support::kPlainUser, "<mimes ext=\"txt\" mime=\"text/plain\"/>", {}},
  };
  for (const auto& test : kCases) {
    // Without this the events of earlier cases would be compared again.
    host.ClearEvents();
    test_support::ActionCaller caller(host, users->FindByKey(test.user));
    EXPECT_EQ(caller.Run(QString::fromUtf8("<r>") + QString::fromUtf8(test.element) + "</r>"), list) << test.element;
    EXPECT_TRUE(caller.result()) << test.element;
    EXPECT_EQ(host.Events(), test.events) << test.element << " by " << test.user;
  }
}

}  // namespace
}  // namespace vantorel
