// Two hundred live connections at once while another thread announces new
// lists in a loop: every connection serves the last list announced before
// it is told to end, sees the announcements in order, and none is lost.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "web/site/live_connections.h"

namespace vantorel {
namespace {

TEST(LiveConnectionsConcurrency, NoAnnouncementIsLostOrSeenOutOfOrder) {
  constexpr int kUsers = 200;
  constexpr uint32_t kRounds = 300;
  std::array<int, 2> quiet{-1, -1};
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, quiet.data()), 0);
  LiveConnectionMap map;
  std::atomic<uint32_t> round{0};
  std::atomic<int> joined{0};
  std::vector<uint32_t> last_seen(kUsers, 0);
  std::vector<uint8_t> in_order(kUsers, 1);
  std::vector<uint8_t> inserted(kUsers, 0);
  std::vector<std::thread> owners;
  owners.reserve(kUsers);
  for (int user = 0; user < kUsers; ++user) {
    owners.emplace_back([&, user] {
      LiveRecord record(user, 0);
      inserted[user] = map.Insert(record) ? 1 : 0;
      joined.fetch_add(1);
      for (;;) {
        const LiveWaitEnd end = WaitLive(record, quiet[0], nullptr, 60);
        if (end != LiveWaitEnd::kWoken) break;
        const uint8_t bits = record.TakeBits();
        if ((bits & kLiveUsersList) != 0) {
          const uint32_t seen = round.load();
          if (seen < last_seen[user]) in_order[user] = 0;
          last_seen[user] = seen;
        }
        if ((bits & kLiveEnd) != 0) break;
      }
      map.Erase(record);
    });
  }
  while (joined.load() != kUsers) std::this_thread::yield();
  std::thread notifier([&] {
    for (uint32_t i = 1; i <= kRounds; ++i) {
      round.store(i);
      map.NotifyAll(kLiveUsersList);
    }
    map.NotifyAll(kLiveEnd);
  });
  notifier.join();
  for (std::thread& owner : owners) owner.join();
  for (int user = 0; user < kUsers; ++user) {
    EXPECT_EQ(inserted[user], 1) << user;
    EXPECT_EQ(last_seen[user], kRounds) << user;
    EXPECT_EQ(in_order[user], 1) << user;
  }
  EXPECT_EQ(map.Size(), 0U);
  (void)close(quiet[0]);
  (void)close(quiet[1]);
}

}  // namespace
}  // namespace vantorel
