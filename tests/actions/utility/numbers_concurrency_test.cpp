// Numbers drawn by many threads at once: time-based UUIDs and field keys.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "actions/utility/utility_actions.h"
#include "actions/utility/uuid_maker.h"
#include "support/action_fixture.h"
#include "support/key_model.h"

namespace vantorel {
namespace {

// Draws numbers from eight threads at once, first time-based UUIDs and then keys through the
// get-key action, and checks that no number is handed out twice. Each thread fills its own slot of
// a vector that was sized before the threads start, so the results need no lock. Once the threads
// are joined the slots are merged into a set, which comes out smaller than the total if a number
// repeats.
constexpr int kNumberThreads = 8;

TEST(NumbersConcurrency, TimeUuidsFromEightThreadsAreDistinct) {
  constexpr int kEach = 1250;  // 10 000 in all
  std::vector<std::vector<UuidBytes>> made(kNumberThreads);
  std::vector<std::thread> threads;
  threads.reserve(kNumberThreads);
  for (int t = 0; t < kNumberThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&made, t] {
      made[t].reserve(kEach);
      for (int i = 0; i < kEach; ++i) made[t].push_back(MakeTimeUuid());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<UuidBytes> distinct;
  for (const auto& list : made) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kNumberThreads * kEach));
}

TEST(NumbersConcurrency, GetKeyFromEightThreadsDrawsDistinctNumbersAndMaxKeyTheHighest) {
  test_support::RecordingActionHost host;
  const std::unique_ptr<UserTable> users = test_support::ActionUsers();
  host.users = users.get();
  ASSERT_TRUE(RegisterUtilityActions(host.registry));
  const test_support::KeyModel model = test_support::BuildKeyModel(host.definitions());
  UserEntry* admin = users->FindByKey(test_support::kAdminUser);
  constexpr int kEach = 50;
  std::vector<std::vector<int64_t>> drawn(kNumberThreads);
  std::vector<std::thread> threads;
  threads.reserve(kNumberThreads);
  for (int t = 0; t < kNumberThreads; ++t) {
    threads.emplace_back([&, t] {
      drawn[t].reserve(kEach);
      for (int i = 0; i < kEach; ++i) {
        test_support::ActionCaller caller(host, admin);
        QDomDocument reply;
        const std::string text = caller.Run("<r><get-key doc=\"orders\" xdsid=\"100\"/></r>");
        if (!reply.setContent(QString::fromStdString(text))) {
          ADD_FAILURE() << text;
          // Ends this thread's draws only; the numbers it leaves out then fail the count of 400
          // after the join.
          return;
        }
        drawn[t].push_back(reply.documentElement().attribute("value").toLongLong());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<int64_t> distinct;
  for (const auto& list : drawn) distinct.insert(list.begin(), list.end());
  ASSERT_EQ(distinct.size(), static_cast<std::size_t>(kNumberThreads * kEach));
  // The lowest number must be 1, but the highest is compared with what max-key answers and not
  // with 400, so gaps in the numbering would pass.
  EXPECT_EQ(*distinct.begin(), 1);
  test_support::ActionCaller caller(host, admin);
  EXPECT_EQ(caller.Run("<r><max-key doc=\"orders\"/></r>"),
            "<max-key doc=\"orders\" status=\"ok\" value=\"" + std::to_string(*distinct.rbegin()) + "\"/>");
  (void)model;
}

}  // namespace
}  // namespace vantorel
