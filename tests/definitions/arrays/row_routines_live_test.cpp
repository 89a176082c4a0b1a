// The row routines and role views of a fixture type on a real PostgreSQL
// server, with empty main and archive databases of the test's own: the
// install in the installer's order, round trips through RoutineCall (main
// inserts and updates, the main read in row order with the deleted flag,
// archive versions at three times and the archive read between them), role
// logins reading their views, a column retype under the views, and a second
// start that queues nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "row_routines_live_fixture.h"

namespace vantorel {
namespace {

using test_support::Arguments;
using test_support::Rows;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

SQL_TIMESTAMP_STRUCT AtDayHour(int day, int hour) {
  SQL_TIMESTAMP_STRUCT time{};
  time.year = 2026;
  time.month = 3;
  time.day = static_cast<SQLUSMALLINT>(day);
  time.hour = static_cast<SQLUSMALLINT>(hour);
  return time;
}

class LiveRowRoutinesTest : public test_support::LiveRowRoutines {
 protected:
  // A root row through pn_.
  void InsertOrder(int64_t pdk, std::u16string_view title, std::optional<int64_t> author) {
    Arguments arguments;
    arguments.BigInt(pdk).Text(title).Time(AtDayHour(1, 8)).BigInt(author);
    const test_support::Answer answer = Call(db_, ArrayRowRoutines(*model_.root).main_insert, arguments);
    ASSERT_TRUE(answer.ok) << test_support::Joined(log_);
    EXPECT_EQ(answer.status, 0);
  }

  // A nested row through pn_ (new) or ps_ (existing).
  void SaveItem(bool insert, int64_t psk, int64_t owner, std::u16string_view qty, int64_t order, bool deleted) {
    const RowRoutines routines = ArrayRowRoutines(*model_.items);
    Arguments arguments;
    arguments.BigInt(psk).BigInt(owner).BigInt(owner).Text(qty).BigInt(order).Bool(deleted);
    const test_support::Answer answer = Call(db_, insert ? routines.main_insert : routines.main_save, arguments);
    ASSERT_TRUE(answer.ok) << test_support::Joined(log_);
    EXPECT_EQ(answer.status, 0);
  }

