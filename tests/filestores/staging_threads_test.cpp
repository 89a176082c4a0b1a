// The kept threads a commit stages on: one thread serves commit after
// commit, a thread is added only while none is idle and the limit allows,
// busy threads at the limit leave the work to its caller, callers at once
// each get their own answer, and the end runs what was handed over.
#include "filestores/staging_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace vantorel {
namespace {

// Work that holds its thread until released.
class Gate {
 public:
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    arrived_.notify_all();
    opened_.wait(lock, [this] { return open_; });
    return true;
  }
  void AwaitWaiting(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait(lock, [&] { return waiting_ >= count; });
  }
  void Open() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::condition_variable opened_;
  int waiting_ = 0;
  bool open_ = false;
};

TEST(StagingThreads, OneKeptThreadServesCommitAfterCommitWithTheirAnswers) {
  StagingThreads threads(4);
  std::set<std::thread::id> ran_on;
  for (const bool answer : {true, false, true}) {
    std::thread::id id;
    std::future<bool> done = threads.Run([&, answer] {
      id = std::this_thread::get_id();
      return answer;
    });
    ASSERT_TRUE(done.valid());
    EXPECT_EQ(done.get(), answer);
    EXPECT_NE(id, std::this_thread::get_id());
    ran_on.insert(id);
  }
  EXPECT_EQ(ran_on.size(), 1u);
  EXPECT_EQ(threads.thread_count(), 1u);
}

TEST(StagingThreads, BusyThreadsAddOneUpToTheLimitThenLeaveTheWorkToItsCaller) {
  Gate gate;
  std::optional<StagingThreads> threads(std::in_place, 2);
  std::future<bool> first = threads->Run([&] { return gate.Wait(); });
  gate.AwaitWaiting(1);
  std::future<bool> second = threads->Run([&] { return gate.Wait(); });
  gate.AwaitWaiting(2);
  EXPECT_EQ(threads->thread_count(), 2u);
  bool ran = false;
  std::future<bool> refused = threads->Run([&] { return ran = true; });
  EXPECT_FALSE(refused.valid());
  gate.Open();
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  // Free again, the kept threads take the next work without a third.
  std::atomic<bool> later{false};
  std::future<bool> next = threads->Run([&] { return later = true; });
  ASSERT_TRUE(next.valid());
  threads.reset();
  EXPECT_TRUE(later);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(next.get());
}

TEST(StagingThreads, WorkHandedOverJustBeforeTheEndStillRuns) {
  std::atomic<int> ran{0};
  std::vector<std::future<bool>> answers;
  {
    StagingThreads threads(3);
    for (int i = 0; i < 3; ++i) {
      answers.push_back(threads.Run([&] {
        ++ran;
        return true;
      }));
    }
  }
  EXPECT_EQ(ran.load(), 3);
  for (std::future<bool>& answer : answers) EXPECT_TRUE(answer.get());
}

TEST(StagingThreads, CallersAtOnceGetTheirOwnAnswers) {
  constexpr int kCallers = 8;
  constexpr int kRuns = 50;
  StagingThreads threads(4);
  std::atomic<int> served{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  callers.reserve(kCallers);
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      for (int r = 0; r < kRuns; ++r) {
        const bool answer = (c + r) % 2 == 0;
        std::future<bool> done = threads.Run([answer] { return answer; });
        // At the limit a caller runs its own work, as a commit would.
        if (!done.valid()) continue;
        ++served;
        if (done.get() != answer) ++wrong;
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(served.load(), 0);
  EXPECT_LE(threads.thread_count(), 4u);
}

}  // namespace
}  // namespace vantorel
