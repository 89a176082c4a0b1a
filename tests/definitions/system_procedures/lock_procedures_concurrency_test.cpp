// Two callers taking one lock at the same moment, on the private PostgreSQL
// cluster.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <thread>

#include "system_procedures/live_locks.h"

namespace vantorel {
namespace {

using test_support::Answer;
using test_support::LiveLocks;

// Two callers taking one lock at the same moment: one holds it, the other
// finds it held (3) or meets the unique index while inserting (0), whether
// the texts are equal or differ only in case.
TEST_F(LiveLocks, TwoCallersTakingOneLockAtOnce) {
  struct Case {
    const char* what;
    const char16_t* texts[2];
  };
  const Case cases[] = {{"one text", {u"shared", u"shared"}}, {"\"Doc\" and \"doc\"", {u"Doc", u"doc"}}};
  constexpr int kRounds = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::array<std::unique_ptr<Database>, 2> connections;
    std::array<test_support::CapturedLog, 2> logs;
    for (auto& connection : connections) {
      connection = std::make_unique<Database>();
      ASSERT_TRUE(connection->Connect(scratch_params_, name_.c_str()));
    }
    for (int round = 0; round < kRounds; ++round) {
      std::atomic<int> ready{0};
      std::array<Answer, 2> answers;
      auto take = [&](int index) {
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
        answers[index] =
            Call(*connections[index], logs[index], LockRoutine(), LockArguments(index + 1, c.texts[index], 600));
      };
      std::thread first(take, 0);
      std::thread second(take, 1);
      first.join();
      second.join();
      ASSERT_TRUE(answers[0].ok && answers[1].ok);
      const int winners = (answers[0].status == 1 ? 1 : 0) + (answers[1].status == 1 ? 1 : 0);
      EXPECT_EQ(winners, 1) << answers[0].status << " " << answers[1].status;
      for (const Answer& answer : answers) {
        EXPECT_TRUE(answer.status == 1 || answer.status == 0 || answer.status == 3) << answer.status;
      }
      EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM tbllocks"), 1);
      EXPECT_EQ(Unlock(std::nullopt, c.texts[0]), 1);
    }
  }
}

}  // namespace
}  // namespace vantorel
