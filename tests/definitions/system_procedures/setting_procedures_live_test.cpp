// The settings procedures on the private PostgreSQL cluster, called as the
// server calls them.
#include <gtest/gtest.h>

#include <string>

#include "system_procedures/live_family_procedures.h"

namespace vantorel {
namespace {

using test_support::Answer;
using test_support::Arguments;
using test_support::Rows;

// Save and Get pass their arguments in the order the routines declare them and report a failed
// call together with the log. An empty optional stands for NULL: as user it means the common row,
// as table a row that belongs to no table. A call that is meant to fail has to go through Call
// directly, as the end of the last test does.
class LiveSettings : public test_support::LiveFamilyProcedures {
 protected:
  // prsavesetting(user, delete, type, tbid, xml): its status.
  int32_t Save(std::optional<int64_t> user, bool remove, std::u16string_view type, std::optional<int64_t> table,
               std::optional<std::u16string_view> xml) {
    Arguments arguments;
    arguments.BigInt(user).Bool(remove).Text(type).BigInt(table).Text(xml);
    // EXPECT and not ASSERT, because the fatal form returns without a value and cannot stand in a
    // function that returns one.
    const Answer answer = Call(SaveSettingRoutine(), arguments);
    EXPECT_TRUE(answer.ok) << Joined(log_);
    return answer.status;
  }

  // prgetsetting(type, tbid, userid): the rows it answers.
  Rows Get(std::u16string_view type, std::optional<int64_t> table, std::optional<int64_t> user) {
    Arguments arguments;
    arguments.Text(type).BigInt(table).BigInt(user);
    const Answer answer = Call(GetSettingRoutine(), arguments);
    EXPECT_TRUE(answer.ok) << Joined(log_);
    // An answer without exactly one result set becomes the row "no set", so that it cannot pass
    // for a set with no rows, which is what Rows{} means in the tests.
    return answer.sets.size() == 1 ? answer.sets[0] : Rows{{"no set"}};
  }
};

// Stores four rows of one type, the user's own and the common one, both for table 10 and for no
// table, so that a wrong choice shows in the XML that comes back.
TEST_F(LiveSettings, AUsersOwnSettingWinsOverTheCommonOne) {
  ASSERT_EQ(Save(std::nullopt, false, u"view", 10, u"<common/>"), 0);
  ASSERT_EQ(Save(2, false, u"view", 10, u"<user2/>"), 0);
  ASSERT_EQ(Save(2, false, u"view", std::nullopt, u"<user2-any/>"), 0);
  ASSERT_EQ(Save(std::nullopt, false, u"view", std::nullopt, u"<common-any/>"), 0);
  struct Case {
    const char* what;
    const char16_t* type;
    std::optional<int64_t> table;
    std::optional<int64_t> user;
    Rows expected;
  };
  // The fallback goes from user to common row, never from a table to the rows without one: table
  // 11 answers nothing although <common-any/> is stored.
  const Case cases[] = {
      {"the user's own row", u"view", 10, 2, {{"<user2/>"}}},
      {"the type compared without case", u"VIEW", 10, 2, {{"<user2/>"}}},
      {"a user without one gets the common row", u"view", 10, 1, {{"<common/>"}}},
      {"no user: the common row", u"view", 10, std::nullopt, {{"<common/>"}}},
      {"tbid NULL matches only rows without a table", u"view", std::nullopt, 2, {{"<user2-any/>"}}},
      {"tbid NULL, common row", u"view", std::nullopt, 3, {{"<common-any/>"}}},
      {"another table: nothing", u"view", 11, 2, {}},
      {"another type: nothing", u"print", 10, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Get(c.type, c.table, c.user), c.expected);
  }
}

TEST_F(LiveSettings, SaveUpdatesAndDeleteRemovesTheMatchingRowOnly) {
  ASSERT_EQ(Save(1, false, u"view", 10, u"<a/>"), 0);
  ASSERT_EQ(Save(std::nullopt, false, u"view", 10, u"<common/>"), 0);
  ASSERT_EQ(Save(1, false, u"View", 10, u"<b/>"), 0) << "the same row, whatever the case";
  // Three saves leave two rows: the third, under "View", replaced <a/> in the row of user 1 and
  // did not add another.
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM settings"), 2);
  EXPECT_EQ(Get(u"view", 10, 1), (Rows{{"<b/>"}}));
  // Removing the user's own row brings the common one back in the next check, which shows that the
  // deletion left the row with a NULL user alone.
  ASSERT_EQ(Save(1, true, u"view", 10, std::nullopt), 0);
  EXPECT_EQ(Get(u"view", 10, 1), (Rows{{"<common/>"}}));
  ASSERT_EQ(Save(std::nullopt, true, u"view", 10, std::nullopt), 0);
  EXPECT_EQ(Get(u"view", 10, 1), Rows{});
  // A user the users table lacks: the insert fails and the call with it.
  Arguments arguments;
  arguments.BigInt(99).Bool(false).Text(u"view").BigInt(10).Text(u"<x/>");
  EXPECT_FALSE(Call(SaveSettingRoutine(), arguments).ok);
  // 23503 is PostgreSQL's SQLSTATE for a foreign key violation, so the call is known to have
  // failed on the missing user and not for another reason.
  EXPECT_TRUE(log_.Contains("23503")) << Joined(log_);
}

}  // namespace
}  // namespace vantorel
