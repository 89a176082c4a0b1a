/*
 * Checks the user manager without a database: its lock counters, state bits, lookups, request
 * bindings and message ids. Tables are built in memory and handed over with ReplaceTable, and the
 * results are read back through ReaderCounter, Guard and State. A read hold adds 2 to the reader
 * counter, and a write hold without readers shows as -1. Holds that last only for the length of a
 * call are seen from inside it, by a table that reads the counter while the manager is loading
 * through it. The binding tests follow the holds from BindUser until Reset gives them back.
 */
#include "users/user_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "captured_log.h"
#include "foundation/identity/request_context.h"
#include "user_fakes.h"
#include "users/user_context.h"

namespace vantorel {
namespace {

// Overrides nothing, so the tests that use it run on the base class's own behaviour.
class TestUserContext : public UserContext {};

// A table that notes what the manager's lock words looked like while it
// loaded the message caches.
class ObservingTable : public UserTable {
 public:
  // The manager is kept by reference, which works because the manager owns this table and so
  // outlives it.
  ObservingTable(const UserManager& manager, bool answer)
      : UserTable(0, DefaultUserTextLengths(), 0), manager_(manager), answer_(answer) {}

  // Runs within the manager's LoadMessageCaches, the only moment at which the hold taken for the
  // load can be seen. The database pointer is never used, so the test can pass null.
  bool LoadMessageCaches(UserContext& /*context*/, Database* /*database*/, std::optional<int64_t> user_key) override {
    reader_counter_during_load = manager_.ReaderCounter();
    loaded_key = user_key;
    ++loads;
    return answer_;
  }

  int32_t reader_counter_during_load = 0;
  std::optional<int64_t> loaded_key;
  int loads = 0;

