// What a user load costs the server: its statement log shows one call and
// one fetch of the user set per load, however many users there are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "canonical_users.h"
#include "statement_log.h"

namespace vantorel {
namespace {

using test_support::CanonicalUsers;
using test_support::Joined;
using enum ReferencedField;
using test_support::Occurrences;

TEST_F(CanonicalUsers, EachLoadIsOneCallAndOneFetchOfTheUsers) {
  std::vector<std::u16string> users;
  for (int key = 1; key <= 250; ++key) {
    const std::u16string number = NSquemot::ToUtf16(std::to_string(key));
    std::u16string row = number;
    row.append(u", 'user").append(number).append(u"'");
    users.push_back(row);
  }
  AddUsers({kUserId}, users);
  UserManager manager(context_);
  test_support::StatementLog statements;
  statements.Watch(*cluster_, db_);
  ASSERT_FALSE(HasFatalFailure());
  for (int load = 1; load <= 2; ++load) {
    SCOPED_TRACE(load);
    ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
    EXPECT_NE(manager.FindByLoginName(u"user250"), nullptr);
    const std::vector<std::string> sent = statements.SinceLastLook();
    std::string text;
    for (const std::string& line : sent) text += line + "\n";
    EXPECT_EQ(Occurrences(sent, "CALL prgetusers("), 1U) << text;
    EXPECT_EQ(Occurrences(sent, "FETCH ALL FROM \"prgetusers_3\""), 1U) << text;
    // Nothing reads the users row by row.
    EXPECT_EQ(Occurrences(sent, "FETCH NEXT"), 0U) << text;
    EXPECT_EQ(Occurrences(sent, "FETCH 1 "), 0U) << text;
  }
}

}  // namespace
}  // namespace vantorel
