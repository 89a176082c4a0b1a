// Reloads beside other threads on the live server: a bound request holds
// the publishing of a new table back until it lets go, and a sender taking
// message ids while the users reload never gets one twice.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "canonical_users.h"
#include "foundation/identity/request_context.h"

namespace vantorel {
namespace {

using test_support::CanonicalUsers;
using test_support::Joined;
using enum ReferencedField;

TEST_F(CanonicalUsers, ABoundRequestHoldsTheReloadUntilItsReset) {
  AddUsers({kUserId}, {u"1, 'anna'"});
  UserManager manager(context_);
  ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
  const UserEntry* before = manager.FindUserByKey(1);

  // With no binding a reload completes at once.
  manager.RequestReload();
  ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
  EXPECT_FALSE(manager.IsReloading());
  EXPECT_NE(manager.FindUserByKey(1), before);

  NSquemot::RequestContext request(nullptr);
  ASSERT_TRUE(manager.BindUser(request, 1));
  const UserEntry* bound = manager.FindUserByKey(1);
  manager.RequestReload();
  std::atomic<bool> done{false};
  std::atomic<bool> loaded{false};
  std::thread loader([&] {
    loaded = manager.Load(log_, db_);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(done.load()) << "the write phase waits for the binding";
  EXPECT_TRUE(manager.IsReloading());
  EXPECT_EQ(manager.FindUserByKey(1), bound) << "the bound entry is still current";
  request.Reset();
  loader.join();
  EXPECT_TRUE(loaded.load()) << Joined(log_);
  EXPECT_FALSE(manager.IsReloading());
  EXPECT_NE(manager.FindUserByKey(1), bound);
}

TEST_F(CanonicalUsers, ASenderDuringRepeatedLoadsNeverGetsAnIdTwice) {
  AddUsers({kUserId}, {u"1, 'anna'", u"2, 'bob'"});
  UserManager manager(context_);
  ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
  Database sender_db;
  ASSERT_TRUE(sender_db.Connect(scratch_params_, name_.c_str()));
  std::atomic<bool> stop{false};
  std::atomic<int> failed_inserts{0};
  std::set<int64_t> ids;
  std::thread sender([&] {
    while (!stop.load()) {
      const int64_t id = manager.NextMessageId();
      ids.insert(id);
      const std::u16string insert = u"INSERT INTO messages (id, sender, recipient, type, submit) VALUES (" +
                                    NSquemot::ToUtf16(std::to_string(id)) + u", 1, 2, 1, LOCALTIMESTAMP)";
      // Each insert stands alone, as a message's store does.
      if (!sender_db.ExecDirect(nullptr, insert.c_str())) ++failed_inserts;
      (void)sender_db.ResetStatement(nullptr, false);
    }
  });
  for (int load = 0; load < 20; ++load) ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
  stop = true;
  sender.join();
  EXPECT_EQ(failed_inserts.load(), 0) << "an id was handed out twice";
  EXPECT_GT(ids.size(), 0U);
  EXPECT_GE(manager.last_message_id(), *ids.rbegin());
}

}  // namespace
}  // namespace vantorel
