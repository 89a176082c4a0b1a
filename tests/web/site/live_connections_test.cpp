// The live records and the site's map of them: the notification bits, the
// wait on the socket and the wake event, and who is in the map.
#include "web/site/live_connections.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "actions/users/user_details_writer.h"
#include "captured_log.h"
#include "foundation/buffer/buffer.h"
#include "user_fakes.h"
#include "users/message_cache.h"
#include "users/user_details_fixture.h"
#include "users/user_entry.h"
#include "users/user_manager.h"
#include "users/user_seams.h"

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

// The messages pushed to a live user: only new ones, each once (they are
// then held), and nothing at all, not even an empty element, without them.
TEST(LiveMessages, NewMessagesOnceAndNothingWithoutThem) {
  test_support::CapturedLog log;
  test_support::FakeUserContext context;
  context.fixed_now_ms = 1767323045006;
  context.log = &log;
  MessageCache messages(7, context);
  const auto put = [&](int64_t id) {
    UserMessage message;
    message.id = id;
    message.sender = 3;
    message.submitted = {2025, 12, 31, 23, 5, 9, 0};
    message.text = u"hi & bye";
    messages.Put(std::move(message));
  };
  const std::string element = R"(<message id="%" from="3" submited_dt="2025-12-31" submited_tm="23:05:09:000" )"
                              R"(type="0" avoid-join="false" already="false" msg="hi &amp; bye"/>)";
  const auto message_of = [&](int64_t id) {
    std::string text = element;
    text.replace(text.find('%'), 1, std::to_string(id));
    return text;
  };
  const struct {
    const char* name;
    bool with_cache;
    std::vector<int64_t> added;
    std::string body;
  } kCases[] = {
      {"no message cache", false, {}, ""},
      {"nothing queued", true, {}, ""},
      {"two new", true, {4, 2}, "<messages>" + message_of(2) + message_of(4) + "</messages>"},
      {"the same again: held", true, {}, ""},
      {"one more", true, {9}, "<messages>" + message_of(9) + "</messages>"},
  };
  for (const auto& test : kCases) {
    for (const int64_t id : test.added) put(id);
    std::string body = "left over";
    EXPECT_EQ(BuildLiveMessages(test.with_cache ? &messages : nullptr, body), !test.body.empty()) << test.name;
    EXPECT_EQ(body, test.body) << test.name;
  }
}

// The list one live user's push sends: every cached user once, each element
// exactly as the get-user answer writes it for that viewer (the rights only
// on the viewer's own element unless the viewer may see them all), every
// entry given back; without a users cache the list is empty.
TEST(LiveUsersList, EveryCachedUserOnceAsTheViewerSeesIt) {
  test_support::DetailedUser anna;
  anna.key = 5;
  anna.texts = test_support::DetailTexts(u"anna", u"<&\"čř-");
  anna.rights = {kRightLive};
  test_support::DetailedUser bob;
  bob.key = 6;
  bob.texts = test_support::DetailTexts(u"bob", u"b-");
  bob.rights = {kRightLive};
  test_support::DetailedUser carl;
  carl.key = 7;
  carl.texts = test_support::DetailTexts(u"carl", u"c-");
  carl.rights = {kRightAdmin};
  test_support::FakeUserContext context;
  UserManager users(context);
  users.ReplaceTable(test_support::DetailedTable({anna, bob, carl}));
  test_support::FakeWebServer web;
  web.live_user = 6;

  constexpr std::string_view kStart = "<live-users-list>";
  constexpr std::string_view kEnd = "</live-users-list>";
  for (const int64_t viewer_key : {5, 7}) {
    SCOPED_TRACE(viewer_key);
    const UserEntry& viewer = *users.FindUserByKey(viewer_key);
    std::string body = "left over";
    BuildLiveUsersList(&users, viewer, &web, body);
    ASSERT_EQ(body.substr(0, kStart.size()), kStart) << body;
    ASSERT_EQ(body.substr(body.size() - kEnd.size()), kEnd) << body;
    std::size_t elements = 0;
    for (const int64_t key : {5, 6, 7}) {
      NSquemot::Buffer one;
      AppendCachedUserDetails(one, *users.FindUserByKey(key), UserDetailsViewer::Of(&viewer), &web);
      const std::string element = test_support::BufferText(one);
      elements += element.size();
      const std::size_t at = body.find(element);
      EXPECT_NE(at, std::string::npos) << key << " missing: " << body;
      EXPECT_EQ(body.find(element, at + 1), std::string::npos) << key << " twice";
    }
    EXPECT_EQ(body.size(), kStart.size() + elements + kEnd.size()) << body;
    for (const int64_t key : {5, 6, 7}) EXPECT_TRUE(users.FindUserByKey(key)->CanDelete()) << key << " still held";
  }
  std::string body = "left over";
  BuildLiveUsersList(nullptr, *users.FindUserByKey(5), &web, body);
  EXPECT_EQ(body, "<live-users-list></live-users-list>");
}

