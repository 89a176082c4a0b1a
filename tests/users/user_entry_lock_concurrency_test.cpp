// An entry's write lock beside readers: the notifications of a live user
// while the lock is awaited, and the upgrade of a read hold.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "user_fakes.h"
#include "users/user_entry.h"
#include "users/user_table.h"

namespace vantorel {
namespace {

using test_support::BuiltTable;
using test_support::FakeMailSync;
using test_support::FakeWebServer;

TEST(UserEntryLockTest, LiveUserRaisesFlag8WhileTheLockIsAwaited) {
  const auto table = BuiltTable({{7, u"live", 1, 1, u"", true}, {8, u"quiet", 1, 1, u"", false}});
  FakeWebServer web;
  FakeMailSync mail;
  web.live_user = 7;
  UserEntry& live = *table->FindByKey(7);
  // A reader holds the entry; the writer waits until the long-poll (this
  // thread) lets go, which it does once woken with flag 8 raised.
  live.LockRead();
  std::atomic<bool> locked{false};
  std::atomic<uint8_t> flags_when_locked{0xFF};
  std::thread writer([&] {
    live.LockWrite(&web, &mail);
    locked = true;
    flags_when_locked = web.flags.load();
    (void)live.UnlockWrite();
  });
  while (web.Events().empty()) std::this_thread::yield();
  EXPECT_EQ(web.flags.load() & kWebNotifyingUserSessions, kWebNotifyingUserSessions);
  EXPECT_FALSE(locked.load());
  live.UnlockRead();
  writer.join();
  EXPECT_TRUE(locked.load());
  EXPECT_EQ(flags_when_locked.load(), 0) << "cleared once the lock is held";
  EXPECT_EQ(web.Events(), (std::vector<std::string>{"notify 7 1 flag8"}));
  EXPECT_EQ(mail.changed, (std::vector<int64_t>{7}));

  // Without the live right (or a live connection) nobody is woken.
  UserEntry& quiet = *table->FindByKey(8);
  quiet.LockWrite(&web, nullptr);
  EXPECT_TRUE(quiet.UnlockWrite());
  web.live_user = -1;
  live.LockWrite(&web, &mail);
  EXPECT_TRUE(live.UnlockWrite());
  EXPECT_EQ(web.Events().size(), 1U);
  EXPECT_EQ(mail.changed, (std::vector<int64_t>{7, 7}));
}

TEST(UserEntryLockTest, UpgradeFailsBesideAnotherReaderAndSucceedsAlone) {
  const auto table = BuiltTable({{7, u"live", 1, 1, u"", true}});
  FakeWebServer web;
  FakeMailSync mail;
  web.live_user = 7;
  UserEntry& entry = *table->FindByKey(7);
  entry.LockRead();
  entry.LockRead();  // another reader
  EXPECT_FALSE(entry.TryUpgradeToWrite(&web, &mail));
  EXPECT_EQ(web.flags.load(), 0);
  entry.UnlockRead();
  EXPECT_TRUE(entry.TryUpgradeToWrite(&web, &mail));
  EXPECT_TRUE(entry.IsWriteLockedByMe());
  EXPECT_EQ(web.Events(), (std::vector<std::string>{"notify 7 1 flag8", "notify 7 1 flag8"}));
  EXPECT_EQ(mail.changed, (std::vector<int64_t>{7, 7}));
  EXPECT_TRUE(entry.DowngradeToRead());
  entry.UnlockRead();
  EXPECT_TRUE(entry.CanDelete());
}

}  // namespace
}  // namespace vantorel