 private:
  const UserManager& manager_;
  bool answer_;
};

struct MessageCacheLoadCase {
  const char* name;
  bool caller_holds_write_lock;
  bool table_answer;
  int32_t reader_counter_during_load;  // -1: write-held, no readers; 2: one read hold
};

class UserManagerMessageCachesTest : public ::testing::TestWithParam<MessageCacheLoadCase> {};

TEST_P(UserManagerMessageCachesTest, TakesAReadHoldOnlyWithoutTheWriteLockAndClearsTheReloadBit) {
  const MessageCacheLoadCase& c = GetParam();
  TestUserContext context;
  UserManager manager(context);
  auto table = std::make_unique<ObservingTable>(manager, c.table_answer);
  // The raw pointer is taken before the move, which empties the unique_ptr; the manager then keeps
  // the table alive for the checks below.
  ObservingTable* observed = table.get();
  manager.ReplaceTable(std::move(table));
  // Two bits are set so that clearing the one can be told from clearing the whole word.
  manager.SetStateBits(kMessageCachesToReload | kUsersReloading);

  // With the write lock held by the caller the counter must stay at -1 during the load, so no read
  // hold is added. Without it the load takes one of its own, seen as 2.
  if (c.caller_holds_write_lock) manager.LockWrite();
  EXPECT_EQ(manager.LoadMessageCaches(nullptr, 42), c.table_answer);
  if (c.caller_holds_write_lock) manager.UnlockWrite();

  EXPECT_EQ(observed->loads, 1);
  EXPECT_EQ(observed->loaded_key, std::optional<int64_t>(42));
  EXPECT_EQ(observed->reader_counter_during_load, c.reader_counter_during_load);
  EXPECT_EQ(manager.ReaderCounter(), 0) << "every hold the load took is released";
  EXPECT_EQ(manager.Guard(), 0);
  // This holds for the FailedLoad case too: the bit goes even when the table answers false.
  EXPECT_EQ(manager.State(), kUsersReloading) << "only the message-cache bit is cleared";
}

// The case names become part of the test names, where gtest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Holders, UserManagerMessageCachesTest,
                         ::testing::Values(MessageCacheLoadCase{"ReloadingThread", true, true, -1},
                                           MessageCacheLoadCase{"OtherThread", false, true, 2},
                                           MessageCacheLoadCase{"FailedLoad", false, false, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Having no table counts as success. The bit must still go, or the manager would go on showing a
// message-cache reload as due.
TEST(UserManagerTest, LoadsNoMessageCachesWithoutATableAndStillClearsTheReloadBit) {
  TestUserContext context;
  UserManager manager(context);
  manager.SetStateBits(kMessageCachesToReload);
  EXPECT_TRUE(manager.LoadMessageCaches(nullptr, std::nullopt));
  EXPECT_EQ(manager.State(), 0);
  EXPECT_EQ(manager.ReaderCounter(), 0);
}

TEST(UserManagerTest, FindsUsersByLoginNameOnlyInTheCurrentTable) {
  TestUserContext context;
  UserManager manager(context);
  EXPECT_EQ(manager.FindByLoginName(u"novak"), nullptr) << "no table yet";

  // The two logins differ only in case, so the role, 3 or 4, tells which entry a lookup returned.
  // The shorter and longer names below show that the whole name must match.
  manager.ReplaceTable(test_support::BuiltTable({{1, u"novak", 3}, {2, u"Novak", 4}}));

  const UserEntry* found = manager.FindByLoginName(u"novak");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->DefaultRole(), 3);
  EXPECT_EQ(manager.FindUserByKey(2)->DefaultRole(), 4);
  EXPECT_EQ(manager.FindByLoginName(u"nov"), nullptr);
  EXPECT_EQ(manager.FindByLoginName(u"novakova"), nullptr);

  // Entries found earlier belong to the replaced table, so the checks look the users up again
  // rather than use the old pointer.
  manager.ReplaceTable(test_support::BuiltTable({{3, u"other"}}));
  EXPECT_EQ(manager.FindByLoginName(u"novak"), nullptr) << "the old table is gone";
  EXPECT_EQ(manager.FindUserByKey(1), nullptr);
}

struct BindCase {
  const char* name;
  int64_t key;
  bool bound;
};

class UserManagerBindTest : public ::testing::TestWithParam<BindCase> {};

TEST_P(UserManagerBindTest, HoldsManagerAndEntryOnlyForABindableUser) {
  const BindCase& c = GetParam();
  test_support::FakeUserContext context;
  // The role count is the upper bound for binding: role 2 passes, while role 5 is refused although
  // its user exists.
  context.role_count = 4;
  UserManager manager(context);
  // Key 1 role 2 (bindable), key 2 role 5 (beyond the role count).
  manager.ReplaceTable(test_support::BuiltTable({{1, u"a", 2}, {2, u"b", 5}}, 4));
  NSquemot::RequestContext request(nullptr);
  EXPECT_EQ(manager.BindUser(request, c.key), c.bound);
  EXPECT_EQ(request.user_manager, &manager);
  EXPECT_NE(request.flags & NSquemot::kContextAuthenticationTried, 0);
  EXPECT_EQ((request.flags & NSquemot::kContextHoldsUser) != 0, c.bound);
  // The entry is noted even when the binding is refused: key 2 leaves a non-null pointer without
  // any hold, key 9 leaves null. Whether something must be released is told by kContextHoldsUser,
  // not by this pointer.
  EXPECT_EQ(request.user_entry, static_cast<NSquemot::BoundUser*>(manager.FindUserByKey(c.key)));
  EXPECT_EQ(manager.ReaderCounter(), c.bound ? 2 : 0);
  UserEntry* entry = manager.FindUserByKey(c.key);
  // Key 9 has no entry whose counter could be read.
  if (entry != nullptr) {
    EXPECT_EQ(entry->ReaderCounter(), c.bound ? 2 : 0);
  }
  // Binding again releases the first binding before it takes the next.
  EXPECT_TRUE(manager.BindUser(request, 1));
  // In the Bindable case a first binding left in place would make both counters 4 here.
  EXPECT_EQ(manager.ReaderCounter(), 2);
  EXPECT_EQ(manager.FindUserByKey(1)->ReaderCounter(), 2);
  request.Reset();
  EXPECT_EQ(manager.ReaderCounter(), 0);
  EXPECT_EQ(manager.FindUserByKey(1)->ReaderCounter(), 0);
  EXPECT_EQ(manager.FindUserByKey(2)->ReaderCounter(), 0);
}

INSTANTIATE_TEST_SUITE_P(Users, UserManagerBindTest,
                         ::testing::Values(BindCase{"Bindable", 1, true}, BindCase{"RoleBeyondCount", 2, false},
                                           BindCase{"Unknown", 9, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UserManagerTest, BindsNobodyWithoutATable) {
  test_support::FakeUserContext context;
  UserManager manager(context);
  NSquemot::RequestContext request(nullptr);
  EXPECT_FALSE(manager.BindUser(request, 0));
  EXPECT_EQ(manager.ReaderCounter(), 0);
}

// The request only marks the reload and runs no load itself, so the manager still counts as
// reloading afterwards.
TEST(UserManagerTest, ReloadRequestSetsTheBitLogsAndWakesTheLoop) {
  test_support::FakeUserContext context;
  test_support::CapturedLog log;
  context.log = &log;
  UserManager manager(context);
  manager.RequestReload();
  EXPECT_TRUE(manager.IsReloading());
  EXPECT_EQ(log.Texts(kMsgUsersReloadRequested), (std::vector<std::string>{"1"}));
  EXPECT_EQ(context.wakes.load(), 1);
}

// Each id is one above the last one given out, and raising takes effect only upwards: after 41 and
// 42 the second raise to 40 changes nothing and 43 follows, while a raise to 100 leads to 101.
TEST(UserManagerTest, TheLastMessageIdIsNeverLowered) {
  test_support::FakeUserContext context;
  UserManager manager(context);
  manager.RaiseLastMessageId(40);
  EXPECT_EQ(manager.NextMessageId(), 41);
  EXPECT_EQ(manager.NextMessageId(), 42);
  manager.RaiseLastMessageId(40);  // a load that read the table before 41 and 42 were stored
  EXPECT_EQ(manager.NextMessageId(), 43);
  manager.RaiseLastMessageId(100);
  EXPECT_EQ(manager.NextMessageId(), 101);
}

TEST(UserManagerTest, StartsWithEveryFieldEmpty) {
  TestUserContext context;
  UserManager manager(context);
  EXPECT_EQ(manager.last_message_id(), 0);
  EXPECT_FALSE(manager.HasTable());
  EXPECT_EQ(manager.State(), 0);
  EXPECT_FALSE(manager.IsReloading());
  // Comparing addresses shows that the manager refers to the caller's context and holds no copy,
  // so the context must outlive it.
  EXPECT_EQ(&manager.context(), &context);
  manager.SetStateBits(kUsersReloading);
  EXPECT_TRUE(manager.IsReloading());
}

}  // namespace
}  // namespace vantorel
