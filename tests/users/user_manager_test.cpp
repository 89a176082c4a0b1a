#include "users/user_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "users/user_context.h"

namespace vantorel {
namespace {

class TestUserContext : public UserContext {};

// A table that notes what the manager's lock words looked like while it
// loaded the message caches.
class ObservingTable : public UserTable {
 public:
  ObservingTable(const UserManager& manager, uint8_t answer) : manager_(manager), answer_(answer) {}

  uint8_t LoadMessageCaches(UserContext& /*context*/, Database* /*database*/,
                            std::optional<int64_t> user_key) override {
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
  uint8_t answer_;
};

struct MessageCacheLoadCase {
  const char* name;
  bool caller_holds_write_lock;
  uint8_t table_answer;
  int32_t reader_counter_during_load;  // -1: write-held, no readers; 2: one read hold
};

class UserManagerMessageCachesTest : public ::testing::TestWithParam<MessageCacheLoadCase> {};

TEST_P(UserManagerMessageCachesTest, TakesAReadHoldOnlyWithoutTheWriteLockAndClearsTheReloadBit) {
  const MessageCacheLoadCase& c = GetParam();
  TestUserContext context;
  UserManager manager(context);
  auto table = std::make_unique<ObservingTable>(manager, c.table_answer);
  ObservingTable* observed = table.get();
  manager.ReplaceTable(std::move(table));
  manager.SetStateBits(kMessageCachesToReload | kUsersReloading);

  if (c.caller_holds_write_lock) manager.LockWrite();
  EXPECT_EQ(manager.LoadMessageCaches(nullptr, 42), c.table_answer);
  if (c.caller_holds_write_lock) manager.UnlockWrite();

  EXPECT_EQ(observed->loads, 1);
  EXPECT_EQ(observed->loaded_key, std::optional<int64_t>(42));
  EXPECT_EQ(observed->reader_counter_during_load, c.reader_counter_during_load);
  EXPECT_EQ(manager.ReaderCounter(), 0) << "every hold the load took is released";
  EXPECT_EQ(manager.Guard(), 0);
  EXPECT_EQ(manager.State(), kUsersReloading) << "only the message-cache bit is cleared";
}

INSTANTIATE_TEST_SUITE_P(Holders, UserManagerMessageCachesTest,
                         ::testing::Values(MessageCacheLoadCase{"ReloadingThread", true, 1, -1},
                                           MessageCacheLoadCase{"OtherThread", false, 1, 2},
                                           MessageCacheLoadCase{"FailedLoad", false, 0, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UserManagerTest, LoadsNoMessageCachesWithoutATableAndStillClearsTheReloadBit) {
  TestUserContext context;
  UserManager manager(context);
  manager.SetStateBits(kMessageCachesToReload);
  EXPECT_EQ(manager.LoadMessageCaches(nullptr, std::nullopt), 1);
  EXPECT_EQ(manager.State(), 0);
  EXPECT_EQ(manager.ReaderCounter(), 0);
}

TEST(UserManagerTest, FindsUsersByLoginNameOnlyInTheCurrentTable) {
  TestUserContext context;
  UserManager manager(context);
  EXPECT_EQ(manager.FindByLoginName(u"novak"), nullptr) << "no table yet";

  auto table = std::make_unique<UserTable>();
  ASSERT_TRUE(table->Add(std::make_unique<UserEntry>(u"novak", 3)));
  ASSERT_FALSE(table->Add(std::make_unique<UserEntry>(u"novak", 4)));
  manager.ReplaceTable(std::move(table));

  const UserEntry* found = manager.FindByLoginName(u"novak");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->default_role(), 3);
  EXPECT_EQ(manager.FindByLoginName(u"nov"), nullptr);
  EXPECT_EQ(manager.FindByLoginName(u"novakova"), nullptr);

  manager.ReplaceTable(std::make_unique<UserTable>());
  EXPECT_EQ(manager.FindByLoginName(u"novak"), nullptr) << "the old table is gone";
}

TEST(UserManagerTest, StartsWithEveryFieldEmpty) {
  TestUserContext context;
  UserManager manager(context);
  EXPECT_EQ(manager.load_stamp(), 0U);
  EXPECT_EQ(manager.State(), 0);
  EXPECT_FALSE(manager.IsReloading());
  EXPECT_EQ(&manager.context(), &context);
  manager.SetStateBits(kUsersReloading);
  EXPECT_TRUE(manager.IsReloading());
}

}  // namespace
}  // namespace vantorel
