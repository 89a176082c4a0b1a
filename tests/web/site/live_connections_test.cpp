// The live records and the site's map of them: the notification bits, the
// wait on the socket and the wake event, and who is in the map.
#include "web/site/live_connections.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

namespace vantorel {
namespace {

class Flag final : public NSquemot::StopSignal {
 public:
  bool IsSet() const override { return set; }
  bool set = false;
};

struct SocketPair {
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends.data()), 0); }
  ~SocketPair() {
    for (const int end : ends) {
      if (end >= 0) (void)close(end);
    }
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
  std::array<int, 2> ends{-1, -1};
};

TEST(LiveRecord, BitsAreTakenOnceAndNoneIsLost) {
  LiveRecord record(7, 2);
  ASSERT_TRUE(record.valid());
  EXPECT_EQ(record.coding(), 2);
  // A new record sends the list first.
  EXPECT_EQ(record.TakeBits(), kLiveUsersList);
  EXPECT_EQ(record.TakeBits(), 0);
  record.Notify(0);
  EXPECT_EQ(record.TakeBits(), 0);
  record.Notify(kLiveUsersList);
  record.Notify(kLiveEnd);
  EXPECT_EQ(record.TakeBits(), kLiveUsersList | kLiveEnd);
  record.Restore(kLiveUsersList);
  EXPECT_EQ(record.TakeBits(), kLiveUsersList);
}

TEST(LiveWait, EndsByWhatHappenedFirst) {
  enum class Before : uint8_t { kNothing, kWake, kWakeTwice, kData, kPeerClosed, kStop, kWakeAndStop };
  const struct {
    Before before;
    LiveWaitEnd end;
  } kCases[] = {
      {Before::kNothing, LiveWaitEnd::kTimedOut},
      {Before::kWake, LiveWaitEnd::kWoken},
      // Two wakes before the wait are one signal: the next wait times out.
      {Before::kWakeTwice, LiveWaitEnd::kWoken},
      {Before::kData, LiveWaitEnd::kReadable},
      {Before::kPeerClosed, LiveWaitEnd::kReadable},
      {Before::kStop, LiveWaitEnd::kStopped},
      {Before::kWakeAndStop, LiveWaitEnd::kStopped},
  };
  for (const auto& test : kCases) {
    const auto label = static_cast<int>(test.before);
    SocketPair pair;
    LiveRecord record(1, 0);
    Flag stop;
    switch (test.before) {
      case Before::kNothing:
        break;
      case Before::kWake:
        record.Notify(0);
        break;
      case Before::kWakeTwice:
        record.Notify(0);
        record.Notify(kLiveUsersList);
        break;
      case Before::kData:
        ASSERT_EQ(write(pair.ends[1], "x", 1), 1);
        break;
      case Before::kPeerClosed:
        (void)close(pair.ends[1]);
        pair.ends[1] = -1;
        break;
      case Before::kStop:
        stop.set = true;
        break;
      case Before::kWakeAndStop:
        record.Notify(0);
        stop.set = true;
        break;
    }
    EXPECT_EQ(WaitLive(record, pair.ends[0], &stop, 1), test.end) << label;
    if (test.before == Before::kWakeTwice) EXPECT_EQ(WaitLive(record, pair.ends[0], &stop, 1), LiveWaitEnd::kTimedOut);
  }
}

TEST(LiveWait, PushWaitComesFromTheEnvironment) {
  const struct {
    const char* value;
    uint32_t seconds;
  } kCases[] = {
      {nullptr, 300}, {"", 300}, {"2", 2}, {"300", 300}, {"0", 300}, {"301", 300}, {"5s", 300}, {"-1", 300},
  };
  for (const auto& test : kCases) {
    if (test.value == nullptr) {
      ASSERT_EQ(unsetenv(kLivePushVariable), 0);
    } else {
      ASSERT_EQ(setenv(kLivePushVariable, test.value, 1), 0);
    }
    EXPECT_EQ(LivePushSeconds(), test.seconds) << (test.value != nullptr ? test.value : "(unset)");
  }
  ASSERT_EQ(unsetenv(kLivePushVariable), 0);
}

TEST(LiveConnectionMap, OneRecordPerUserAndNotificationsReachTheirRecords) {
  LiveConnectionMap map;
  LiveRecord a(1, 0);
  LiveRecord b(2, 0);
  LiveRecord a_again(1, 0);
  ASSERT_TRUE(map.Insert(a));
  ASSERT_TRUE(map.Insert(b));
  // The user is live on another connection.
  EXPECT_FALSE(map.Insert(a_again));
  for (LiveRecord* record : {&a, &b, &a_again}) (void)record->TakeBits();

  map.NotifyUser(1, kLiveEnd);
  map.NotifyUser(3, kLiveEnd);
  EXPECT_EQ(a.TakeBits(), kLiveEnd);
  EXPECT_EQ(b.TakeBits(), 0);
  map.NotifyAll(kLiveUsersList);
  EXPECT_EQ(a.TakeBits(), kLiveUsersList);
  EXPECT_EQ(b.TakeBits(), kLiveUsersList);
  EXPECT_EQ(a_again.TakeBits(), 0);

  // Only the user's own record is erased by it.
  map.Erase(a_again);
  EXPECT_TRUE(map.Contains(1));
  map.Erase(a);
  EXPECT_FALSE(map.Contains(1));
  EXPECT_TRUE(map.Contains(2));
  EXPECT_EQ(map.Size(), 1U);
  EXPECT_TRUE(map.Insert(a_again));
  map.Erase(a_again);
  map.Erase(b);
  EXPECT_EQ(map.Size(), 0U);
}

}  // namespace
}  // namespace vantorel
