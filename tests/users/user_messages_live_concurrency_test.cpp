// Eight threads sending to one user at once, each on its own connection:
// every message gets an id of its own, is queued and is stored.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "live_messages.h"

namespace vantorel {
namespace {

using test_support::LiveMessages;

TEST_F(LiveMessages, EightSendersToOneUser) {
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::vector<std::unique_ptr<ServerDatabase>> connections;
  connections.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) connections.push_back(Connection());
  std::vector<std::vector<int64_t>> ids(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        ids[t].push_back(
            AddUserMessage(*anna_, *connections[t], 6, u"hello", static_cast<uint64_t>(t), false, std::nullopt, &log_));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<int64_t> distinct;
  for (const auto& mine : ids) distinct.insert(mine.begin(), mine.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(distinct.count(0), 0U) << Joined(log_);
  EXPECT_EQ(anna_->MessageCount(), static_cast<uint64_t>(kThreads * kEach));
  EXPECT_EQ(Count(u"recipient = 5"), kThreads * kEach);
}

}  // namespace
}  // namespace vantorel
