// get-key and max-key: the errors, the rights of role and field, and which
// field answers.
#include <gtest/gtest.h>

#include <string>

#include "actions/utility/utility_actions.h"
#include "support/action_fixture.h"
#include "support/key_model.h"

namespace vantorel {
namespace {

// Sends get-key and max-key requests through the action dispatcher and compares the whole reply
// and the request's result. The fixture binds the test users to a recording host and builds the
// orders model in that host's definitions. A single table of cases then covers missing and unknown
// types, the rights of role and field, and the choice between xdsid and field. The cases share the
// model's allocators, so a successful draw changes what later ones get.
class KeyActionsTest : public ::testing::Test {
 protected:
  KeyActionsTest() : users_(test_support::ActionUsers()), model_(test_support::BuildKeyModel(host_.definitions())) {
    host_.users = users_.get();
    EXPECT_TRUE(RegisterUtilityActions(host_.registry));
    // User 2 may also act in role 3, which has no rights.
    users_->FindByKey(test_support::kPlainUser)->additional_roles.insert(3);
  }

  // Has to stay ahead of model_: members are initialised in the order of declaration, and the
  // model is built from this host's definitions.
  test_support::RecordingActionHost host_;
  std::unique_ptr<UserTable> users_;
  test_support::KeyModel model_;
};

TEST_F(KeyActionsTest, RepliesByCallerRoleAndField) {
  // Three documents numbered: max-key answers 3.
  for (int i = 0; i < 3; ++i) (void)model_.pdk->TakeNumber();
  // A refusal is only an error in the reply: the request's result stays true. A missing or unknown
  // document type, in contrast, makes the result false.
  const char* kRefusedGet = "<get-key doc=\"orders\" status=\"error\" detail=\"Nemate patricna opravneni\"/>";
  const char* kRefusedMax = "<max-key doc=\"orders\" status=\"error\" detail=\"Nemate patricna opravneni\"/>";
  // Keep the order of the rows. The field number is drawn three times, by name, by xdsid 101 and
  // by xdsid with a field beside it, and gives 1, 2 and 3. The refused requests between and after
  // them take nothing. The field line gives 1 to the administrator by name, then 2 through xdsid
  // 103. An xdsid that is present decides alone: with 999 the request is refused even though the
  // field named beside it could be drawn from.
  const struct {
    const char* name;
    int64_t user;
    const char* request;
    // Compared character by character, so even the spaces around the equals sign in the
    // unknown-type reply count.
    const char* reply;
    bool result;
  } kCases[] = {
      {"no doc", test_support::kPlainUser, "<r><max-key/></r>",
       "<max-key status=\"error\" detail=\"Nespravna identifikace klice\"/>", false},
      {"no doc, get", test_support::kAdminUser, "<r><get-key field=\"number\"/></r>",
       "<get-key status=\"error\" detail=\"Nespravna identifikace klice\"/>", false},
      {"unknown type", test_support::kPlainUser, "<r><get-key doc=\"nope\" field=\"number\"/></r>",
       "<get-key doc=\"nope\" status=\"error\" detail = \"Neznamy dokument\"/>", false},
      {"a quote in the type name", test_support::kPlainUser, "<r><max-key doc='a\"&lt;b'/></r>",
       "<max-key doc=\"a&quot;&lt;b\" status=\"error\" detail = \"Neznamy dokument\"/>", false},
      {"type right of kind 0", test_support::kPlainUser, "<r><max-key doc=\"orders\"/></r>",
       "<max-key doc=\"orders\" status=\"ok\" value=\"3\"/>", true},
      {"draw by name", test_support::kPlainUser, "<r><get-key doc=\"orders\" field=\"number\"/></r>",
       "<get-key doc=\"orders\" status=\"ok\" value=\"1\"/>", true},
      {"draw by id", test_support::kPlainUser, "<r><get-key doc=\"orders\" xdsid=\"101\"/></r>",
       "<get-key doc=\"orders\" status=\"ok\" value=\"2\"/>", true},
      {"xdsid beats field", test_support::kPlainUser, "<r><get-key doc=\"orders\" xdsid=\"101\" field=\"title\"/></r>",
       "<get-key doc=\"orders\" status=\"ok\" value=\"3\"/>", true},
      {"xdsid beats field, unknown id", test_support::kPlainUser,
       "<r><get-key doc=\"orders\" xdsid=\"999\" field=\"number\"/></r>", kRefusedGet, true},
      {"xdsid not a number", test_support::kPlainUser, "<r><get-key doc=\"orders\" xdsid=\"10x\"/></r>", kRefusedGet,
       true},
      {"a field without numbers", test_support::kPlainUser, "<r><get-key doc=\"orders\" field=\"title\"/></r>",
       kRefusedGet, true},
      {"names compare exactly", test_support::kPlainUser, "<r><get-key doc=\"orders\" field=\"Number\"/></r>",
       kRefusedGet, true},
      {"neither xdsid nor field", test_support::kPlainUser, "<r><get-key doc=\"orders\"/></r>", kRefusedGet, true},
      {"the role lacks the field right", test_support::kPlainUser, "<r><get-key doc=\"orders\" field=\"line\"/></r>",
       kRefusedGet, true},
      {"the element's opt-roles", test_support::kPlainUser,
       "<r><get-key doc=\"orders\" field=\"number\" opt-roles=\"3\"/></r>", kRefusedGet, true},
      {"the request's opt-roles", test_support::kPlainUser, "<r opt-roles=\"3\"><max-key doc=\"orders\"/></r>",
       kRefusedMax, true},
      {"an empty element opt-roles takes the request role", test_support::kPlainUser,
       "<r opt-roles=\"3\"><max-key doc=\"orders\" opt-roles=\"\"/></r>", kRefusedMax, true},
      {"an administrator passes the type right", test_support::kAdminOfRole3, "<r><max-key doc=\"orders\"/></r>",
       "<max-key doc=\"orders\" status=\"ok\" value=\"3\"/>", true},
      {"but not the field right", test_support::kAdminOfRole3, "<r><get-key doc=\"orders\" field=\"number\"/></r>",
       kRefusedGet, true},
      {"an administrator whose role has the field right", test_support::kAdminUser,
       "<r><get-key doc=\"orders\" field=\"line\"/></r>", "<get-key doc=\"orders\" status=\"ok\" value=\"1\"/>", true},
      {"a nested table's field by id", test_support::kAdminUser, "<r><get-key doc=\"orders\" xdsid=\"103\"/></r>",
       "<get-key doc=\"orders\" status=\"ok\" value=\"2\"/>", true},
  };
  for (const auto& test : kCases) {
    // A new caller for each case keeps the user and result apart, while host and model carry on.
    test_support::ActionCaller caller(host_, users_->FindByKey(test.user));
    EXPECT_EQ(caller.Run(test.request), test.reply) << test.name;
    EXPECT_EQ(caller.result(), test.result) << test.name;
  }
  // Drawn numbers are used up.
  EXPECT_EQ(model_.number->LastNumber(), 3);
}

}  // namespace
}  // namespace vantorel