  Rows Read(const RoutineDescriptor& routine, Database& database, int64_t key,
            std::optional<SQL_TIMESTAMP_STRUCT> at = std::nullopt) {
    Arguments arguments;
    arguments.BigInt(key);
    if (at) arguments.Time(*at);
    const test_support::Answer answer = Call(database, routine, arguments);
    EXPECT_TRUE(answer.ok) << test_support::Joined(log_);
    return answer.sets.empty() ? Rows{} : answer.sets.front();
  }
};

TEST_F(LiveRowRoutinesTest, InstallsTheRoutinesAndViewsAndASecondStartQueuesNothing) {
  const test_support::RowPass first = Pass();
  ASSERT_TRUE(first.installed) << test_support::Joined(log_) << first.role_views << first.procedures;
  // The grandchild's main and archive routines, the users' too.
  EXPECT_EQ(QueryInt(db_,
                     u"SELECT count(*)::integer FROM pg_proc WHERE proname IN ('pr_orders', 'ps_orders', "
                     u"'pn_orders', 'pr_orders_items', 'ps_orders_items', 'pn_orders_items', "
                     u"'pr_orders_items_notes', 'ps_orders_items_notes', 'pn_orders_items_notes', 'pr_users', "
                     u"'ps_users', 'pn_users')"),
            12);
  EXPECT_EQ(QueryInt(archive_,
                     u"SELECT count(*)::integer FROM pg_proc WHERE proname IN ('pr_orders', 'ps_orders', "
                     u"'pr_orders_items', 'ps_orders_items', 'pr_orders_items_notes', 'ps_orders_items_notes', "
                     u"'pr_users', 'ps_users')"),
            8);
  EXPECT_EQ(QueryInt(db_,
                     u"SELECT count(*)::integer FROM pg_views WHERE viewname IN ('orders1', 'orders2', "
                     u"'orders_items1', '_orders_items1', 'orders_items2', '_orders_items2', "
                     u"'orders_items_notes1', '_orders_items_notes1', 'users1')"),
            9);
  // Role 2 has neither the grandchild nor the users, and allviews is off.
  EXPECT_EQ(QueryInt(db_,
                     u"SELECT count(*)::integer FROM pg_views WHERE viewname IN ('orders_items_notes2', "
                     u"'_orders_items_notes2', 'users2')"),
            0);
  EXPECT_TRUE(CanSelect(logins_[0], u"orders1"));
  EXPECT_TRUE(CanSelect(logins_[1], u"orders2"));
  EXPECT_FALSE(CanSelect(logins_[1], u"orders1"));
  // The password field and the placeholder digest column are in no view.
  EXPECT_EQ(QueryInt(db_,
                     u"SELECT count(*)::integer FROM information_schema.columns c JOIN pg_views v ON v.viewname = "
                     u"c.table_name WHERE c.column_name IN ('secret', '__passwd__')"),
            0);
  EXPECT_EQ(QueryInt(db_,
                     u"SELECT count(*)::integer FROM information_schema.columns WHERE table_name = 'rt_users' AND "
                     u"column_name IN ('secret', '__passwd__')"),
            1);

  const test_support::RowPass second = Pass();
  EXPECT_FALSE(second.changed) << second.role_views << second.procedures << second.main_drops;
  EXPECT_TRUE(second.lists_empty) << second.role_views << second.procedures;
  EXPECT_TRUE(second.installed) << test_support::Joined(log_);
}

TEST_F(LiveRowRoutinesTest, MainRoutinesWriteAndReadRowsInOrder) {
  ASSERT_TRUE(Pass().installed) << test_support::Joined(log_);
  InsertOrder(1, u"first", 7);
  SaveItem(true, 11, 1, u"1.50", 3, false);
  SaveItem(true, 12, 1, u"2.00", 1, false);
  SaveItem(true, 13, 1, u"3.25", 2, true);
  // ps_ moves row 11 to the front and changes its quantity.
  SaveItem(false, 11, 1, u"9.99", 0, false);
  {
    Arguments arguments;
    arguments.BigInt(1).Text(u"renamed and cut to forty characters, which is too long").Time(AtDayHour(2, 9)).BigInt(8);
    const test_support::Answer answer = Call(db_, ArrayRowRoutines(*model_.root).main_save, arguments);
    ASSERT_TRUE(answer.ok) << test_support::Joined(log_);
  }
  const RowRoutines root = ArrayRowRoutines(*model_.root);
  EXPECT_THAT(Read(root.main_read, db_, 1),
              ElementsAre(ElementsAre("1", "renamed and cut to forty characters, whi", "2026-03-02 09:00:00", "8")));
  EXPECT_THAT(Read(ArrayRowRoutines(*model_.items).main_read, db_, 1),
              ElementsAre(ElementsAre("11", "1", "1", "9.99", "0"), ElementsAre("12", "1", "1", "2.00", "0"),
                          ElementsAre("13", "1", "1", "3.25", "1")));
  EXPECT_TRUE(Read(root.main_read, db_, 2).empty());
}

TEST_F(LiveRowRoutinesTest, ArchiveVersionsAreReadAsTheyWereAtATime) {
  ASSERT_TRUE(Pass().installed) << test_support::Joined(log_);
  const RowRoutines root = ArrayRowRoutines(*model_.root);
  const RowRoutines items = ArrayRowRoutines(*model_.items);
  std::vector<int64_t> history_ids;
  for (const int day : {10, 20, 30}) {
    Arguments arguments;
    const std::u16string title = u"version " + NSquemot::ToUtf16(std::to_string(day));
    arguments.BigInt(1)
        .Text(title)
        .Time(AtDayHour(1, 8))
        .BigInt(7)
        .BigInt(5)
        .BigInt(std::nullopt)
        .Time(AtDayHour(day, 12));
    arguments.Text(u"label");  // the optional ones after it are left out
    const test_support::Answer answer = Call(archive_, root.archive_save, arguments);
    ASSERT_TRUE(answer.ok) << test_support::Joined(log_);
    EXPECT_EQ(answer.status, 0);
    ASSERT_TRUE(arguments.BigIntAt(5).has_value());
    history_ids.push_back(*arguments.BigIntAt(5));
  }
  EXPECT_LT(history_ids[0], history_ids[1]);
  EXPECT_LT(history_ids[1], history_ids[2]);
  EXPECT_EQ(QueryInt(archive_,
                     u"SELECT count(*)::integer FROM ht_orders WHERE dkey = 1 AND userid = 5 AND label = "
                     u"'label' AND numkey IS NULL"),
            3);

  // Nested: two rows on day 10, the first changed on day 20, the second
  // deleted on day 30.
  struct Version {
    int day;
    int64_t psk;
    const char16_t* qty;
    int64_t order;
    bool deleted;
  };
  for (const Version& v : {Version{10, 21, u"1.00", 2, false}, Version{10, 22, u"2.00", 1, false},
                           Version{20, 21, u"1.50", 2, false}, Version{30, 22, u"2.00", 1, true}}) {
    Arguments arguments;
    arguments.BigInt(v.psk).BigInt(1).BigInt(1).Text(v.qty).BigInt(v.order).Bool(v.deleted).Time(AtDayHour(v.day, 12));
    const test_support::Answer answer = Call(archive_, items.archive_save, arguments);
    ASSERT_TRUE(answer.ok) << test_support::Joined(log_);
  }

  struct Between {
    int day;
    Rows root;
    Rows items;
  };
  const Between cases[] = {
      {5, {}, {}},
      {15,
       {{"1", "version 10", "2026-03-01 08:00:00", "7"}},
       {{"22", "1", "1", "2.00", "0"}, {"21", "1", "1", "1.00", "0"}}},
      {25,
       {{"1", "version 20", "2026-03-01 08:00:00", "7"}},
       {{"22", "1", "1", "2.00", "0"}, {"21", "1", "1", "1.50", "0"}}},
      {31,
       {{"1", "version 30", "2026-03-01 08:00:00", "7"}},
       {{"22", "1", "1", "2.00", "1"}, {"21", "1", "1", "1.50", "0"}}},
  };
  for (const Between& c : cases) {
    SCOPED_TRACE(c.day);
    EXPECT_EQ(Read(root.archive_read, archive_, 1, AtDayHour(c.day, 0)), c.root);
    EXPECT_EQ(Read(items.archive_read, archive_, 1, AtDayHour(c.day, 0)), c.items);
  }
}

TEST_F(LiveRowRoutinesTest, RoleLoginsReadTheirViews) {
  ASSERT_TRUE(Pass().installed) << test_support::Joined(log_);
  InsertOrder(1, u"mine", 7);
  InsertOrder(2, u"theirs", 8);
  InsertOrder(3, u"hidden", 8);
  SaveItem(true, 11, 2, u"1.00", 1, false);
  SaveItem(true, 12, 2, u"2.00", 2, true);
  SaveItem(true, 13, 3, u"3.00", 1, false);

  // Role 2 reads the root through its admin-select: the rows another user
  // owns, with the due time and the owner as NULL (fullviews).
  Database& second = Session(2, 7);
  EXPECT_EQ(Select(second, u"SELECT * FROM orders2 ORDER BY pdk", 4),
            (Rows{{"2", "theirs", "NULL", "NULL"}, {"3", "hidden", "NULL", "NULL"}}));
  // The plain view hides the deleted row, the "_" view shows it.
  EXPECT_EQ(Select(second, u"SELECT psk, qty, __deleted__ FROM orders_items2 ORDER BY psk", 3),
            (Rows{{"11", "1.00", "0"}, {"13", "3.00", "0"}}));
  EXPECT_EQ(Select(second, u"SELECT psk, qty, __deleted__ FROM _orders_items2 ORDER BY psk", 3),
            (Rows{{"11", "1.00", "0"}, {"12", "2.00", "1"}, {"13", "3.00", "0"}}));
  EXPECT_FALSE(second.ExecDirect(nullptr, u"SELECT * FROM rt_orders"));
  EXPECT_TRUE(second.ResetStatement(nullptr, false));

  // Role 1's admin-select joins the root: the rows of "hidden" stay out.
  Database& first = Session(1, std::nullopt);
  EXPECT_EQ(Select(first, u"SELECT psk, __deleted__ FROM orders_items1 ORDER BY psk", 2), (Rows{{"11", "0"}}));
  EXPECT_EQ(Select(first, u"SELECT psk, __deleted__ FROM _orders_items1 ORDER BY psk", 2),
            (Rows{{"11", "0"}, {"12", "1"}}));
  // Role 1 has no admin-select on the root: every row.
  EXPECT_EQ(Select(first, u"SELECT count(*) FROM orders1", 1), (Rows{{"3"}}));
}

TEST_F(LiveRowRoutinesTest, ANewColumnRecreatesTheReadFunctionsAndReplacesTheViews) {
  ASSERT_TRUE(Pass().installed) << test_support::Joined(log_);
  InsertOrder(1, u"first", 7);
  DataFieldDefinition& amount = model_.Add(*model_.root, u"amount", data_type::kNumb, 12);
  amount.scale = 2;
  Present(amount.settings->current_presence, {1});
  const test_support::RowPass added = Pass();
  ASSERT_TRUE(added.installed) << test_support::Joined(log_) << added.procedures << added.role_views;
  // A function's result cannot change in place.
  EXPECT_THAT(added.procedures, HasSubstr("DROP FUNCTION public.pr_orders(key bigint)\n"));
  EXPECT_THAT(added.procedures,
              HasSubstr("DROP FUNCTION public.pr_orders(key bigint, dt timestamp without time zone)"));
  // A plain view that gains a last column is replaced in place and keeps its
  // grant; its comment takes the new digest.
  EXPECT_THAT(added.role_views, HasSubstr("CREATE OR REPLACE VIEW orders1"));
  EXPECT_THAT(added.role_views, HasSubstr("COMMENT ON VIEW orders1 IS 'sha256:"));
  EXPECT_TRUE(CanSelect(logins_[0], u"orders1"));
  EXPECT_TRUE(CanSelect(logins_[1], u"orders2"));
  EXPECT_THAT(Read(ArrayRowRoutines(*model_.root).main_read, db_, 1),
              ElementsAre(ElementsAre("1", "first", "2026-03-01 08:00:00", "7", "NULL")));
  const test_support::RowPass next = Pass();
  EXPECT_FALSE(next.changed) << next.role_views << next.procedures << next.main_drops;
}

TEST_F(LiveRowRoutinesTest, ARetypeUnderTheRoleViewsRebuildsThemWithTheirGrants) {
  ASSERT_TRUE(Pass().installed) << test_support::Joined(log_);
  model_.title->length = 60;
  const test_support::RowPass retype = Pass();
  ASSERT_TRUE(retype.installed) << test_support::Joined(log_) << retype.main_drops;
  // orders1 and orders2 read rt_orders, orders_items1 and _orders_items1
  // join it in role 1's admin-select; role 2's nested views do not.
  for (const char* view : {"orders1", "orders2", "orders_items1", "_orders_items1"}) {
    EXPECT_THAT(retype.main_drops, HasSubstr(std::string("DROP VIEW IF EXISTS ") + view + "\n"));
  }
  EXPECT_THAT(retype.main_drops, Not(HasSubstr("orders_items2")));
  EXPECT_TRUE(CanSelect(logins_[0], u"orders1"));
  EXPECT_TRUE(CanSelect(logins_[1], u"orders2"));
  EXPECT_TRUE(CanSelect(logins_[0], u"orders_items1"));
  EXPECT_TRUE(CanSelect(logins_[0], u"_orders_items1"));
  EXPECT_EQ(QueryInt(db_,
                     u"SELECT character_maximum_length FROM information_schema.columns WHERE table_name = 'orders2' "
                     u"AND column_name = 'title'"),
            60);
  const test_support::RowPass next = Pass();
  EXPECT_FALSE(next.changed) << next.role_views << next.procedures << next.main_drops;
}

}  // namespace
}  // namespace vantorel