// The user manager's view of the web server reaches the live connections:
// a locked entry only wakes its user's connection (it must not end it), a
// notification of all carries its bits, and the flag of an entry being
// locked is answered while it is raised.
TEST(LiveConnectionMap, TheUsersViewWakesTheLiveConnections) {
  test_support::CapturedLog log;
  WebSessionTable sessions(&log, WebSessionSettings{});
  SessionTableWebServer web(sessions);
  LiveConnectionMap map;
  LiveRecord anna(1, 0);
  LiveRecord bert(2, 0);
  ASSERT_TRUE(map.Insert(anna));
  ASSERT_TRUE(map.Insert(bert));
  (void)anna.TakeBits();
  (void)bert.TakeBits();
  std::array<int, 2> quiet{-1, -1};
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, quiet.data()), 0);

  // Not yet connected to the map: nothing is woken.
  web.NotifyLiveClients(kLiveUsersList);
  EXPECT_EQ(WaitLive(anna, quiet[0], nullptr, 1), LiveWaitEnd::kTimedOut);
  web.SetLiveConnections(&map);

  const struct {
    const char* name;
    int64_t user;  // 0: all
    uint8_t reason;
    uint8_t anna_bits;
    uint8_t bert_bits;
  } kCases[] = {
      {"entry locked", 1, 1, 0, 0},
      {"user reload", 0, 0, 0, 0},
      {"list changed", 0, kLiveUsersList, kLiveUsersList, kLiveUsersList},
      {"end", 0, kLiveEnd, kLiveEnd, kLiveEnd},
  };
  for (const auto& test : kCases) {
    if (test.user != 0) {
      web.NotifyUserSessions(test.user, test.reason);
    } else {
      web.NotifyLiveClients(test.reason);
    }
    EXPECT_EQ(WaitLive(anna, quiet[0], nullptr, 1), LiveWaitEnd::kWoken) << test.name;
    EXPECT_EQ(WaitLive(bert, quiet[0], nullptr, 1), test.user == 0 ? LiveWaitEnd::kWoken : LiveWaitEnd::kTimedOut)
        << test.name;
    EXPECT_EQ(anna.TakeBits(), test.anna_bits) << test.name;
    EXPECT_EQ(bert.TakeBits(), test.bert_bits) << test.name;
  }

  web.SetNotificationFlags(kWebNotifyingUserSessions);
  EXPECT_NE(web.NotificationFlags() & kWebNotifyingUserSessions, 0);
  web.ClearNotificationFlags(kWebNotifyingUserSessions);
  EXPECT_EQ(web.NotificationFlags(), 0);
  map.Erase(anna);
  map.Erase(bert);
  (void)close(quiet[0]);
  (void)close(quiet[1]);
}

}  // namespace
}  // namespace vantorel
