// The user load on SQL Server through the scripted driver: the call texts
// as the routines' callers write them, and a failing bind reported by name.
#include <gtest/gtest.h>

#include <algorithm>

#include "scripted_database_test.h"
#include "user_fakes.h"
#include "users/user_manager.h"

namespace vantorel {
namespace {

using test_support::FakeResultSet;

// A users row: key, login, role, password text, live right; the other
// columns NULL.
std::vector<std::optional<std::u16string>> UserRow(const char16_t* key, const char16_t* login, const char16_t* secret) {
  // The vector starts as 43 empty optionals, which stand for NULL, and the width must match the
  // FakeResultSet{43, ...} that carries these rows.
  std::vector<std::optional<std::u16string>> row(43);
  row[0] = key;
  row[1] = login;
  row[2] = u"1";
  // A null secret leaves column 4 NULL, as a u16string must not be built from a null pointer.
  if (secret != nullptr) row[4] = secret;
  row[14] = u"1";  // __r_live__
  return row;
}

// Scripts the replies before a test builds its manager. Replies are keyed by call text alone, so
// each user's message call gets the same single message, id 8.
class ScriptedUserLoad : public test_support::ScriptedDatabaseTest {
 protected:
  ScriptedUserLoad() {
    context_.add_roles = true;
    context_.log = &log_;
    // The routine answers with three result sets in this order; the 41 in the first becomes the
    // manager's last message id.
    driver_.responses[u"{call prgetusers}"].sets = {
        FakeResultSet{1, {{u"41"}}}, FakeResultSet{1, {{u"2"}}},
        FakeResultSet{43, {UserRow(u"1", u"anna", u"0A0B0C0D"), UserRow(u"3", u"bob", nullptr)}}};
    // The second set's row gives user 3 the further role 4, which PickRole then accepts.
    driver_.responses[u"{call prgetaddroles}"].sets = {FakeResultSet{1, {{u"1"}}}, FakeResultSet{2, {{u"3", u"4"}}}};
    driver_.responses[u"{call prgetmessages(?)}"].sets = {
        FakeResultSet{7, {{u"8", u"3", u"1", u"2026-01-02 03:04:05", u"hi", std::nullopt, u"0"}}}};
  }

  test_support::FakeUserContext context_;
};

TEST_F(ScriptedUserLoad, CallsTheThreeRoutinesByTheirSqlServerTexts) {
  UserManager manager(context_);
  ASSERT_TRUE(manager.Load(log_, db_)) << log_.lines().size();
  const auto called = [&](const std::u16string& text) {
    return std::count(driver_.executed.begin(), driver_.executed.end(), text);
  };
  EXPECT_EQ(called(u"{call prgetusers}"), 1);
  EXPECT_EQ(called(u"{call prgetaddroles}"), 1);
  EXPECT_EQ(called(u"{call prgetmessages(?)}"), 2) << "one per user with the live right";
  EXPECT_EQ(manager.last_message_id(), 41);
  ASSERT_NE(manager.FindUserByKey(3), nullptr);
  EXPECT_EQ(manager.FindUserByKey(3)->PickRole(u"4"), 4);
  // The password text is read as hex pairs: 0A0B0C0D gives the bytes 0A, 0B, 0C, 0D, so index 3
  // holds 0x0D.
  EXPECT_EQ(manager.FindUserByKey(1)->digest()[3], 0x0D);
  EXPECT_EQ(manager.FindUserByKey(3)->message_cache->MessageCount(), 1U);
}

// Keeps the scripted replies of the base fixture and makes column binding alone fail.
class ScriptedFailingBind : public ScriptedUserLoad {
 protected:
  ScriptedFailingBind() {
    api_.BindCol = [](SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) -> SQLRETURN {
      return SQL_ERROR;
    };
  }
};

TEST_F(ScriptedFailingBind, AFailedBindIsReportedAsBindColAndKeepsTheTable) {
  UserManager manager(context_);
  // Key 7 is in no scripted row, so finding it after the load proves that the earlier table is
  // still in place.
  manager.ReplaceTable(test_support::BuiltTable({{7, u"kept"}}));
  EXPECT_FALSE(manager.Load(log_, db_));
  EXPECT_TRUE(log_.Contains("BindCol"));
  EXPECT_NE(manager.FindUserByKey(7), nullptr);
}

}  // namespace
}  // namespace vantorel
